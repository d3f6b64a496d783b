"""Counts over the cell capacity, plain or smoothed, against the rules and the reference model."""

import numpy as np
import pytest

import marlinth
from reference_model import normalized_density, smoothing_kernel


def particles_for(counts):
    """Particles in the middle of their cells, as many per cell as `counts` says."""
    xs, ys = np.nonzero(counts)
    repeats = counts[xs, ys]
    return np.vstack([np.repeat(xs, repeats), np.repeat(ys, repeats)]).astype(np.float64) + 0.5


def simulator_with_counts(base, counts, capacity=5):
    """A simulator whose `density` equals `counts`: a reset counts given particles on any cell."""
    base = np.asarray(base, dtype=np.int32)
    sim = marlinth.marlinth(base, _number_of_sources=0, _max_contamination_value=capacity, _random_seed=1)
    particles = particles_for(np.asarray(counts))
    if particles.shape[1] == 0:
        particles = np.zeros((2, 0))
    sim.reset(1, _contamination_position=particles)
    assert np.array_equal(sim.density, counts)
    return sim


def same_bits(actual, expected):
    return actual.shape == expected.shape and np.array_equal(actual.view(np.uint64), expected.view(np.uint64))


def test_plain_value_is_the_count_over_the_capacity_on_water_only():
    base = np.ones((4, 5), dtype=np.int32)
    base[2, 3] = 0
    base[0, 4] = 2
    counts = np.zeros((4, 5), dtype=np.int32)
    counts[1, 1] = 3
    counts[2, 3] = 2  # particles on land and on a cell of value 2 count, but show nothing
    counts[0, 4] = 4
    counts[3, 0] = 7  # over capacity: not clamped
    plain = simulator_with_counts(base, counts).get_normalized_density(False)
    expected = np.zeros((4, 5))
    expected[1, 1] = 3 / 5
    expected[3, 0] = 7 / 5
    assert same_bits(plain, expected)
    assert plain[1, 1] == 0.6


@pytest.mark.parametrize("shape", [(7, 9), (12, 6), (9, 14), (6, 5), (5, 8)])
@pytest.mark.parametrize("capacity", [5, 3])
def test_random_maps_match_the_model_exactly(shape, capacity):
    rng = np.random.default_rng(shape[0] * 100 + shape[1] + capacity)
    base = rng.choice([1, 1, 1, 1, 0, 0, 2, -1], size=shape).astype(np.int32)
    counts = rng.integers(0, 8, size=shape).astype(np.int32)
    sim = simulator_with_counts(base, counts, capacity)
    for gaussian in (False, True):
        expected = normalized_density(base, counts, capacity, gaussian)
        assert same_bits(sim.get_normalized_density(gaussian), expected), f"gaussian={gaussian}"


def test_smoothing_a_full_uniform_map_gives_one():
    base = np.ones((12, 12), dtype=np.int32)
    counts = np.full((12, 12), 5, dtype=np.int32)
    smoothed = simulator_with_counts(base, counts).get_normalized_density(True)
    # (5, 5) and all its neighbours lie inside the window: every weight counts, w = kernel_sum.
    assert smoothed[5, 5] == pytest.approx(1.0, rel=1e-15, abs=0)
    kernel, kernel_sum = smoothing_kernel()
    s = 0.0
    for a in range(5):
        for b in range(5):
            s = (5.0 * kernel[a][b]) / 5.0 + s
    assert smoothed[5, 5] == s / kernel_sum
    assert same_bits(smoothed, normalized_density(base, counts, 5, True))


X_SIZE, Y_SIZE = 11, 12


@pytest.mark.parametrize(
    "cell, counts_itself",
    [
        ((0, 5), False),
        ((1, 5), False),
        ((2, 5), True),
        ((X_SIZE - 3, 5), True),
        ((X_SIZE - 2, 5), False),  # two lines cut at the high end of x
        ((X_SIZE - 1, 5), False),
        ((5, 0), False),
        ((5, 1), False),
        ((5, 2), True),
        ((5, Y_SIZE - 2), True),  # but only one line at the high end of y
        ((5, Y_SIZE - 1), False),
    ],
)
def test_smoothing_window_decides_whether_a_cell_counts_itself(cell, counts_itself):
    # The only particles sit in `cell`: its smoothed value is non-zero exactly when it counts itself.
    base = np.ones((X_SIZE, Y_SIZE), dtype=np.int32)
    counts = np.zeros((X_SIZE, Y_SIZE), dtype=np.int32)
    counts[cell] = 4
    smoothed = simulator_with_counts(base, counts).get_normalized_density(True)
    assert (smoothed[cell] > 0.0) == counts_itself
    assert same_bits(smoothed, normalized_density(base, counts, 5, True))


@pytest.mark.parametrize("value, counts", [(2, True), (-1, True), (7, True), (0, False)])
def test_any_non_zero_neighbour_counts(value, counts):
    # Cell (5, 5) is water and empty; its neighbour (6, 5) holds particles and has `value`.
    base = np.ones((11, 11), dtype=np.int32)
    base[6, 5] = value
    density = np.zeros((11, 11), dtype=np.int32)
    density[6, 5] = 3
    density[4, 5] = 1
    smoothed = simulator_with_counts(base, density).get_normalized_density(True)
    expected = normalized_density(base, density, 5, True)
    assert same_bits(smoothed, expected)
    kernel, kernel_sum = smoothing_kernel()
    # Offsets -1 and +1 along x: kernel rows 1 and 3, column 2.
    share = (1 * kernel[1][2] + (3 * kernel[3][2] if counts else 0.0)) / 5
    weights = kernel_sum - (0.0 if counts else kernel[3][2])
    assert smoothed[5, 5] == pytest.approx(share / weights, rel=1e-14)
    assert smoothed[6, 5] == 0.0  # not water: no value of its own


