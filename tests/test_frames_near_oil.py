"""The normalized densities worked out near the oil give the module's whole-map results bit for bit."""

import numpy as np
import pytest

import marlinth
from marlinth_tools.frames import NormalizedDensity, smoothing_kernel, smoothing_window


def simulator_with_particles(grid, particles, capacity):
    sim = marlinth.marlinth(grid, 1.0, 1.0, 1.0, 1.0, 50.0, 0, capacity, 0, 1, False)
    sim.reset(_seed=-1, _source_points_pos=np.empty((0, 0), np.int32), _v=np.zeros(grid.shape[::-1]),
              _u=np.zeros(grid.shape[::-1]), _wind_speed=np.zeros(2), _contamination_position=particles)
    return sim


def occupied_cells(sim):
    """The cells of the particles, flat and ascending, as the run finds them."""
    positions = np.asarray(sim.contamination_position)
    y_size = sim.density.shape[1]
    return np.unique(np.trunc(positions[0]).astype(np.int64) * y_size + np.trunc(positions[1]).astype(np.int64))


def dense(shape, cells, values):
    frame = np.zeros(shape[0] * shape[1])
    frame[cells] = values
    return frame.reshape(shape)


def same_bits(a, b):
    return a.shape == b.shape and a.dtype == b.dtype and np.array_equal(a.view(np.uint64), b.view(np.uint64))


def random_case(shape, capacity, seed):
    """A map of water, land (0) and other values that count as neighbours (2, -1), with particles spread
    over every kind of cell and the outer band, and one cell holding more than the module tabulates."""
    rng = np.random.default_rng(seed)
    grid = rng.choice(np.array([1, 1, 1, 1, 1, 0, 2, -1], np.int32), size=shape)
    count = max(3, shape[0] * shape[1] // 3)
    particles = rng.random((2, count)) * np.array([[shape[0]], [shape[1]]])
    heavy = np.full((2, 70), [[shape[0] // 2 + 0.5], [shape[1] // 2 + 0.5]])
    return grid, np.hstack([particles, heavy]), capacity


CASES = [((3, 3), 5), ((4, 5), 1), ((5, 4), 5), ((5, 5), 3), ((6, 7), 5), ((9, 12), 2), ((40, 31), 5),
         ((70, 129), 7)]


@pytest.mark.parametrize("shape, capacity", CASES, ids=[f"{s[0]}x{s[1]}-m{c}" for s, c in CASES])
def test_near_the_oil_gives_the_module_whole_map_results(shape, capacity):
    grid, particles, capacity = random_case(shape, capacity, seed=shape[0] * 1000 + shape[1])
    sim = simulator_with_particles(grid, particles, capacity)
    densities = NormalizedDensity(grid, capacity)
    counts = np.asarray(sim.density)
    occupied = occupied_cells(sim)
    smoothed, plain = sim.get_normalized_density(True), sim.get_normalized_density(False)
    for gaussian, expected in ((True, smoothed), (False, plain)):
        whole = densities.whole(counts, occupied, gaussian)
        assert same_bits(whole, expected) and whole.flags.f_contiguous == expected.flags.f_contiguous
    # What the pictures draw: smoothed where a cell's own oil counts, plain in the map's outer band.
    shown = np.where(smoothing_window(*shape), smoothed, plain)
    assert same_bits(dense(shape, *densities.shown(counts, occupied, plain=False)), shown)
    assert same_bits(dense(shape, *densities.shown(counts, occupied, plain=True)), plain)


def test_cells_without_particles_among_the_occupied_ones_change_nothing():
    grid, particles, capacity = random_case((30, 26), 5, seed=3)
    sim = simulator_with_particles(grid, particles, capacity)
    densities = NormalizedDensity(grid, capacity)
    counts = np.asarray(sim.density)
    every_cell = np.arange(grid.size)
    assert same_bits(densities.whole(counts, every_cell, True), sim.get_normalized_density(True))
    cells, values = densities.shown(counts, every_cell, plain=False)
    assert np.all(np.diff(cells) > 0)  # ascending, each cell once


@pytest.mark.parametrize("corners", [False, True], ids=["one-spill", "spills-in-far-corners"])
def test_a_large_map_with_oil_far_apart_gives_the_module_results(corners):
    # Oil in two far corners: the cells near it are found cell by cell rather than in the box around it.
    shape = (600, 500)
    grid = np.ones(shape, np.int32)
    grid[300:320, :] = 0
    rng = np.random.default_rng(11)
    spill = rng.normal(size=(2, 400)) * 3 + np.array([[12.0], [15.0]])
    far = rng.normal(size=(2, 400)) * 3 + np.array([[585.0], [480.0]])
    particles = np.clip(np.hstack([spill, far]) if corners else spill, 0, 499)
    sim = simulator_with_particles(grid, particles, 5)
    densities = NormalizedDensity(grid, 5)
    occupied = occupied_cells(sim)
    for gaussian in (True, False):
        assert same_bits(densities.whole(np.asarray(sim.density), occupied, gaussian),
                         sim.get_normalized_density(gaussian))


def test_the_kernel_is_a_gaussian_of_unit_spread_whose_weights_sum_below_one():
    kernel, total = smoothing_kernel()
    assert kernel[2, 2] == 1 / (2 * np.pi)
    assert np.array_equal(kernel, kernel.T) and np.array_equal(kernel, kernel[::-1]) and total < 1
    assert kernel[0, 0] == pytest.approx(np.exp(-4) / (2 * np.pi), rel=1e-15)


@pytest.mark.parametrize("capacity", [0, -3])
def test_a_capacity_below_one_is_left_to_the_module(capacity):
    # Every water cell has a value of its own then (NaN, -0.0): nothing is worked out near the oil.
    assert not NormalizedDensity(np.ones((6, 6), np.int32), capacity).exact_near_oil
    assert NormalizedDensity(np.ones((6, 6), np.int32), 1).exact_near_oil
