"""The environments against the Gymnasium and PettingZoo checkers, vector environments, seeding and
rendering, on the small synthetic map."""

import subprocess
import sys
import warnings

import numpy as np
import pytest

gymnasium = pytest.importorskip("gymnasium")
pytest.importorskip("pettingzoo")

from gymnasium.utils.env_checker import check_env
from pettingzoo.test import api_test, max_cycles_test, parallel_api_test, parallel_seed_test, render_test, state_test

from marlinth_tools.envs import ENV_ID, LATEST_LEVELS, SpillResponseEnv, parallel_env
from marlinth_tools.envs import parallel as parallel_module

BAY = dict(map="synthetic_bay", max_steps=12)


def make(**overrides):
    return gymnasium.make(ENV_ID, **{**BAY, **overrides})


def play(env, seed, steps, actions_seed=0):
    """Observations, rewards and infos of `steps` steps with actions drawn from `actions_seed`."""
    draws = np.random.default_rng(actions_seed)
    observation, info = env.reset(seed=seed)
    record = [(observation, 0.0, info["vessel_positions"])]
    for _ in range(steps):
        action = draws.integers(0, env.action_space.nvec)
        observation, reward, terminated, truncated, info = env.step(action)
        record.append((observation, reward, info["vessel_positions"]))
        if terminated or truncated:
            break
    return record


def same_record(a, b):
    return len(a) == len(b) and all(np.array_equal(x[0], y[0]) and x[1] == y[1] and np.array_equal(x[2], y[2])
                                    for x, y in zip(a, b))


def test_gymnasium_checker_passes():
    with warnings.catch_warnings():
        # Without a display the checker's "human" rendering says so; every other warning fails.
        warnings.simplefilter("error")
        warnings.filterwarnings("ignore", message="render_mode='human' without a display")
        check_env(make(render_mode="rgb_array").unwrapped)
        check_env(make(smoothed_density=False, directions=4, sweep_shape="disc").unwrapped,
                  skip_render_check=True)


LOCAL_IMAGES = dict(observation="local", obs_dtype="uint8", source_channel=True, drift_channels=True)


@pytest.mark.parametrize("options", [
    dict(observation="local", view=23, obs_dtype="uint8", source_channel=True, drift_channels=True, cell_pixels=2),
    dict(global_size=(12, 16), obs_dtype="uint8", drift_channels=True, end_when_ashore=True, release_steps=4),
    dict(observation="local", view=5, channels_last=True, vessels=3),
])
def test_gymnasium_checker_passes_for_image_and_window_observations(options):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        check_env(make(**options).unwrapped, skip_render_check=True)


def test_gymnasium_checker_passes_on_a_level():
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        check_env(gymnasium.make(LATEST_LEVELS["Bay-Hard-2Vessels"].id).unwrapped, skip_render_check=True)


@pytest.mark.parametrize("options", [dict(), LOCAL_IMAGES])
def test_pettingzoo_checkers_pass(options):
    parallel_api_test(parallel_env(**BAY, **options, vessels=3), num_cycles=20)
    api_test(parallel_module.env(**BAY, **options, vessels=2), num_cycles=20)
    parallel_seed_test(lambda: parallel_env(**BAY, **options))
    state_test(parallel_module.env(**BAY, **options), parallel_env(**BAY, **options))
    with warnings.catch_warnings():
        warnings.filterwarnings("ignore", message="render_mode='human' without a display")
        render_test(lambda render_mode=None: parallel_module.env(**BAY, **options, render_mode=render_mode))


def test_pettingzoo_max_cycles_limit_every_episode():
    max_cycles_test(parallel_module)
    env = parallel_env(map="synthetic_bay", max_cycles=3, source_fuel=10000)
    assert env.max_cycles == 3
    env.reset(seed=0)
    steps = 0
    while env.agents:
        env.step({agent: 0 for agent in env.agents})
        steps += 1
    assert steps == 3
    with pytest.raises(ValueError, match="max_cycles and max_steps"):
        parallel_env(map="synthetic_bay", max_cycles=3, max_steps=4)


def test_pettingzoo_actions_are_checked_before_any_conversion():
    env = parallel_env(**BAY)
    env.reset(seed=0)
    for bad in (True, 2.0, 9, -1, "1", np.array([1])):
        with pytest.raises(ValueError, match="must be a move from 0 to 8"):
            env.step({"vessel_0": bad, "vessel_1": 0})
    env.step({"vessel_0": np.int64(3), "vessel_1": 8})


def test_spaces_state_their_shapes_and_bounds():
    env = make(vessels=3, directions=4)
    assert env.action_space == gymnasium.spaces.MultiDiscrete([5, 5, 5])
    space = env.observation_space
    assert space.shape == (5, 24, 32) and space.dtype == np.float32
    assert np.all(space.low == 0) and np.all(space.high == 1)
    agents = parallel_env(**BAY, vessels=3)
    assert agents.possible_agents == ["vessel_0", "vessel_1", "vessel_2"]
    assert agents.action_space("vessel_1") == gymnasium.spaces.Discrete(9)
    assert agents.observation_space("vessel_1").shape == (4, 24, 32)
    assert agents.state_space.shape == (5, 24, 32)


