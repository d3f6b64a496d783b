"""The batched environment: Gymnasium's make_vec finds it, and N environments stepped on threads
give exactly what N single environments give, episode restarts included."""

import numpy as np
import pytest

gymnasium = pytest.importorskip("gymnasium")

from marlinth_tools.envs import ENV_ID, LEVELS, SpillResponseEnv, SpillResponseVectorEnv

OPTIONS = dict(map="synthetic_bay", vessels=2, max_steps=6, observation="local", view=11, obs_dtype="uint8",
               drift_channels=True, source_channel=True)
VARIANTS = [
    OPTIONS,
    {**OPTIONS, "vessels": 3, "view": 23, "cell_pixels": 2},                                  # the levels' images
    {**OPTIONS, "overview": 3},                                                                # and an overview
    {**OPTIONS, "overview": 3, "obs_dtype": "float32", "channels_last": True},                 # float, last
    dict(map="synthetic_bay", vessels=1, max_steps=6, observation="local", view=7, cell_pixels=2,
         overview=5),                                                                          # float, first
    dict(map="synthetic_bay", vessels=2, max_steps=6),                                        # today's whole map
]
# Little oil, wide disc sweeps: the vessels take every particle while the sources still hold fuel
# (one particle stays), then all of it (the simulator is emptied and the episode terminates).
EMPTIED = dict(map="synthetic_bay", vessels=2, max_steps=12, observation="local", view=9, obs_dtype="uint8",
               source_channel=True, number_of_sources=1, source_fuel=40, release_steps=3, sweep_radius=5,
               sweep_shape="disc", recovery_capacity=60, end_when_ashore=True)
INFO_NUMBERS = ("afloat", "fuel_left", "recovered_total", "arrived_total", "released_total", "arrived", "recovered",
                "vessel_positions")


def single_runs(seeds, actions, options):
    """Observations, rewards and ends of single environments under the same actions, restarting
    an ended episode on the next step as the vector environment does."""
    envs = [SpillResponseEnv(**options) for _ in seeds]
    first = [env.reset(seed=seed)[0] for env, seed in zip(envs, seeds)]
    done = [False] * len(envs)
    record = []
    for step_actions in actions:
        row = []
        for i, env in enumerate(envs):
            if done[i]:
                observation, info = env.reset()
                # A restart reports the new episode's numbers, and nothing recovered or arrived.
                info.update(recovered=np.zeros(options["vessels"], dtype=np.int64), arrived=0)
                row.append((observation, 0.0, False, False, info))
                done[i] = False
            else:
                observation, reward, terminated, truncated, info = env.step(step_actions[i])
                row.append((observation, reward, terminated, truncated, info))
                done[i] = terminated or truncated
        record.append(row)
    return first, record


@pytest.mark.parametrize("threads, options", [(1, OPTIONS), (2, OPTIONS)] + [(2, variant) for variant in VARIANTS[1:]]
                         + [(1, EMPTIED), (2, EMPTIED),
                            # sweeps wider than the map: every particle in reach of every vessel
                            (1, {**EMPTIED, "sweep_radius": 70, "sweep_shape": "square", "recovery_capacity": 7})])
def test_batched_steps_match_single_environments_bit_for_bit(threads, options):
    seeds = [11, 12, 13]
    draws = np.random.RandomState(0)
    actions = draws.randint(0, 9, size=(15, 3, options["vessels"]))
    first, record = single_runs(seeds, actions, options)
    envs = SpillResponseVectorEnv(num_envs=3, threads=threads, **options)
    try:
        observations, infos = envs.reset(seed=11)  # environment i gets 11 + i
        assert np.array_equal(observations, np.stack(first))
        assert infos["channels"][0] in ("vessel_0/oil", "oil")
        restarts = terminated = 0
        for step_actions, row in zip(actions, record):
            observations, rewards, terminations, truncations, infos = envs.step(step_actions)
            assert np.array_equal(observations, np.stack([r[0] for r in row]))
            assert rewards.tolist() == [r[1] for r in row]
            assert terminations.tolist() == [r[2] for r in row] and truncations.tolist() == [r[3] for r in row]
            assert infos["_afloat"].all() and infos["vessel_positions"].shape == (3, options["vessels"], 2)
            for name in INFO_NUMBERS:
                assert np.array_equal(infos[name], np.stack([np.asarray(r[4][name]) for r in row])), name
            restarts += sum(r[2] or r[3] for r in row)
            terminated += sum(r[2] for r in row)
        assert restarts >= 3  # max_steps over 15 steps: every environment restarted
        if options is EMPTIED:
            assert terminated >= 2
    finally:
        envs.close()


