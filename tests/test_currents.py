"""The current fields of a reset: the sinusoidal pattern, the triangular field and supplied fields.

Generated fields have y_size rows and x_size columns, element (y, x) being the current of cell
(x, y); v acts along x and u along y. Expected fields come from reset_model with the model engine.
"""

import numpy as np
import pytest

import marlinth
from mt19937_model import Engine
from reset_model import draw_wind, next_wind, sinusoidal_currents, triangular_currents

NO_SOURCES = np.empty((0, 0), dtype=np.int32)
STILL_WIND = np.zeros(2)


def assert_currents(actual, expected):
    # The fields are products of sines and cosines (or powers). The core takes them from the C library
    # and the model from NumPy or Python, whose implementations may differ in the last bit, so a few
    # units in the last place are allowed; a wrong shift, period or operation order moves them by far more.
    np.testing.assert_allclose(actual, expected, rtol=1e-15, atol=1e-15)


# --- sinusoidal pattern -------------------------------------------------------------------------


@pytest.mark.parametrize(
    "shape",
    [(10, 10), (7, 12), (12, 7), (2, 5), (5, 2), (1, 6), (6, 1), (1, 1), (0, 5), (5, 0), (0, 0)],
    ids=lambda shape: f"{shape[0]}x{shape[1]}",
)
@pytest.mark.parametrize("seed", [3, 77])
def test_sinusoidal_currents_follow_the_drawn_shifts_and_periods(shape, seed):
    # Shapes other than square tell the shift a (drawn over y, subtracted from x) from b; an extent of 2
    # has the index values 0, 2 and an extent of 1 the single value 1. An extent of 0 makes the bounds of
    # its shift 0 and -1, which the integer draw takes as the full 32-bit range: still one word.
    x_size, y_size = shape
    base = np.ones(shape, dtype=np.int32)
    sim = marlinth.marlinth(base, _number_of_sources=0, _random_seed=1)
    sim.reset(_seed=seed, _wind_speed=STILL_WIND)
    model = Engine(seed)
    u, v = sinusoidal_currents(model, x_size, y_size)
    assert sim.u.shape == sim.v.shape == (y_size, x_size)
    assert_currents(sim.u, u)
    assert_currents(sim.v, v)
    assert np.all(np.abs(sim.u) <= 1.0) and np.all(np.abs(sim.v) <= 1.0)
    # Two uniform_ints and four uniform_reals, nothing more.
    np.testing.assert_array_equal(next_wind(sim, NO_SOURCES), draw_wind(model))


def test_sinusoidal_currents_vary_with_the_seed():
    base = np.ones((30, 30), dtype=np.int32)
    fields = []
    for seed in (1, 2):
        sim = marlinth.marlinth(base, _number_of_sources=0, _random_seed=seed)
        sim.reset()
        fields.append(np.array(sim.u))
    assert not np.allclose(fields[0], fields[1])


# --- triangular field ---------------------------------------------------------------------------


def triangular_simulator(base, sources, seed):
    sim = marlinth.marlinth(base, _number_of_sources=sources.shape[1], _random_seed=1, _triangular=True)
    sim.reset(_seed=seed, _source_points_pos=sources, _wind_speed=STILL_WIND)
    return sim


@pytest.mark.parametrize("seed", [0, 1, 2, 3, 4, 5])
def test_triangular_field_around_a_source_at_3_4_on_10_by_10(seed):
    base = np.ones((10, 10), dtype=np.int32)
    sim = triangular_simulator(base, np.array([[3], [4]], dtype=np.int32), seed)
    u, v = np.array(sim.u), np.array(sim.v)

    away = 2.0**-0.2  # 2 / 2^1.2: two cells from the source
    assert v[4, 5] == pytest.approx(away, rel=1e-15) and u[4, 5] == 0.0  # along x: v
    assert u[6, 5] == pytest.approx(away, rel=1e-15) and v[6, 5] == 0.0  # a tie goes to u
    assert u[2, 3] == pytest.approx(-away, rel=1e-15) and v[2, 3] == 0.0
    assert v[4, 1] == pytest.approx(-(2.0**-0.2), rel=1e-15)
    assert v[4, 4] == 1.0 and u[5, 3] == 1.0 and u[3, 2] == -1.0  # distance 1: magnitude 1
    for field in (u, v):
        assert not field[0].any() and not field[9].any() and not field[:, 0].any() and not field[:, 9].any()

    # The source cell takes two uniform_ints from -1 to 1, u first; they are the only draws.
    model = Engine(seed)
    assert (u[4, 3], v[4, 3]) == (model.uniform_int(-1, 1), model.uniform_int(-1, 1))
    np.testing.assert_array_equal(next_wind(sim, [[3], [4]]), draw_wind(model))
    expected_u, expected_v = triangular_currents(Engine(seed), 10, 10, (3, 4))
    assert_currents(u, expected_u)
    assert_currents(v, expected_v)


