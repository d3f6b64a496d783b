"""Copies of an episode in progress: clone(), deepcopy, pickle and get_state()/set_state() continue
the run bit for bit, for both APIs and through Gymnasium's wrappers."""

import copy
import pickle

import numpy as np
import pytest

gymnasium = pytest.importorskip("gymnasium")
pytest.importorskip("pettingzoo")

from marlinth_tools.envs import LEVELS, SpillResponseEnv, parallel_env
from marlinth_tools.envs.cloning import get_state, set_state

OPTIONS = dict(map="synthetic_bay", vessels=2, max_steps=40, observation="local", obs_dtype="uint8",
               source_channel=True, drift_channels=True, release_steps=6, source_fuel=400)


def record(env, actions):
    """Everything the steps return (observations, rewards, ends, infos), with a reset without a
    seed when an episode ends, so the episode's generator is exercised too."""
    out = []
    for action in actions:
        observation, reward, terminated, truncated, info = env.step(action)
        out.append((observation.copy(), reward, terminated, truncated,
                    {k: np.array(v).tolist() for k, v in info.items()}))
        if terminated or truncated:
            observation, info = env.reset()
            out.append((observation.copy(), info["vessel_positions"].tolist()))
    return out


def same(a, b):
    def equal(x, y):
        if isinstance(x, np.ndarray):
            return isinstance(y, np.ndarray) and x.dtype == y.dtype and np.array_equal(x, y)
        if isinstance(x, (tuple, list)):
            return len(x) == len(y) and all(equal(p, q) for p, q in zip(x, y))
        return x == y
    return equal(a, b)


ACTIONS = np.random.RandomState(1).randint(0, 9, size=(60, 2))


def midway(env, steps=8):
    env.reset(seed=17)
    for action in ACTIONS[:steps]:
        env.step(action)
    return env


@pytest.mark.parametrize("copier", ["clone", "deepcopy", "pickle", "state"])
def test_a_copy_taken_midway_continues_exactly_as_the_original(copier):
    original = midway(SpillResponseEnv(**OPTIONS))
    if copier == "clone":
        twin = original.clone()
    elif copier == "deepcopy":
        twin = copy.deepcopy(original)
    elif copier == "pickle":
        twin = pickle.loads(pickle.dumps(original))
    else:
        twin = SpillResponseEnv(**OPTIONS)
        twin.reset(seed=99)  # another episode, replaced by the state
        twin.set_state(original.get_state())
    future = ACTIONS[8:]
    theirs = record(twin, future)
    ours = record(original, future)
    assert same(ours, theirs)
    assert any(r[1] != 0 for r in ours if len(r) == 5) and any(len(r) == 2 for r in ours)  # oil and a new episode


def test_set_state_goes_back_in_the_same_environment_again_and_again():
    env = midway(SpillResponseEnv(**OPTIONS))
    state = env.get_state()
    first = record(env, ACTIONS[8:30])
    for _ in range(2):
        env.set_state(state)
        assert same(record(env, ACTIONS[8:30]), first)
    other = SpillResponseEnv(**{**OPTIONS, "view": 9})
    with pytest.raises(ValueError, match="other settings"):
        other.set_state(state)
    with pytest.raises(RuntimeError, match="reset"):
        SpillResponseEnv(**OPTIONS).get_state()


@pytest.mark.parametrize("changes, message", [
    ({0: (10**7, 3)}, r"vessel 0 of this state lies at 10000000,3, not on a water cell of map 'synthetic_bay'"),
    ({1: (-1, 0)}, r"vessel 1 of this state lies at -1,0"),
    ({1: None}, r"not 2 whole-number \(x, y\) cells"),
])
def test_set_state_refuses_vessels_off_the_map_and_keeps_the_episode(changes, message):
    env = midway(SpillResponseEnv(**OPTIONS))
    state = env.get_state()
    before = env.task.vessels.copy()
    cells = [changes.get(k, at) for k, at in enumerate(before.tolist())]
    state["vessels"] = np.array([at for at in cells if at is not None], dtype=np.int64)
    with pytest.raises(ValueError, match=message):
        env.set_state(state)
    assert np.array_equal(env.task.vessels, before)


def test_a_made_level_restores_its_time_limit_with_the_episode():
    env = gymnasium.make(LEVELS["Bay-Easy"].id)
    env.reset(seed=3)
    for _ in range(5):
        env.step(np.zeros(1, np.int64))
    state = get_state(env)
    steps_left = []
    for _ in range(2):
        set_state(env, state)
        count, done = 0, False
        while not done:
            *_, terminated, truncated, _ = env.step(np.zeros(1, np.int64))
            count += 1
            done = terminated or truncated
        steps_left.append(count)
    assert steps_left[0] == steps_left[1] <= LEVELS["Bay-Easy"].max_episode_steps - 5
    set_state(env, state)
    twin = copy.deepcopy(env)  # the wrappers and their step count come along
    for _ in range(3):
        assert same(twin.step(np.ones(1, np.int64))[:4], env.step(np.ones(1, np.int64))[:4])


