"""Named levels, their registration, portable episode draws and the evaluation protocol."""

import numpy as np
import pytest

gymnasium = pytest.importorskip("gymnasium")

from marlinth_tools.envs import ALL_LEVELS, LATEST_LEVELS, LEVELS, evaluate, level
from marlinth_tools.envs.evaluation import RandomPolicy, summarize
from marlinth_tools.envs.portable import bit_stream, draw_below, draws_below


@pytest.mark.parametrize("name", sorted(ALL_LEVELS))
def test_every_level_is_registered_with_its_limits_and_runs(name):
    chosen = ALL_LEVELS[name]
    if "coastlines" in chosen.options:
        pytest.importorskip("global_land_mask")  # the coastlines are cut from the geo extra's land mask
    if "oil" in chosen.options:
        pytest.importorskip("adios_db")  # the oil extra's records
    registered = gymnasium.registry[chosen.id]
    assert registered.max_episode_steps == chosen.max_episode_steps > 0
    assert registered.reward_threshold == chosen.reward_threshold > 0
    assert (registered.vector_entry_point is not None) == chosen.batched
    assert len(set(chosen.evaluation_seeds)) == 100 and min(chosen.evaluation_seeds) >= 1_000_000
    env = gymnasium.make(chosen.id)
    observation, info = env.reset(seed=chosen.evaluation_seeds[0])
    space = env.observation_space
    assert space.dtype == np.uint8 and space.shape == (46, 46, len(info["channels"]))
    assert space.contains(observation)
    assert env.action_space.shape == (chosen.options["vessels"],)
    assert level(chosen.id) is chosen and level(name) is chosen and level(chosen.key) is chosen
    for _ in range(3):
        observation, reward, terminated, truncated, info = env.step(env.action_space.sample())
        assert space.contains(observation)
    env.close()


def test_episode_lengths_follow_the_level_and_the_release_ends_in_time():
    chosen = LEVELS["Bay-Easy"]
    env = gymnasium.make(chosen.id)
    env.reset(seed=chosen.evaluation_seeds[1])
    steps, done = 0, False
    released = []
    while not done:
        _, _, terminated, truncated, info = env.step(np.zeros(1, dtype=np.int64))
        released.append(info["released_total"])
        steps += 1
        done = terminated or truncated
    assert steps <= chosen.max_episode_steps
    assert released[chosen.options["release_steps"] - 1] == chosen.oil  # all the fuel within the schedule


def test_portable_draws_are_pinned_to_the_raw_stream():
    # NumPy guarantees PCG64's raw words from a SeedSequence; our choices are integer arithmetic on them.
    assert bit_stream(0).random_raw(3).tolist() == [11749869230777074271, 4976686463289251617, 755828109848996024]
    assert draw_below(bit_stream(0), 1000) == 271
    assert draws_below(bit_stream(0), 10, 3).tolist() == [1, 7, 4]
    with pytest.raises(ValueError):
        draw_below(bit_stream(0), 0)


def test_episodes_draw_from_the_raw_bit_stream_only():
    class BitsOnly:
        """A generator with nothing but its bit generator: no method whose stream NumPy may change."""
        def __init__(self, seed):
            self.bit_generator = np.random.PCG64(np.random.SeedSequence(seed))

    env = gymnasium.make(LEVELS["Bay-Hard-2Vessels"].id)
    env.reset(seed=5)
    task = env.unwrapped.task
    before = (task.vessels.copy(), np.array(task.sim.source_points), np.array(task.sim.wind_speed))
    task.start(BitsOnly(5))
    assert np.array_equal(task.vessels, before[0])
    assert np.array_equal(task.sim.source_points, before[1]) and np.array_equal(task.sim.wind_speed, before[2])


def test_summary_gives_the_mean_its_standard_error_and_a_bootstrap_interval():
    constant = summarize([7.0] * 20)
    assert constant.mean == 7.0 and constant.standard_error == 0.0 and constant.interval == (7.0, 7.0)
    coin = summarize([0.0, 1.0] * 50)
    assert coin.mean == 0.5 and coin.standard_error == pytest.approx(0.05025, abs=1e-5)
    low, high = coin.interval
    # The percentile interval of 10,000 resamples lies close to the normal one, mean ± 1.96 SE.
    assert low == pytest.approx(0.5 - 1.96 * 0.05, abs=0.015) and high == pytest.approx(0.5 + 1.96 * 0.05, abs=0.015)
    assert summarize([0.0, 1.0] * 50).interval == coin.interval  # the resampling stream is fixed
    skewed = summarize([0.0] * 18 + [100.0, 300.0])
    assert skewed.interval[0] >= 0 and skewed.interval[1] > skewed.mean + skewed.standard_error