@pytest.mark.parametrize("shape", [(4, 10), (10, 3), (3, 3), (2, 2), (4, 4)])
def test_small_maps_smooth_to_zero_without_nan(shape):
    # x_size 4 or less, or y_size 3 or less: no neighbour can count, and 0 / remainder is not NaN.
    base = np.ones(shape, dtype=np.int32)
    counts = np.full(shape, 2, dtype=np.int32)
    sim = simulator_with_counts(base, counts)
    smoothed = sim.get_normalized_density(True)
    assert smoothed.shape == shape
    assert not np.isnan(smoothed).any()
    assert same_bits(smoothed, np.zeros(shape))
    assert same_bits(sim.get_normalized_density(False), np.full(shape, 0.4))


def test_a_cell_whose_neighbours_are_all_land_is_zero_not_nan():
    # Water at (4, 4) inside the window, everything around it within two cells of value 0: only the
    # cell itself counts; a water cell at x = 1 next to it counts nothing at all.
    base = np.zeros((9, 9), dtype=np.int32)
    base[4, 4] = 1
    base[1, 4] = 1
    counts = np.zeros((9, 9), dtype=np.int32)
    counts[1, 4] = 3
    smoothed = simulator_with_counts(base, counts).get_normalized_density(True)
    assert smoothed[1, 4] == 0.0 and smoothed[4, 4] == 0.0
    assert not np.isnan(smoothed).any()
    counts[4, 4] = 2
    smoothed = simulator_with_counts(base, counts).get_normalized_density(True)
    assert smoothed[4, 4] == pytest.approx(0.4, rel=1e-15)
    assert same_bits(smoothed, normalized_density(base, counts, 5, True))


def test_a_negative_count_gives_a_negative_value():
    # A failing reset leaves new particles with the old counts; the particle at (4.5, 4.5) then
    # leaves the map and takes its cell's count to -1.
    base = np.ones((9, 9), dtype=np.int32)
    sim = marlinth.marlinth(base, _dt=1.0, _kw=0.5, _gamma=0.0, _number_of_sources=0, _random_seed=2)
    zeros = np.zeros((9, 9))
    sim.reset(2, np.zeros((2, 0), np.int32), zeros, zeros, np.zeros(2), np.array([[1.5], [1.5]]))
    with pytest.raises(RuntimeError):
        sim.reset(-1, np.zeros((2, 0), np.int32), zeros, np.zeros((9, 8)), np.array([-40.0, 0.0]),
                  np.array([[4.5], [4.5]]))
    sim.step()
    counts = sim.density.copy()
    assert counts[4, 4] == -1 and counts[1, 1] == 1
    plain = sim.get_normalized_density(False)
    smoothed = sim.get_normalized_density(True)
    assert plain[4, 4] == -0.2 and plain[1, 1] == 0.2
    assert smoothed[4, 4] < 0.0
    assert same_bits(smoothed, normalized_density(base, counts, 5, True))


def test_before_any_reset_the_result_is_zeros_of_the_maps_shape():
    sim = marlinth.marlinth(np.ones((6, 8), dtype=np.int32), _random_seed=1)
    for gaussian in (False, True):
        assert same_bits(sim.get_normalized_density(gaussian), np.zeros((6, 8)))


def test_reading_changes_nothing():
    rng = np.random.default_rng(5)
    base = rng.choice([1, 1, 0], size=(8, 10)).astype(np.int32)
    counts = rng.integers(0, 6, size=(8, 10)).astype(np.int32)
    sim = simulator_with_counts(base, counts)
    first = sim.get_normalized_density()
    second = sim.get_normalized_density()
    assert first is not second and same_bits(first, second)
    assert np.array_equal(sim.density, counts)


@pytest.mark.parametrize("shape", [(0, 5), (3, 0), (0, 0)])
def test_an_empty_map_gives_an_empty_result_of_its_shape(shape):
    sim = marlinth.marlinth(np.zeros(shape, dtype=np.int32), _number_of_sources=0, _random_seed=1)
    sim.reset(1)
    for gaussian in (False, True):
        result = sim.get_normalized_density(gaussian)
        assert result.shape == shape and result.dtype == np.float64


def test_a_map_without_water_gives_zeros_even_with_particles():
    base = np.array([[0, 2, 0, 0, 0, 0], [2, 0, -1, 0, 0, 0], [0, 0, 0, 0, 0, 0], [0, 0, 0, 0, 0, 0],
                     [0, 0, 0, 0, 7, 0], [0, 0, 0, 0, 0, 0]], dtype=np.int32)
    counts = np.full(base.shape, 3, dtype=np.int32)
    sim = simulator_with_counts(base, counts)
    for gaussian in (False, True):
        assert same_bits(sim.get_normalized_density(gaussian), np.zeros(base.shape))