def test_triangular_draws_cover_every_value_at_the_source_cell():
    # Across seeds, the source cell's draws take each of -1, 0 and 1 (and the model agrees each time).
    base = np.ones((10, 10), dtype=np.int32)
    seen = set()
    for seed in range(12):
        sim = triangular_simulator(base, np.array([[3], [4]], dtype=np.int32), seed)
        seen.add(sim.u[4, 3])
        seen.add(sim.v[4, 3])
    assert seen == {-1.0, 0.0, 1.0}


@pytest.mark.parametrize("source", [(0, 4), (9, 4), (4, 0), (4, 9), (0, 0), (9, 9)])
def test_triangular_field_with_the_source_on_the_border_draws_nothing(source):
    base = np.ones((10, 10), dtype=np.int32)
    sim = triangular_simulator(base, np.array(source, dtype=np.int32).reshape(2, 1), 17)
    expected_u, expected_v = triangular_currents(Engine(0), 10, 10, source)  # the model draws nothing here
    assert_currents(sim.u, expected_u)
    assert_currents(sim.v, expected_v)
    np.testing.assert_array_equal(next_wind(sim, np.array(source).reshape(2, 1)), draw_wind(Engine(17)))


def test_triangular_field_on_3_by_3_has_only_the_source_cell_inside():
    base = np.ones((3, 3), dtype=np.int32)
    for seed in range(6):
        sim = triangular_simulator(base, np.array([[1], [1]], dtype=np.int32), seed)
        model = Engine(seed)
        expected_u = np.zeros((3, 3))
        expected_v = np.zeros((3, 3))
        expected_u[1, 1] = model.uniform_int(-1, 1)
        expected_v[1, 1] = model.uniform_int(-1, 1)
        np.testing.assert_array_equal(sim.u, expected_u)
        np.testing.assert_array_equal(sim.v, expected_v)
        np.testing.assert_array_equal(next_wind(sim, [[1], [1]]), draw_wind(model))


def test_triangular_field_on_a_non_square_map_uses_the_first_drawn_source():
    base = np.ones((6, 11), dtype=np.int32)
    base[:, 0] = 0
    sim = marlinth.marlinth(base, _number_of_sources=2, _random_seed=1, _triangular=True)
    sim.reset(_seed=23, _wind_speed=STILL_WIND)
    model = Engine(23)
    cells = np.array([(x, y) for y in range(11) for x in range(6) if base[x, y] == 1])
    first = cells[model.uniform_int(0, len(cells) - 1)]
    model.uniform_int(0, len(cells) - 1)
    np.testing.assert_array_equal(sim.source_points[:, 0], first)
    expected_u, expected_v = triangular_currents(model, 6, 11, first)
    assert sim.u.shape == (11, 6)
    assert_currents(sim.u, expected_u)
    assert_currents(sim.v, expected_v)
    np.testing.assert_array_equal(next_wind(sim, sim.source_points.copy()), draw_wind(model))


def test_triangular_field_without_sources_is_still_and_draws_nothing():
    base = np.ones((5, 7), dtype=np.int32)
    sim = marlinth.marlinth(base, _number_of_sources=0, _random_seed=1, _triangular=True)
    sim.reset(_seed=8, _wind_speed=STILL_WIND)
    np.testing.assert_array_equal(sim.u, np.zeros((7, 5)))
    np.testing.assert_array_equal(sim.v, np.zeros((7, 5)))
    np.testing.assert_array_equal(next_wind(sim, NO_SOURCES), draw_wind(Engine(8)))


