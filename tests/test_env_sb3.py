"""stable-baselines3 on the levels: its checker, CnnPolicy and frame stacking (skipped when SB3 and
PyTorch are not installed; the project never installs them)."""

import warnings

import numpy as np
import pytest

pytest.importorskip("gymnasium")
sb3 = pytest.importorskip("stable_baselines3")

import gymnasium
from stable_baselines3 import PPO
from stable_baselines3.common.env_checker import check_env
from stable_baselines3.common.env_util import make_vec_env
from stable_baselines3.common.vec_env import VecFrameStack

from marlinth_tools.envs import LEVELS


@pytest.mark.parametrize("name", sorted(LEVELS))
def test_sb3_checker_passes_and_cnn_policy_learns_a_few_steps(name):
    env = gymnasium.make(LEVELS[name].id)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        check_env(env)
    model = PPO("CnnPolicy", env, n_steps=32, batch_size=32, n_epochs=1, seed=0)
    model.learn(total_timesteps=64)
    observation, _ = env.reset(seed=0)
    action, _ = model.predict(observation, deterministic=True)
    assert env.action_space.contains(action)


def test_frame_stacking_stacks_along_the_channels():
    level = LEVELS["Bay-Easy"]
    envs = VecFrameStack(make_vec_env(level.id, n_envs=2, seed=0), 4)
    observations = envs.reset()
    single = gymnasium.make(level.id).observation_space.shape
    assert observations.shape == (2, single[0], single[1], 4 * single[2])
    stepped, *_ = envs.step(np.zeros((2, 1), dtype=np.int64))
    # The newest frame is last: the older ones shift towards the front.
    assert np.array_equal(stepped[..., -2 * single[2]:-single[2]], observations[..., -single[2]:])
    envs.close()
