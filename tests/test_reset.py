"""Scenario reset: what a reset generates or keeps, which draws it makes, and the particle recount.

Generated members are predicted with the model engine (mt19937_model) and the generators of
reset_model; the draws a reset consumed are seen through the wind that the following reset draws.
"""

import numpy as np
import pytest

import marlinth
from mt19937_model import Engine
from reset_model import (
    default_reset,
    draw_sources,
    draw_wind,
    next_wind,
    sinusoidal_currents,
    triangular_currents,
    visitable_cells,
)

# x_size 6, y_size 9, with land of several values, so that shapes and the order of water cells matter.
BASE = np.ones((6, 9), dtype=np.int32)
BASE[0, 0:4] = 0
BASE[2:4, 6] = 2
BASE[5, 8] = 0
BASE[4, 1] = -3
X_SIZE, Y_SIZE = BASE.shape


def scenario(sim):
    """Copies of every member a reset lays out."""
    names = ("source_points", "wind_speed", "contamination_position", "u", "v", "density")
    return {name: np.array(getattr(sim, name)) for name in names}


def assert_same_scenario(actual, expected):
    assert actual.keys() == expected.keys()
    for name in actual:
        np.testing.assert_array_equal(actual[name], expected[name], err_msg=name)


def counts(positions, x_size=X_SIZE, y_size=Y_SIZE):
    """Particles per cell, counting each particle in the cell of its truncated coordinates."""
    density = np.zeros((x_size, y_size), dtype=np.int32)
    for x, y in np.asarray(positions).T:
        density[int(x), int(y)] += 1
    return density


def assert_currents(actual, expected):
    # The fields are products of sines and cosines. The core takes them from the C library and the model
    # from NumPy, whose vectorised versions may differ in the last bit, so a few units in the last place
    # are allowed; a wrong shift, period or operation order moves values by far more.
    np.testing.assert_allclose(actual, expected, rtol=1e-15, atol=1e-15)


def test_default_reset_lays_out_what_the_seed_gives():
    sim = marlinth.marlinth(BASE, _random_seed=21)  # three sources by default
    sim.reset()
    expected = default_reset(Engine(21), BASE, 3)

    np.testing.assert_array_equal(sim.source_points, expected["source_points"])
    np.testing.assert_array_equal(sim.wind_speed, expected["wind_speed"])
    assert sim.u.shape == sim.v.shape == (Y_SIZE, X_SIZE)
    assert_currents(sim.u, expected["u"])
    assert_currents(sim.v, expected["v"])
    # One particle exactly on each source cell, in source order, and the counts of those particles.
    assert sim.contamination_position.dtype == np.float64
    np.testing.assert_array_equal(sim.contamination_position, expected["source_points"].astype(np.float64))
    np.testing.assert_array_equal(sim.density, counts(expected["source_points"]))
    assert sim.density.sum() == 3

    water = {tuple(cell) for cell in visitable_cells(BASE)}
    assert all(tuple(point) in water for point in sim.source_points.T)
    assert np.all((-1.0 <= sim.wind_speed) & (sim.wind_speed < 1.0))
    assert np.all(np.abs(sim.u) <= 1.0) and np.all(np.abs(sim.v) <= 1.0)
    sim.step()  # the simulator is initiated


def test_a_seed_reproduces_the_scenario():
    first = marlinth.marlinth(BASE, _random_seed=1)
    first.reset(_seed=7)
    second = marlinth.marlinth(BASE, _random_seed=2)
    second.reset(_seed=7)
    assert_same_scenario(scenario(second), scenario(first))
    # Construction draws nothing: a simulator built with seed 7 gives the same scenario on its first
    # reset without a seed.
    built_with_seed = marlinth.marlinth(BASE, _random_seed=7)
    built_with_seed.reset()
    assert_same_scenario(scenario(built_with_seed), scenario(first))
    # Reseeding puts the engine back, whatever it drew before.
    for _ in range(3):
        first.step()
    first.reset()
    first.reset(_seed=7)
    assert_same_scenario(scenario(first), scenario(second))


