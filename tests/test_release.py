"""The release phase: the shared float accumulator, the fuel, off-map attempts and jitter onto land."""

import numpy as np
import pytest

import marlinth
from reference_model import SPAWNED_OUTSIDE, Engine
from step_scenario import Scenario, notices


def still_water(x_size, y_size, sources, seed=1, positions=None, **params):
    """Water everywhere, no wind, no current: with gamma 0 nothing moves but what the rules move."""
    sources = np.asarray(sources, dtype=np.int32).reshape(2, -1)
    return Scenario(base=np.ones((x_size, y_size)), sources=sources,
                    positions=sources.astype(float) if positions is None else positions, seed=seed, params=params)


def released_per_step(sim, steps):
    """Columns added by each step (nothing leaves or is blocked in the scenarios that use this)."""
    added = []
    for _ in range(steps):
        before = sim.contamination_position.shape[1]
        sim.step()
        added.append(sim.contamination_position.shape[1] - before)
    return added


def test_worked_example_with_the_default_parameters():
    # dt 10, flow 50, three sources and 1000 particles of fuel: every source raises the accumulator
    # to 50 and releases while 10 * accumulator > 1, so 50 particles, leaving 0. Six steps of 150,
    # then 50 at source 0 and 50 at source 1, the fuel is spent and source 2 is skipped.
    sources = np.array([[12, 30, 48], [10, 25, 40]], dtype=np.int32)
    sim = marlinth.marlinth(np.ones((60, 50), dtype=np.int32), _gamma=0.0, _random_seed=4)
    zeros = np.zeros((50, 60))
    sim.reset(4, sources, zeros, zeros, np.zeros(2))
    assert sim.contamination_position.shape == (2, 3)  # one particle on each source

    history = [sim.contamination_position.copy()]
    assert released_per_step(sim, 1) == [150]
    history.append(sim.contamination_position.copy())
    assert released_per_step(sim, 5) == [150] * 5
    before = sim.contamination_position.copy()
    assert released_per_step(sim, 1) == [100]
    after = sim.contamination_position.copy()
    assert released_per_step(sim, 4) == [0] * 4
    assert np.array_equal(sim.contamination_position, after)

    # Nothing moves (no wind, current or jitter, and no cell over capacity), so the old columns stay
    # and the new ones follow them in release order: source by source, each near its own source.
    assert np.array_equal(history[1][:, :3], history[0])
    assert np.array_equal(after[:, : before.shape[1]], before)

    def nearest_source(columns):
        distances = np.linalg.norm(columns.T[:, None, :] - sources.T[None, :, :].astype(float), axis=2)
        return distances.argmin(axis=1).tolist()

    assert nearest_source(history[1][:, 3:]) == [0] * 50 + [1] * 50 + [2] * 50
    assert nearest_source(after[:, before.shape[1]:]) == [0] * 50 + [1] * 50
    # With gamma 0 every release sits on its source, or whole cells away when the search moved it.
    new = after[:, 3:]
    assert np.array_equal(new, np.floor(new))
    density = sim.density
    assert density.sum() == 1003 and density.max() == 5


@pytest.mark.parametrize(
    "dt, flow, expected",
    [
        (1.0, 1.0, [0, 1, 1, 1]),  # accumulator 1: 1 * 1 > 1 is false
        (0.5, 2.0, [0, 2, 2, 2]),  # 2 * 0.5 = 1 releases nothing; then 4 -> 2 releases, down to 2 again
        (0.1, 10.0, [0, 10, 10]),  # 10 * 0.1 rounds to exactly 1.0 in double precision
        (10.0, 0.1, [1]),  # the float nearest 0.1 lies above 0.1, so 10 times it exceeds 1
    ],
)
def test_release_threshold_is_strict_and_uses_the_float_accumulator(dt, flow, expected):
    scenario = still_water(8, 9, [[4], [5]], dt=dt, flow=flow, gamma=0.0, max_contamination_value=1000,
                           source_fuel=100)
    sim = scenario.simulator()
    model = scenario.model()
    steps = 30
    by_model = []
    for _ in range(steps):
        before = model.events["released"]
        model.step()
        by_model.append(model.events["released"] - before)
    by_sim = released_per_step(sim, steps)
    assert by_sim[: len(expected)] == expected
    assert by_sim == by_model
    assert np.array_equal(sim.contamination_position, model.position_matrix())
    # gamma 0 and room in the cell: every release sits exactly on the source point.
    assert (sim.contamination_position == [[4.0], [5.0]]).all()


def test_the_accumulator_carries_its_remainder_from_source_to_source():
    # flow 0.75 and dt 1 with two sources; the new particles sit on the source that released them.
    sources = [[1, 5], [2, 6]]
    sim = still_water(8, 9, sources, dt=1.0, flow=0.75, gamma=0.0).simulator()
    released_by = []
    for _ in range(4):
        before = sim.contamination_position.shape[1]
        sim.step()
        new = sim.contamination_position[:, before:].T.tolist()
        released_by.append([[[1.0, 2.0], [5.0, 6.0]].index(p) for p in new])
    # Accumulator after source 0 | after source 1, releases included:
    # step 1: 0.75 | 1.5 -> 0.5 (source 1); step 2: 1.25 -> 0.25 (source 0) | 1.0;
    # step 3: 1.75 -> 0.75 (source 0) | 1.5 -> 0.5 (source 1); step 4: 1.25 -> 0.25 (source 0) | 1.0.
    assert released_by == [[1], [0], [0, 1], [0]]


