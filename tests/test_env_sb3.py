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

from marlinth_tools.envs import LATEST_LEVELS, LEVELS


@pytest.mark.parametrize("name", sorted(LATEST_LEVELS))
def test_sb3_checker_passes_and_cnn_policy_learns_a_few_steps(name):
    env = gymnasium.make(LATEST_LEVELS[name].id)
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


def test_the_batch_for_sb3_gives_what_make_vec_env_gives_transition_for_transition():
    from marlinth_tools.envs.sb3_vec_env import SB3VecEnv

    level_id = "marlinth/SpillResponse-Bay-Easy-v2"   # 40-step episodes: several restarts in 100 steps
    theirs = make_vec_env(level_id, n_envs=3, seed=5)
    ours = SB3VecEnv(level_id, n_envs=3, seed=5, threads=2)
    try:
        assert ours.observation_space == theirs.observation_space and ours.action_space == theirs.action_space
        assert np.array_equal(ours.reset(), theirs.reset())
        moves = np.random.RandomState(0).randint(0, 9, size=(100, 3, 1))
        ended = 0
        for move in moves:
            a, b = ours.step(move), theirs.step(move)
            assert np.array_equal(a[0], b[0]) and np.array_equal(a[1], b[1]) and np.array_equal(a[2], b[2])
            assert a[1].dtype == b[1].dtype and a[2].dtype == b[2].dtype
            for mine, other in zip(a[3], b[3]):
                assert mine["TimeLimit.truncated"] == other["TimeLimit.truncated"]
                assert mine["recovered_total"] == other["recovered_total"]
                assert ("terminal_observation" in mine) == ("terminal_observation" in other)
                if "terminal_observation" in mine:
                    ended += 1
                    assert np.array_equal(mine["terminal_observation"], other["terminal_observation"])
        assert ended >= 6
    finally:
        ours.close()
        theirs.close()


def test_ppo_learns_the_same_on_the_batch_as_on_single_environments():
    from stable_baselines3.common.vec_env import VecMonitor

    from marlinth_tools.envs.sb3_vec_env import SB3VecEnv

    level_id = "marlinth/SpillResponse-Bay-Easy-v2"
    models = []
    for envs in (make_vec_env(level_id, n_envs=2, seed=1), VecMonitor(SB3VecEnv(level_id, n_envs=2, seed=1))):
        model = PPO("CnnPolicy", envs, n_steps=48, batch_size=32, n_epochs=1, seed=0)
        model.learn(total_timesteps=96)
        models.append(model)
        envs.close()
    first, second = (model.policy.state_dict() for model in models)
    assert all(np.array_equal(first[name].numpy(), second[name].numpy()) for name in first)


def test_the_small_cnn_fits_windows_of_one_pixel_per_cell():
    example = ppo_example()
    env = gymnasium.make("marlinth/SpillResponse-Gulf-Easy-v2", cell_pixels=1)
    assert env.observation_space.shape[:2] == (23, 23)
    model = PPO("CnnPolicy", env, policy_kwargs=dict(features_extractor_class=example.small_cnn()),
                n_steps=32, batch_size=32, n_epochs=1, seed=0)
    model.learn(total_timesteps=64)
    observation, _ = env.reset(seed=0)
    assert env.action_space.contains(model.predict(observation, deterministic=True)[0])