def test_make_vec_uses_the_batched_environment_for_every_id():
    for env_id, kwargs in ((ENV_ID, dict(map="synthetic_bay")), (LEVELS["Bay-Easy-2Vessels"].id, {})):
        envs = gymnasium.make_vec(env_id, num_envs=2, vectorization_mode="vector_entry_point", **kwargs)
        try:
            assert isinstance(envs.unwrapped, SpillResponseVectorEnv)
            observations, _ = envs.reset(seed=0)
            assert envs.observation_space.contains(observations)
            observations, rewards, *_ = envs.step(envs.action_space.sample())
            assert envs.observation_space.contains(observations) and rewards.shape == (2,)
        finally:
            envs.close()


def test_bad_batched_actions_are_refused():
    envs = SpillResponseVectorEnv(num_envs=2, **OPTIONS)
    envs.reset(seed=0)
    for actions in (np.zeros((2, 3), np.int64), np.full((2, 2), 9), np.zeros((2, 2), bool), np.zeros((2, 2)) + 0.5):
        with pytest.raises(ValueError, match="moves from 0 to 8"):
            envs.step(actions)
    envs.close()


def test_small_maps_step_on_one_thread_unless_told_otherwise(monkeypatch):
    monkeypatch.setattr("marlinth_tools.envs.thread_choice.usable_cores", lambda: 2)
    cases = [(dict(map="synthetic_bay"), 1), (dict(map="synthetic_bay", threads=2), 2),
             (dict(map="gulf_of_mexico", threads=1), 1), (dict(map="gulf_of_mexico", threads=5), 3)]
    for options, threads in cases:
        envs = SpillResponseVectorEnv(num_envs=3, vessels=1, **options)
        try:
            assert envs.threads == threads, options
        finally:
            envs.close()


def test_a_large_map_measures_its_threads_in_its_first_steps_and_keeps_the_bits(monkeypatch):
    from marlinth_tools.envs import thread_choice

    monkeypatch.setattr("marlinth_tools.envs.thread_choice.usable_cores", lambda: 2)
    options = dict(map="gulf_of_mexico", vessels=1, max_steps=10, observation="local", view=9, obs_dtype="uint8")
    measured = SpillResponseVectorEnv(num_envs=3, **options)
    one = SpillResponseVectorEnv(num_envs=3, threads=1, **options)
    try:
        assert measured.threads is None and sorted(measured._pools) == [1, 2]
        first = [envs.reset(seed=4)[0] for envs in (measured, one)]
        assert np.array_equal(*first)
        moves = np.random.RandomState(2).randint(0, 9, size=(2 * thread_choice.ROUNDS + 3, 3, 1))
        for step, move in enumerate(moves):
            a, b = measured.step(move), one.step(move)
            assert np.array_equal(a[0], b[0]) and np.array_equal(a[1], b[1]), step
        assert measured.threads in (1, 2) and list(measured._pools) == [measured.threads]
    finally:
        measured.close()
        one.close()


@pytest.mark.parametrize("times, chosen", [
    ({1: 10.0, 2: 6.0}, 2),
    ({1: 10.0, 2: 9.2}, 1),              # not MARGIN faster: the fewer threads
    ({1: 10.0, 2: 12.0}, 1),
    ({1: 10.0, 2: 6.0, 4: 5.9}, 2),
    ({1: 10.0, 2: 6.0, 4: 3.0}, 4),
])
def test_the_measured_thread_count_is_the_fastest_by_a_margin(monkeypatch, times, chosen):
    from marlinth_tools.envs import thread_choice

    monkeypatch.setattr(thread_choice, "usable_cores", lambda: 16)
    choice = thread_choice.ThreadChoice(16 if 4 in times else 4, 30_000, None)
    assert choice.candidates == sorted(times)
    result = None
    while result is None:
        count = choice.next_count()
        # One slow step per count (an episode's restart, say) does not move a median.
        slow = len(choice._times[count]) == 0
        result = choice.record(count, times[count] * (5 if slow else 1))
    assert result == chosen == choice.chosen and choice.next_count() is None


