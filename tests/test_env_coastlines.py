"""The generalisation track: coastlines cut from the land mask, fixed, cached and split into a
training and a held-out set; every episode of a coastline level draws its map with its seed."""

import numpy as np
import pytest

gymnasium = pytest.importorskip("gymnasium")
pytest.importorskip("global_land_mask")

from marlinth_tools.envs import LATEST_LEVELS, SpillResponseEnv, SpillResponseVectorEnv
from marlinth_tools.envs import coastlines


@pytest.fixture
def few_coastlines(monkeypatch, tmp_path):
    """Sets of 5 and 3 coastlines, cached in a folder of the test's own."""
    monkeypatch.setenv("MARLINTH_CACHE_DIR", str(tmp_path))
    monkeypatch.setattr(coastlines, "TRAIN", 5)
    monkeypatch.setattr(coastlines, "TEST", 3)
    coastlines._all_grids.cache_clear()
    yield tmp_path
    coastlines._all_grids.cache_clear()


def test_the_sets_are_real_coasts_held_apart_and_read_back_from_the_cache(few_coastlines, monkeypatch):
    train, test = coastlines.coastline_set("train"), coastlines.coastline_set("test")
    assert train.shape == (5, 24, 32) and test.shape == (3, 24, 32)
    shares = np.concatenate([train, test]).mean(axis=(1, 2))
    assert (shares >= coastlines.MIN_WATER).all() and (shares <= coastlines.MAX_WATER).all()
    assert not {grid.tobytes() for grid in train} & {grid.tobytes() for grid in test}
    assert len(list(few_coastlines.glob("coastlines-*.npy"))) == 1
    # Another process reads the cache: nothing is cut again, and the sets are the same.
    coastlines._all_grids.cache_clear()
    monkeypatch.setattr(coastlines, "_cut_boxes", lambda: pytest.fail("the cached sets were cut again"))
    assert np.array_equal(coastlines.coastline_set("train"), train)
    with pytest.raises(ValueError, match="coastlines must be one of train, test"):
        coastlines.coastline_set("validation")


def test_every_episode_draws_its_coastline_with_its_seed(few_coastlines):
    options = dict(coastlines="train", vessels=1, max_steps=30, observation="global", number_of_sources=1,
                   source_fuel=50, release_steps=5)
    env, again = SpillResponseEnv(**options), SpillResponseEnv(**options)
    seen = set()
    for seed in range(12):
        observation, _ = env.reset(seed=seed)
        task = env.task
        assert np.array_equal(observation[1], (coastlines.coastline_set("train")[task.map_index] != 1))
        assert np.array_equal(again.reset(seed=seed)[0], observation)
        seen.add(task.map_index)
    assert len(seen) >= 3
    # A state carries its map: put back into an environment now on another coastline, it goes on
    # exactly as the original.
    env.reset(seed=1)
    for _ in range(3):
        env.step(np.array([1]))
    state = env.get_state()
    again.reset(seed=next(s for s in range(100) if again.reset(seed=s) and again.task.map_index != env.task.map_index))
    again.set_state(state)
    for _ in range(5):
        a, b = env.step(np.array([2])), again.step(np.array([2]))
        assert np.array_equal(a[0], b[0]) and a[1:4] == b[1:4]


def test_the_coastline_levels_refuse_what_belongs_to_one_map(few_coastlines):
    with pytest.raises(ValueError, match="sources belong to one map"):
        SpillResponseEnv(coastlines="test", sources=[(10, 10)], number_of_sources=1)
    with pytest.raises(ValueError, match="steps episodes of one map"):
        SpillResponseVectorEnv(2, coastlines="train")
    for split in ("Train", "Test"):
        chosen = LATEST_LEVELS[f"Coast-Easy-{split}"]
        assert not chosen.batched and chosen.kwargs["coastlines"] == split.lower() and "map" not in chosen.kwargs