# --- supplied fields ----------------------------------------------------------------------------


def test_supplied_currents_are_stored_as_supplied_in_the_generated_layout():
    # x_size 4, y_size 6: the layout is 6 rows by 4 columns, as the generated fields have it.
    base = np.ones((4, 6), dtype=np.int32)
    sim = marlinth.marlinth(base, _number_of_sources=0, _random_seed=2, _triangular=True)
    u = np.arange(24, dtype=np.float64).reshape(6, 4) + 0.5
    v = -np.arange(24, dtype=np.float64).reshape(6, 4) / 3.0
    sim.reset(_seed=5, _v=v, _u=u, _wind_speed=STILL_WIND)
    np.testing.assert_array_equal(sim.u, u)
    np.testing.assert_array_equal(sim.v, v)
    # By position: the third argument is v, the fourth u.
    sim.reset(5, NO_SOURCES, u, v, STILL_WIND)
    np.testing.assert_array_equal(sim.v, u)
    np.testing.assert_array_equal(sim.u, v)
    # Neither the triangular choice nor anything else drew: the engine is fresh from seed 5.
    np.testing.assert_array_equal(next_wind(sim, NO_SOURCES), draw_wind(Engine(5)))


LAYOUTS = {
    "C order": np.ascontiguousarray,
    "Fortran order": np.asfortranarray,  # the simulator's own layout: copied whole
    "strided view": lambda a: np.repeat(a, 2, axis=1)[:, ::2],
    "reversed rows": lambda a: np.ascontiguousarray(a[::-1])[::-1],
    "Fortran, other dtype": lambda a: np.asfortranarray(a.astype(np.float32)),
}


@pytest.mark.parametrize("layout", LAYOUTS)
# (400, 300): fields of a megabyte or more are copied without the interpreter lock.
@pytest.mark.parametrize("shape", [(6, 4), (1, 5), (5, 1), (400, 300)])
def test_supplied_currents_are_stored_by_value_whatever_their_memory_layout(layout, shape):
    base = np.ones(shape[::-1], dtype=np.int32)
    sim = marlinth.marlinth(base, _number_of_sources=0, _random_seed=2)
    v = (np.arange(shape[0] * shape[1], dtype=np.float64).reshape(shape) - 3.0) / 4.0  # exact in float32 too
    u = -2.0 * v
    sim.reset(_seed=5, _v=LAYOUTS[layout](v), _u=LAYOUTS[layout](u), _wind_speed=STILL_WIND)
    np.testing.assert_array_equal(sim.v, v)
    np.testing.assert_array_equal(sim.u, u)


@pytest.mark.parametrize("shape", [(5, 8), (8, 5)])
def test_generated_currents_round_trip_through_a_reset(shape):
    base = np.ones(shape, dtype=np.int32)
    sim = marlinth.marlinth(base, _number_of_sources=1, _random_seed=4)
    sim.reset()
    u, v = np.array(sim.u), np.array(sim.v)
    sim.reset(_u=sim.u, _v=sim.v)
    np.testing.assert_array_equal(sim.u, u)
    np.testing.assert_array_equal(sim.v, v)


def test_the_step_reads_a_supplied_current_at_row_y_column_x():
    # On a map with x_size 4 and y_size 6, the particle in cell (1, 2) takes v[2, 1] along x and u[2, 1]
    # along y; the transposed elements hold other values, which would send it elsewhere.
    base = np.ones((4, 6), dtype=np.int32)
    sim = marlinth.marlinth(base, _dt=1.0, _kw=0.0, _kc=1.0, _gamma=0.0, _number_of_sources=0, _random_seed=2)
    u = np.zeros((6, 4))
    v = np.zeros((6, 4))
    v[2, 1], u[2, 1] = 1.0, 0.5
    v[1, 2], u[1, 2] = -1.0, 2.0
    sim.reset(_u=u, _v=v, _wind_speed=STILL_WIND, _contamination_position=np.array([[1.5], [2.5]]))
    sim.step()
    np.testing.assert_array_equal(sim.contamination_position, [[2.5], [3.0]])