def test_resets_without_a_seed_go_on_drawing():
    sim = marlinth.marlinth(BASE, _random_seed=5)
    sim.reset()
    first = scenario(sim)
    sim.reset()
    second = scenario(sim)
    model = Engine(5)
    default_reset(model, BASE, 3)
    expected = default_reset(model, BASE, 3)
    np.testing.assert_array_equal(second["source_points"], expected["source_points"])
    np.testing.assert_array_equal(second["wind_speed"], expected["wind_speed"])
    assert not np.array_equal(first["wind_speed"], second["wind_speed"])


def test_a_reset_with_seed_minus_one_on_an_unseeded_simulator_is_not_repeated(capfd):
    scenarios = []
    for _ in range(2):
        sim = marlinth.marlinth(BASE)
        sim.reset()
        scenarios.append(scenario(sim))
    assert capfd.readouterr().out == "no seed specified (-1), using random seed\n" * 2
    assert not np.array_equal(scenarios[0]["wind_speed"], scenarios[1]["wind_speed"])


GIVEN_SOURCES = np.array([[1, 3, 4], [1, 8, 7]], dtype=np.int32)  # water cells (1, 1), (3, 8), (4, 7)
GIVEN_WIND = np.array([0.25, -0.75])
GIVEN_U = np.arange(Y_SIZE * X_SIZE, dtype=np.float64).reshape(Y_SIZE, X_SIZE) / 100.0
GIVEN_V = -GIVEN_U


@pytest.mark.parametrize("triangular", [False, True])
@pytest.mark.parametrize(
    "given",
    [(), ("sources",), ("wind",), ("currents",), ("sources", "wind"), ("wind", "currents"),
     ("sources", "currents"), ("sources", "wind", "currents")],
    ids=lambda given: "+".join(given) or "nothing",
)
def test_draws_are_made_for_the_empty_inputs_only_and_in_order(given, triangular):
    seed = 404
    sim = marlinth.marlinth(BASE, _random_seed=99, _triangular=triangular)
    arguments = {"_seed": seed}
    if "sources" in given:
        arguments["_source_points_pos"] = GIVEN_SOURCES
    if "wind" in given:
        arguments["_wind_speed"] = GIVEN_WIND
    if "currents" in given:
        arguments["_u"], arguments["_v"] = GIVEN_U, GIVEN_V
    sim.reset(**arguments)

    model = Engine(seed)
    sources = GIVEN_SOURCES if "sources" in given else draw_sources(model, visitable_cells(BASE), 3)
    wind = GIVEN_WIND if "wind" in given else draw_wind(model)
    if "currents" in given:
        u, v = GIVEN_U, GIVEN_V
    elif triangular:
        u, v = triangular_currents(model, X_SIZE, Y_SIZE, sources[:, 0])
    else:
        u, v = sinusoidal_currents(model, X_SIZE, Y_SIZE)

    np.testing.assert_array_equal(sim.source_points, sources)
    np.testing.assert_array_equal(sim.wind_speed, wind)
    assert_currents(sim.u, u)
    assert_currents(sim.v, v)
    # The next draws of the simulator are the model's next ones: this reset drew exactly what it should.
    np.testing.assert_array_equal(next_wind(sim, GIVEN_SOURCES), draw_wind(model))


def test_a_reset_with_every_input_given_draws_nothing():
    sim = marlinth.marlinth(BASE, _random_seed=8)
    sim.reset(_seed=31, _source_points_pos=GIVEN_SOURCES, _wind_speed=GIVEN_WIND, _u=GIVEN_U, _v=GIVEN_V,
              _contamination_position=np.array([[2.5], [4.5]]))
    # The engine is where a fresh one seeded with 31 is.
    np.testing.assert_array_equal(next_wind(sim, GIVEN_SOURCES), draw_wind(Engine(31)))