def test_accumulator_and_fuel_survive_a_reset():
    sim = still_water(8, 9, [[4], [5]], dt=1.0, flow=0.75, gamma=0.0, source_fuel=2).simulator()
    zeros = np.zeros((9, 8))
    assert released_per_step(sim, 1) == [0]  # accumulator 0.75
    sim.reset(-1, np.array([[4], [5]]), zeros, zeros, np.zeros(2))
    assert released_per_step(sim, 1) == [1]  # 0.75 carried over: 1.5 releases one
    assert released_per_step(sim, 1) == [1]  # 1.25 releases the last unit of fuel
    sim.reset(-1, np.array([[4], [5]]), zeros, zeros, np.zeros(2))
    assert released_per_step(sim, 3) == [0, 0, 0]  # the fuel is spent for good
    assert sim.contamination_position.shape == (2, 1)


def test_release_onto_a_zero_cell_sits_exactly_on_the_source(capfd):
    # Source (3, 3) is the only water; (4, 3) has the value 2 and keeps a jittered position, every
    # cell of value 0 takes the particle back onto the source point.
    base = np.zeros((7, 7), dtype=np.int32)
    base[3, 3] = 1
    base[4, 3] = 2
    scenario = Scenario(base=base, sources=[[3], [3]], positions=[[3.5], [3.5]], seed=8,
                        params={"dt": 1.0, "flow": 60.0, "gamma": 0.6, "max_contamination_value": 1000,
                                "source_fuel": 500})
    sim = scenario.simulator()
    model = scenario.model()
    sim.step()
    model.step()
    new = sim.contamination_position[:, 1:].T
    assert np.array_equal(sim.contamination_position, model.position_matrix())
    assert len(new) == 59
    cells = [(int(x), int(y)) for x, y in new]
    on_source = [tuple(p) == (3.0, 3.0) for p in new]
    assert all(exact or cell in {(3, 3), (4, 3)} for exact, cell in zip(on_source, cells))
    assert any(on_source)
    assert (4, 3) in cells  # value 2: not water, yet the jitter stays
    for _ in range(30):
        sim.step()
        model.step()
    assert np.array_equal(sim.contamination_position, model.position_matrix())
    assert np.array_equal(sim.density, model.density_matrix())
    assert notices(capfd) == model.notices


def seed_with_first_attempt_off_the_map():
    """A seed whose first release attempt from (0, 0) misses the map and whose second lands, after
    the two draws of the one particle that moves first."""
    for seed in range(1, 10_000):
        engine = Engine(seed)
        draws = [engine.uniform_real(-2.0, 2.0) for _ in range(6)]
        first, second = draws[2:4], draws[4:6]
        if min(first) <= -1.0 and min(second) > -1.0:
            return seed, second
    raise AssertionError("no such seed")


def test_an_attempt_off_the_map_is_reported_and_costs_accumulator_but_no_fuel(capfd):
    seed, landing = seed_with_first_attempt_off_the_map()
    scenario = Scenario(base=np.ones((6, 6)), sources=[[0], [0]], positions=[[3.5], [3.5]], seed=seed,
                        params={"dt": 1.0, "flow": 2.5, "gamma": 1.0, "source_fuel": 2})
    sim = scenario.simulator()
    notices(capfd)
    sim.step()
    # 2.5: the miss takes it to 1.5, the landing release to 0.5, and the loop ends with fuel left.
    assert notices(capfd) == [SPAWNED_OUTSIDE]
    assert sim.contamination_position.shape == (2, 2)
    assert sim.contamination_position[:, 1].tolist() == landing
    # The rest of the run against the model: both units of fuel end up released despite the misses.
    model = scenario.model()
    for _ in range(12):
        model.step()
    for _ in range(11):
        sim.step()
    assert np.array_equal(sim.contamination_position, model.position_matrix())
    assert model.events["released"] == 2 and model.source_fuel == 0
    assert [SPAWNED_OUTSIDE] + notices(capfd) == model.notices


def test_a_search_on_a_2_by_2_map_gives_up_at_once(capfd):
    # The search limit is 2 div 3 + 2 div 3 = 0. The particle on the source keeps its cell; each
    # release into the full cell (capacity 1) gives up, and so does every later move into it.
    sim = still_water(2, 2, [[0], [0]], dt=1.0, flow=1.5, gamma=0.0, max_contamination_value=1).simulator()
    notices(capfd)
    sim.step()
    assert notices(capfd) == ["looked for too long"]
    assert sim.density.tolist() == [[2, 0], [0, 0]]
    sim.step()  # two moves into the now over-full cell, then one release (accumulator 2.0)
    assert notices(capfd) == ["looked for too long"] * 3
    assert sim.density.tolist() == [[3, 0], [0, 0]]
    assert (sim.contamination_position == 0.0).all()