def test_pettingzoo_copies_continue_exactly():
    original = parallel_env(**OPTIONS)
    original.reset(seed=4)
    for action in ACTIONS[:6]:
        original.step({"vessel_0": int(action[0]), "vessel_1": int(action[1])})
    twin = pickle.loads(pickle.dumps(original))
    for action in ACTIONS[6:20]:
        actions = {agent: int(a) for agent, a in zip(original.agents, action)}
        if not actions:
            break
        a = original.step(actions)
        b = twin.step(actions)
        assert all(np.array_equal(a[0][agent], b[0][agent]) for agent in a[0]) and a[1] == b[1] and a[2] == b[2]
    assert twin.agents == original.agents


def particles_and_counts(env):
    task = env.task
    return (np.array(task.sim.contamination_position), task.vessels.copy(), task.replay.fuel, task.released_total,
            task.recovered_total, task.arrived_total, task.steps)


def test_a_fresh_noise_clone_keeps_the_state_and_draws_anew():
    original = midway(SpillResponseEnv(**OPTIONS))
    untouched = original.clone()
    twins = {copier: make(original) for copier, make in {
        "clone": lambda env: env.clone(reseed=5),
        "state": lambda env: _with_state(env.get_state(reseed=5)),
        "set_state": lambda env: _with_state(env.get_state(), reseed=5),
    }.items()}
    again = original.clone(reseed=5)
    other = original.clone(reseed=6)
    for twin in [*twins.values(), other]:
        assert same(particles_and_counts(twin), particles_and_counts(original))
    future = ACTIONS[8:]
    fresh = record(twins["clone"], future)
    assert same(record(twins["state"], future), fresh) and same(record(twins["set_state"], future), fresh)
    assert same(record(again, future), fresh)                         # the same seed, the same noise
    ours = record(original, future)
    assert same(record(untouched, future), ours)                      # reseeding a copy leaves the original
    assert not same(fresh, ours) and not same(record(other, future), fresh)
    # The release due is the episode's, not the noise's: the same particles released step by step.
    released = [r[4]["released_total"] for r in ours if len(r) == 5][:4]
    assert [r[4]["released_total"] for r in fresh if len(r) == 5][:4] == released


def _with_state(state, reseed=None):
    env = SpillResponseEnv(**OPTIONS)
    env.reset(seed=99)
    env.set_state(state, reseed)
    return env


@pytest.mark.parametrize("seed", [-1, 2.5, True])
def test_a_bad_reseed_is_refused_before_anything_changes(seed):
    env = midway(SpillResponseEnv(**OPTIONS))
    before = particles_and_counts(env)
    for call in (lambda: env.clone(reseed=seed), lambda: env.get_state(reseed=seed),
                 lambda: env.set_state(env.get_state(), reseed=seed)):
        with pytest.raises(ValueError, match="reseed must be a whole number"):
            call()
    assert same(particles_and_counts(env), before)


def test_a_simulator_without_particles_takes_its_fresh_engine_from_the_saved_state():
    from state_format import decode

    from marlinth_tools.envs.reseeding import engine_from_saved_state, reseeded_simulator

    env = midway(SpillResponseEnv(**OPTIONS))
    task = env.task
    # Both ways of reseeding give one engine: a reset with every input given, and the saved state.
    by_reset = reseeded_simulator(copy.deepcopy(task.sim), 1234, task.construct_simulator)
    by_state = engine_from_saved_state(copy.deepcopy(task.sim), 1234, task.construct_simulator)
    a, b = decode(by_reset.__getstate__()), decode(by_state.__getstate__())
    assert b["random_seed"] == 1234 and b["step_count"] == decode(task.sim.__getstate__())["step_count"]
    for name in a:
        if name != "step_count":
            assert np.array_equal(a[name][2], b[name][2]) if isinstance(a[name], tuple) else \
                np.array_equal(a[name], b[name]), name
    # With no particle afloat a reset would put new ones on the sources: the state's way is taken.
    import marlinth

    p = task.params

    def calm_sources(seed):  # no release: the fuel stays while the one particle leaves the map
        return marlinth.marlinth(task.grid, p.dt, p.kw, p.kc, p.gamma, 0.0, p.number_of_sources,
                                 p.max_contamination_value, p.source_fuel, seed, p.triangular)
    sim = calm_sources(3)
    sim.reset(_seed=-1, _contamination_position=np.array([[0.5], [0.5]]), _wind_speed=np.array([-1e4, 0.0]))
    sim.step()
    assert sim.contamination_position.shape[1] == 0
    fresh = reseeded_simulator(sim, 77, calm_sources)
    assert fresh.contamination_position.shape[1] == 0
    engine = decode(calm_sources(77).__getstate__())
    state = decode(fresh.__getstate__())
    assert state["engine_position"] == engine["engine_position"]
    assert np.array_equal(state["engine_words"], engine["engine_words"])
    assert state["source_fuel"] == decode(sim.__getstate__())["source_fuel"]