@pytest.mark.parametrize(
    "empty",
    [
        {"_source_points_pos": np.empty((0, 3), dtype=np.int32)},
        {"_source_points_pos": np.empty((2, 0), dtype=np.int32)},
        {"_wind_speed": np.empty(0)},
        {"_u": np.empty((0, 5)), "_v": np.empty((Y_SIZE, 0))},
        {"_contamination_position": np.empty((2, 0))},
    ],
    ids=["sources 0x3", "sources 2x0", "wind 0", "currents 0x5 and 9x0", "particles 2x0"],
)
def test_inputs_without_elements_count_as_empty(empty):
    sim = marlinth.marlinth(BASE, _random_seed=3)
    sim.reset(_seed=12, **empty)
    reference = marlinth.marlinth(BASE, _random_seed=3)
    reference.reset(_seed=12)
    assert_same_scenario(scenario(sim), scenario(reference))


def test_given_particles_are_kept_and_counted_where_they_lie():
    sim = marlinth.marlinth(BASE, _number_of_sources=1, _random_seed=4)
    sim.reset(_contamination_position=np.array([[3.0, 3.0], [3.5, 3.5]]))  # an earlier scenario
    particles = np.array(
        [
            [1.2, 1.9, 0.5, -0.5, 5.99, 2.0],
            [3.7, 3.1, 1.5, 0.25, 8.5, 6.0],
        ]
    )
    sim.reset(_contamination_position=particles)
    np.testing.assert_array_equal(sim.contamination_position, particles)
    expected = np.zeros((X_SIZE, Y_SIZE), dtype=np.int32)
    expected[1, 3] = 2  # two particles in one cell
    expected[0, 1] = 1  # on land (value 0): counted all the same
    expected[0, 0] = 1  # -0.5 truncates to 0
    expected[5, 8] = 1  # land again
    expected[2, 6] = 1  # land of value 2
    np.testing.assert_array_equal(sim.density, expected)  # the earlier scenario's count is gone


def test_sources_sharing_a_cell_count_twice():
    sim = marlinth.marlinth(BASE, _random_seed=4)
    sources = np.array([[2, 2, 4], [5, 5, 0]], dtype=np.int32)
    sim.reset(_source_points_pos=sources)
    np.testing.assert_array_equal(sim.contamination_position, sources.astype(np.float64))
    assert sim.density[2, 5] == 2 and sim.density[4, 0] == 1 and sim.density.sum() == 3


def test_one_dimensional_arrays_give_one_source_and_one_particle():
    sim = marlinth.marlinth(BASE, _number_of_sources=1, _random_seed=4)
    sim.reset(_source_points_pos=np.array([2, 3], dtype=np.int32))
    np.testing.assert_array_equal(sim.source_points, [[2], [3]])
    np.testing.assert_array_equal(sim.contamination_position, [[2.0], [3.0]])
    sim.reset(_contamination_position=np.array([4.75, 8.25]))
    np.testing.assert_array_equal(sim.contamination_position, [[4.75], [8.25]])
    assert sim.density[4, 8] == 1 and sim.density.sum() == 1


def test_without_sources_nothing_is_placed():
    sim = marlinth.marlinth(BASE, _number_of_sources=0, _random_seed=6)
    sim.reset()
    assert sim.source_points.shape == (2, 0)
    assert sim.contamination_position.shape == (2, 0)
    np.testing.assert_array_equal(sim.density, np.zeros((X_SIZE, Y_SIZE), dtype=np.int32))
    # No source draws: the wind and currents come first from the seed.
    model = Engine(6)
    np.testing.assert_array_equal(sim.wind_speed, draw_wind(model))
    assert_currents(sim.u, sinusoidal_currents(model, X_SIZE, Y_SIZE)[0])


def test_a_reset_does_not_restore_the_fuel():
    base = np.ones((5, 5), dtype=np.int32)
    sim = marlinth.marlinth(base, _gamma=0.0, _number_of_sources=1, _source_fuel=3, _random_seed=2)
    still = {"_source_points_pos": np.array([[2], [2]], dtype=np.int32), "_wind_speed": np.zeros(2),
             "_u": np.zeros((5, 5)), "_v": np.zeros((5, 5))}
    sim.reset(**still)
    sim.step()  # the one particle stays; the source releases its whole fuel of 3 onto its cell
    assert sim.contamination_position.shape == (2, 4)
    sim.reset(**still)
    assert sim.contamination_position.shape == (2, 1)
    sim.step()
    assert sim.contamination_position.shape == (2, 1)  # nothing left to release