def test_evaluate_runs_a_policy_on_the_levels_seeds_reproducibly():
    first = evaluate("random", "Bay-Easy", episodes=3)
    assert first.seeds == LEVELS["Bay-Easy"].evaluation_seeds[:3]
    assert np.array_equal(first.returns, evaluate("random", "Bay-Easy", episodes=3).returns)
    assert first.interval[0] <= first.mean <= first.interval[1]
    stay = evaluate(lambda observation: np.zeros(1, dtype=np.int64), "marlinth/SpillResponse-Bay-Easy-v1", episodes=3)
    assert not np.array_equal(stay.returns, first.returns)
    assert "over 3 episodes of marlinth/SpillResponse-Bay-Easy-v1" in str(stay)

    class Model:  # what stable-baselines3's models offer
        def predict(self, observation, deterministic=False):
            assert deterministic and observation.dtype == np.uint8
            return np.zeros(1, dtype=np.int64), None
    assert np.array_equal(evaluate(Model(), "Bay-Easy", episodes=3).returns, stay.returns)

    class Counting:  # a policy with a memory is told where each episode begins
        def __init__(self):
            self.starts, self.steps = [], 0

        def start_episode(self):
            self.starts.append(self.steps)

        def __call__(self, observation):
            self.steps += 1
            return np.zeros(1, dtype=np.int64)
    counting = Counting()
    assert np.array_equal(evaluate(counting, "Bay-Easy", episodes=3).returns, stay.returns)
    assert len(counting.starts) == 3 and counting.starts[0] == 0 and counting.starts == sorted(set(counting.starts))
    with pytest.raises(ValueError, match="episodes must be from 1 to 100"):
        evaluate("random", "Bay-Easy", episodes=101)
    with pytest.raises(ValueError, match="unknown level"):
        evaluate("random", "Pond-Easy")


def test_random_policy_draws_portably():
    space = gymnasium.spaces.MultiDiscrete([9, 9])
    moves = [RandomPolicy(space, seed=4)(None).tolist() for _ in range(2)]
    assert moves[0] == moves[1] and all(0 <= m < 9 for m in moves[0])


def test_levels_keep_their_validation_and_test_seeds_apart():
    chosen = LEVELS["Bay-Easy"]
    validation, test = set(chosen.seeds("validation")), set(chosen.seeds("test"))
    assert len(validation) == len(test) == 100 and not validation & test
    assert chosen.evaluation_seeds == chosen.validation_seeds and min(test) >= 1_000_000
    with pytest.raises(ValueError, match="validation, test"):
        chosen.seeds("train")
    result = evaluate("random", "Bay-Easy", episodes=2, seeds="test")
    assert result.seeds == chosen.test_seeds[:2]


def paired(a_returns, b_returns, seeds=None, level_id="L"):
    seeds = tuple(range(len(a_returns))) if seeds is None else seeds
    return summarize(a_returns, level_id, seeds), summarize(b_returns, level_id, tuple(range(len(b_returns))))


def test_compare_pairs_the_returns_seed_by_seed():
    from marlinth_tools.envs import compare

    # Episodes that differ a lot among themselves, and a policy that is always 2 better: unpaired
    # intervals overlap, the paired difference is exactly 2 with no spread.
    base = np.random.RandomState(0).normal(100, 40, size=50)
    better, worse = paired(base + 2.0, base)
    assert better.interval[0] < worse.interval[1]
    result = compare(better, worse)
    assert result.mean == pytest.approx(2.0) and result.interval == pytest.approx((2.0, 2.0))
    assert (result.wins, result.ties, result.losses) == (50, 0, 0)
    mixed = compare(*paired([3.0, 1.0, 5.0, 2.0], [1.0, 1.0, 6.0, 0.0]))
    assert (mixed.wins, mixed.ties, mixed.losses) == (2, 1, 1) and mixed.mean == pytest.approx(0.75)
    assert mixed.interval[0] < 0.75 < mixed.interval[1] and "+0.8" in str(mixed) and "2 wins, 1 ties, 1 losses" in str(mixed)
    flipped = compare(*paired([1.0, 1.0, 6.0, 0.0], [3.0, 1.0, 5.0, 2.0]))
    assert flipped.mean == -mixed.mean and (flipped.wins, flipped.losses) == (1, 2)


@pytest.mark.parametrize("b", [summarize([1.0, 2.0], "L", (5, 6)), summarize([1.0, 2.0], "M", (0, 1)),
                               summarize([1.0, 2.0, 3.0], "L", (0, 1, 2))])
def test_compare_refuses_evaluations_of_other_seeds_or_levels(b):
    from marlinth_tools.envs import compare

    with pytest.raises(ValueError, match="one level on the same seeds"):
        compare(summarize([1.0, 2.0], "L", (0, 1)), b)


def test_version_two_of_every_level_differs_only_in_its_charge_and_threshold():
    from marlinth_tools.envs.levels import OIL

    for name, latest in LATEST_LEVELS.items():
        if name.startswith("Coast-"):
            assert latest.kwargs["shore_charge"] == "once" and name not in LEVELS
            continue
        if name.endswith("-Oil"):
            # The oil-mass form of a version 2 level: its settings and the oil's, nothing else.
            plain = LATEST_LEVELS[name.removesuffix("-Oil")]
            oil_settings = set(OIL) | {"water_temperature"}
            assert {k: v for k, v in latest.kwargs.items() if k not in oil_settings} == plain.kwargs
            assert latest.id == f"marlinth/SpillResponse-{name}-v2" and name not in LEVELS
            assert not latest.batched and latest.reward_threshold == round(latest.threshold_share * latest.oil, 1)
            continue
        first = LEVELS[name]
        assert (latest.version, first.version) == (2, 1) and latest.id.endswith("-v2") and first.id.endswith("-v1")
        assert level(name) is first and level(f"{name}-v2") is latest
        assert {k: v for k, v in latest.kwargs.items() if k != "shore_charge"} == \
            {k: v for k, v in first.kwargs.items() if k != "shore_charge"}
        assert (latest.kwargs["shore_charge"], first.kwargs["shore_charge"]) == ("once", "net")
    with pytest.raises(ValueError, match="unknown level 'Bay-Easy-v3'"):
        level("Bay-Easy-v3")