@pytest.mark.parametrize("copy", [True, False])
def test_observations_are_new_arrays_unless_copy_is_false(copy):
    envs = SpillResponseVectorEnv(num_envs=2, copy=copy, **OPTIONS)
    try:
        first, _ = envs.reset(seed=0)
        kept = first.copy()
        second, *_ = envs.step(np.ones((2, 2), dtype=np.int64))
        assert (second is first) is not copy
        if copy:
            assert np.array_equal(first, kept) and not np.array_equal(second, kept)
    finally:
        envs.close()


def test_an_episode_ending_on_its_last_step_has_the_same_flags_made_single_and_batched():
    # Find the step at which the emptied scenario terminates, then make that its time limit.
    probe = SpillResponseEnv(**{**EMPTIED, "max_steps": 100})
    probe.reset(seed=11)
    last = next(step for step in range(1, 101) if probe.step(np.zeros(2, np.int64))[2])
    options = {k: v for k, v in EMPTIED.items() if k != "max_steps"}
    single = gymnasium.make(ENV_ID, max_episode_steps=last, **options)
    single.reset(seed=11)
    flags = [single.step(np.zeros(2, np.int64))[2:4] for _ in range(last)]
    envs = gymnasium.make_vec(ENV_ID, num_envs=1, vectorization_mode="vector_entry_point",
                              max_episode_steps=last, **options)
    try:
        envs.reset(seed=11)
        batched = [tuple(bool(a[0]) for a in envs.step(np.zeros((1, 2), np.int64))[2:4]) for _ in range(last)]
    finally:
        envs.close()
    assert flags[-1] == (True, True) and flags[:-1] == [(False, False)] * (last - 1)
    assert batched == flags


@pytest.mark.parametrize("threads", [1, 2])
def test_a_closed_batch_refuses_every_call(threads):
    envs = SpillResponseVectorEnv(num_envs=3, threads=threads, **OPTIONS)
    envs.reset(seed=0)
    envs.close()
    calls = [lambda: envs.step(np.zeros((3, 2), np.int64)), lambda: envs.reset(seed=0), lambda: envs.sync_task(0)]
    for call in calls:
        with pytest.raises(RuntimeError, match="closed"):
            call()
    envs.close()  # again: nothing to do


def test_one_batch_stepped_from_two_threads_at_once_takes_the_calls_in_turn():
    import threading

    actions = np.ones((3, 2), np.int64)
    reference = SpillResponseVectorEnv(num_envs=3, threads=2, **{**OPTIONS, "max_steps": 100})
    shared = SpillResponseVectorEnv(num_envs=3, threads=2, **{**OPTIONS, "max_steps": 100})
    try:
        reference.reset(seed=5)
        for _ in range(40):
            reference.step(actions)
        shared.reset(seed=5)
        failures = []

        def twenty_steps():
            try:
                for _ in range(20):
                    observations = shared.step(actions)[0]
                    assert shared.observation_space.contains(observations)
            except BaseException as failure:  # reported below, on the test's thread
                failures.append(failure)

        callers = [threading.Thread(target=twenty_steps, daemon=True) for _ in range(2)]
        for caller in callers:
            caller.start()
        for caller in callers:
            caller.join(timeout=60)
        assert not any(caller.is_alive() for caller in callers) and not failures
        # 40 steps in turn, whoever made them: the same episodes as 40 steps from one thread.
        assert np.array_equal(shared.batch.steps, reference.batch.steps)
        assert np.array_equal(shared.batch.vessels, reference.batch.vessels)
        last = shared.step(actions)[0]
        assert np.array_equal(last, reference.step(actions)[0])
    finally:
        reference.close()
        shared.close()
