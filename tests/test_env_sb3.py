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


def ppo_example():
    """The PPO example's names, read from the script without running its main()."""
    import runpy
    from pathlib import Path
    from types import SimpleNamespace

    path = Path(__file__).resolve().parents[1] / "examples" / "spill_response_ppo.py"
    return SimpleNamespace(**runpy.run_path(str(path)))


def test_the_examples_policies_see_what_training_saw():
    """StackedFrames gives the frames as VecFrameStack does, and PerVessel hands a one-vessel model
    each vessel's window of a fleet level."""
    example = ppo_example()
    level = LEVELS["Bay-Easy"]
    envs = VecFrameStack(make_vec_env(level.id, n_envs=1, seed=0), 4)

    class Recording:
        def __init__(self, space):
            self.observation_space, self.seen = space, []

        def predict(self, observation, deterministic=False):
            self.seen.append(observation.copy())
            return np.zeros(1, dtype=np.int64), None
    model = Recording(envs.observation_space)
    stacked = example.StackedFrames(model, 4)
    stacked.start_episode()
    single = gymnasium.make(level.id)
    observation, _ = single.reset(seed=5)
    envs.seed(5)
    expected = envs.reset()
    for _ in range(3):
        stacked(observation)
        assert np.array_equal(model.seen[-1], expected[0])
        observation, *_ = single.step(np.zeros(1, dtype=np.int64))
        expected, *_ = envs.step(np.zeros((1, 1), dtype=np.int64))
    envs.close()

    fleet = gymnasium.make(LEVELS["Bay-Easy-2Vessels"].id)
    observation, _ = fleet.reset(seed=0)
    model = Recording(single.observation_space)
    moves = example.PerVessel(model, 2)(observation)
    channels = single.observation_space.shape[-1]
    assert moves.tolist() == [0, 0]
    assert [seen.tobytes() for seen in model.seen] == [observation[..., :channels].tobytes(),
                                                       observation[..., channels:].tobytes()]
