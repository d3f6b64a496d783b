"""The two int32 arguments, base_matrix and _source_points_pos, given as arrays of other types.

Values that fit are converted as NumPy converts them (floats truncated toward zero); an element that
does not fit in a 32-bit integer, or is not a finite number, is refused with an error that names the
argument, before the simulator is touched.
"""

import numpy as np
import pytest

import marlinth

X_SIZE, Y_SIZE = 6, 5


def water():
    return np.ones((X_SIZE, Y_SIZE), np.int32)


def simulator(base=None):
    return marlinth.marlinth(water() if base is None else base, _number_of_sources=2, _random_seed=3)


@pytest.mark.parametrize(
    "value, dtype",
    [
        (2**32 + 1, np.int64),  # would wrap to 1, water
        (2**31, np.int64),
        (-(2**31) - 1, np.int64),
        (2**31, np.uint32),
        (2**63, np.uint64),
        (np.nan, np.float64),
        (np.inf, np.float64),
        (-np.inf, np.float32),
        (2**31, np.float64),
        (-(2**31) - 1.0, np.float64),
        (1e300, np.float64),
    ],
)
def test_values_that_do_not_fit_are_refused(capfd, value, dtype):
    base = water().astype(dtype)
    base[2, 3] = value
    with pytest.raises(ValueError, match=r"^base_matrix: the element at \[2, 3\] \(.+\) does not fit in int32$"):
        simulator(base)

    sim = simulator()
    sim.reset(4)
    before = {name: np.array(getattr(sim, name)) for name in ("source_points", "contamination_position", "density")}
    sources = np.array([[1, 2], [3, 4]], dtype=dtype)
    sources[1, 0] = value
    with pytest.raises(ValueError, match=r"^_source_points_pos: the element at \[1, 0\] \(.+\) does not fit in int32$"):
        sim.reset(-1, sources)
    # Nothing reached the simulator: no notice, the scenario unchanged.
    assert capfd.readouterr().out == ""
    for name, array in before.items():
        np.testing.assert_array_equal(getattr(sim, name), array)


def test_the_message_shows_the_value():
    base = water().astype(np.float64)
    base[0, 1] = np.nan
    with pytest.raises(ValueError, match=r"^base_matrix: the element at \[0, 1\] \(nan\) does not fit in int32$"):
        simulator(base)
    one_dimensional = np.array([1, 2**40, 1], np.int64)
    with pytest.raises(ValueError, match=r"^base_matrix: the element at \[1\] \(1099511627776\) does not fit in int32$"):
        simulator(one_dimensional)


@pytest.mark.parametrize(
    "given, expected",
    [
        # integral floats, and floats truncated toward zero as NumPy truncates them
        ([[1.0, 2.0], [1.9, 1.5]], [[1, 2], [1, 1]]),
        ([[-0.9, 2147483647.9], [-2147483648.9, 1.0]], [[0, 2147483647], [-2147483648, 1]]),
        (np.array([[2**31 - 1, -(2**31)], [0, 1]], np.int64), [[2**31 - 1, -(2**31)], [0, 1]]),
        (np.array([[2**31 - 1, 0], [1, 1]], np.uint64), [[2**31 - 1, 0], [1, 1]]),
        (np.array([[2**31, 1], [1, 1]], np.float32).astype(np.float64) - 1, [[2**31 - 1, 0], [0, 0]]),
        (np.array([[True, False], [False, True]]), [[1, 0], [0, 1]]),
    ],
)
def test_values_that_fit_are_converted_as_numpy_converts_them(water_mask, given, expected):
    given, expected = np.array(given), np.array(expected)
    np.testing.assert_array_equal(given.astype(np.int32), expected)
    sim = marlinth.marlinth(given, _number_of_sources=0, _random_seed=3)
    np.testing.assert_array_equal(water_mask(sim), expected == 1)


@pytest.mark.parametrize(
    "sources, expected",
    [
        ([[1.0, 4.9], [0.5, 3.99]], [[1, 4], [0, 3]]),
        (np.array([[1, 4], [0, 3]], np.int64), [[1, 4], [0, 3]]),
        (np.array([[1, 4], [0, 3]], np.uint8), [[1, 4], [0, 3]]),
    ],
)
def test_sources_that_fit_are_converted_as_numpy_converts_them(sources, expected):
    sim = simulator()
    sim.reset(1, sources)
    np.testing.assert_array_equal(sim.source_points, expected)


def test_a_float_map_that_fits_is_the_int32_map():
    base = np.array([[1.0, 0.0, 2.0], [1.0, 1.0, -1.0], [0.0, 1.0, 1.0]])
    a, b = simulator(base), simulator(base.astype(np.int32))
    for sim in (a, b):
        sim.reset(7)
        for _ in range(5):
            sim.step()
    np.testing.assert_array_equal(a.contamination_position, b.contamination_position)
    np.testing.assert_array_equal(a.density, b.density)