def test_a_seed_replays_an_episode_exactly_and_another_seed_differs():
    first = play(make(), seed=21, steps=12)
    assert same_record(first, play(make(), seed=21, steps=12))
    assert not same_record(first, play(make(), seed=22, steps=12))
    assert sum(reward for _, reward, _ in first) != 0  # the episode did something


def test_episodes_without_a_seed_follow_on_from_the_first_seed():
    def three_episodes(env):
        out = []
        for episode in range(3):
            env.reset(seed=5) if episode == 0 else env.reset()
            out.append((env.unwrapped.task.vessels.copy(), np.array(env.unwrapped.task.sim.source_points)))
        return out
    a, b = three_episodes(make()), three_episodes(make())
    assert all(np.array_equal(x, y) for pa, pb in zip(a, b) for x, y in zip(pa, pb))
    assert not np.array_equal(a[0][1], a[1][1])


def test_parallel_env_replays_its_episodes_and_shares_the_team_reward():
    def episode(seed):
        env = parallel_env(**BAY)
        observations, _ = env.reset(seed=seed)
        draws = np.random.default_rng(3)
        rewards = []
        while env.agents:
            actions = {agent: int(draws.integers(0, 9)) for agent in env.agents}
            observations, reward, terminations, truncations, infos = env.step(actions)
            assert len(set(reward.values())) == 1
            rewards.append(reward["vessel_0"])
        return rewards, observations
    (rewards_a, _), (rewards_b, _) = episode(4), episode(4)
    assert rewards_a == rewards_b and 3 < len(rewards_a) <= 12


def test_parallel_observation_shows_own_and_other_vessels():
    env = parallel_env(**BAY, vessels=2, vessel_positions=[(10, 12), (18, 10)])
    observations, _ = env.reset(seed=1)
    own, other = observations["vessel_0"][2], observations["vessel_0"][3]
    assert own[10, 12] == 1 and own.sum() == 1 and other[18, 10] == 1 and other.sum() == 1
    assert np.array_equal(observations["vessel_1"][3], own)
    assert np.array_equal(observations["vessel_0"][0], env.state()[0])


@pytest.mark.parametrize("vector_class", ["SyncVectorEnv", "AsyncVectorEnv"])
def test_vector_environments_run(vector_class):
    # Processes start from a fork server, not by forking the test process, whose threads could
    # hold locks that a forked child would never see released.
    options = {"context": "forkserver"} if vector_class == "AsyncVectorEnv" else {}
    envs = getattr(gymnasium.vector, vector_class)([lambda: make(max_steps=4)] * 2, **options)
    try:
        observations, _ = envs.reset(seed=[3, 4])
        assert observations.shape == (2, 4, 24, 32)
        for _ in range(5):  # one step past max_steps: the vector environment starts new episodes
            observations, rewards, terminated, truncated, _ = envs.step(envs.action_space.sample())
        assert observations.shape == (2, 4, 24, 32) and rewards.shape == (2,)
    finally:
        envs.close()


def test_rgb_array_draws_the_map_oil_and_vessels():
    env = make(render_mode="rgb_array")
    env.reset(seed=2)
    for _ in range(3):
        env.step(env.action_space.sample())
    frame = env.render()
    assert frame.dtype == np.uint8 and frame.ndim == 3 and frame.shape[2] == 3
    colours = {tuple(c) for c in frame.reshape(-1, 3)[::7]}
    assert len(colours) > 20
    env.close()


def test_human_mode_runs_without_a_display():
    env = make(render_mode="human")
    with pytest.warns(UserWarning, match="without a display"):
        env.reset(seed=2)
    assert env.step(env.action_space.sample())[0].shape == (4, 24, 32)
    assert env.render() is None
    env.close()
    agents = parallel_env(**BAY, render_mode="rgb_array")
    agents.reset(seed=2)
    assert agents.render().ndim == 3


def test_make_finds_the_id_in_a_fresh_interpreter_without_importing_the_package():
    code = ("import sys\n"
            "print('gymnasium' in sys.modules)\n"  # the start-up hook must not import Gymnasium
            "import gymnasium\n"
            "env = gymnasium.make('marlinth/SpillResponse-v0', map='synthetic_bay')\n"
            "observation, _ = env.reset(seed=1)\n"
            "print(observation.shape)\n")
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split("\n")[:2] == ["False", "(4, 24, 32)"]


def test_importing_the_package_registers_the_id_when_gymnasium_comes_first_or_later():
    for order in ("import gymnasium, marlinth_tools.envs", "import marlinth_tools.envs, gymnasium"):
        code = f"{order}\nprint('marlinth/SpillResponse-v0' in gymnasium.registry)\n"
        # -S: without site-packages' .pth files, so only the import itself can have registered the id.
        done = subprocess.run([sys.executable, "-S", "-c", f"import sys; sys.path[:0] = {sys.path!r}\n{code}"],
                              capture_output=True, text=True, timeout=120)
        assert done.returncode == 0, done.stderr
        assert done.stdout.strip() == "True"


def test_env_class_is_importable_directly():
    env = SpillResponseEnv("synthetic_bay", vessels=1, max_steps=2)
    assert env.observation_space.shape == (3, 24, 32)
