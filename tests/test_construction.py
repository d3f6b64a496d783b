"""Building a simulator: its parameters, index grids, random engine, smoothing kernel and initial members."""

import math
import random

import numpy as np
import pytest

import marlinth

SEED_NOTICE = "no seed specified (-1), using random seed\n"


def mt19937_words(seed, count):
    """The first `count` words of MT19937 after the standard integer seeding with the 32-bit seed.

    The state is seeded here by the recurrence of the standard seeding and handed to Python's own
    Mersenne Twister, which then generates and tempers the words.
    """
    state = [seed & 0xFFFFFFFF]
    for k in range(1, 624):
        previous = state[-1]
        state.append((1812433253 * (previous ^ (previous >> 30)) + k) & 0xFFFFFFFF)
    engine = random.Random()
    engine.setstate((3, (*state, 624), None))
    return [engine.getrandbits(32) for _ in range(count)]


def test_the_engine_model_matches_the_standard():
    # The C++ standard fixes the 10000th word of an engine seeded with its default seed 5489.
    assert mt19937_words(5489, 10000)[-1] == 4123659995


def kernel_model():
    """The 5 x 5 smoothing kernel and its sum, accumulated row by row, sigma 1."""
    s = 2.0 * 1.0 * 1.0
    pi = 3.141592653589793
    kernel = [[0.0] * 5 for _ in range(5)]
    total = 0.0
    for i in range(-2, 3):
        for j in range(-2, 3):
            r = math.sqrt(i * i + j * j)
            kernel[i + 2][j + 2] = math.exp(-(r * r) / s) / (pi * s)
            total += kernel[i + 2][j + 2]
    return kernel, total


def run(sim, steps=4):
    """A short seeded run; returns every array the simulator shows."""
    sim.reset()
    for _ in range(steps):
        sim.step()
    return [
        sim.source_points,
        sim.contamination_position,
        sim.density,
        sim.u,
        sim.v,
        sim.wind_speed,
        sim.get_normalized_density(),
    ]


# Index grids: y_size rows and x_size columns; x depends on the column only, y on the row only.
# n integers spaced from 0 to n: (1) for n = 1, (0, 2) for n = 2, 0 .. n - 1 from n = 3 on.
@pytest.mark.parametrize(
    "shape, x, y",
    [
        ((1, 1), [[1]], [[1]]),
        ((2, 1), [[0, 2]], [[1, 1]]),
        ((1, 2), [[1], [1]], [[0], [2]]),
        ((2, 2), [[0, 2], [0, 2]], [[0, 0], [2, 2]]),
        ((3, 1), [[0, 1, 2]], [[1, 1, 1]]),
        ((4, 3), [[0, 1, 2, 3]] * 3, [[0] * 4, [1] * 4, [2] * 4]),
        ((2, 3), [[0, 2]] * 3, [[0, 0], [1, 1], [2, 2]]),
        ((5, 7), [[0, 1, 2, 3, 4]] * 7, [[i] * 5 for i in range(7)]),
    ],
)
def test_index_grids(shape, x, y):
    sim = marlinth.marlinth(np.ones(shape, np.int32), _random_seed=0)
    np.testing.assert_array_equal(sim.x, x)
    np.testing.assert_array_equal(sim.y, y)
    assert sim.x.dtype == np.int32 and sim.y.dtype == np.int32


def test_index_grids_of_a_map_file(write_map):
    sim = marlinth.marlinth(write_map("1,0,1,1\n1,1,0,0\n0,1,1,1\n"), _random_seed=0)
    np.testing.assert_array_equal(sim.x, [[0, 1, 2]] * 4)
    np.testing.assert_array_equal(sim.y, [[0, 0, 0], [1, 1, 1], [2, 2, 2], [3, 3, 3]])


def test_seed_minus_one_prints_the_notice_once_per_construction(capfd):
    marlinth.marlinth(np.ones((3, 3), np.int32))
    assert capfd.readouterr().out == SEED_NOTICE
    marlinth.marlinth(np.ones((3, 3), np.int32), _random_seed=-1)
    marlinth.marlinth(np.ones((3, 3), np.int32), _random_seed=-1)
    assert capfd.readouterr().out == SEED_NOTICE * 2


@pytest.mark.parametrize("seed", [0, 1, -2, 2**31 - 1, -(2**31)])
def test_other_seeds_print_nothing(capfd, write_map, seed):
    marlinth.marlinth(np.ones((3, 3), np.int32), _random_seed=seed)
    marlinth.marlinth(write_map("1,1\n1,1\n"), _random_seed=seed)
    assert capfd.readouterr().out == ""


@pytest.mark.parametrize("seed", [0, 1, 5489, 2**31 - 1, -2, -(2**31)])
def test_engine_is_seeded_with_the_twos_complement_pattern(seed):
    # On a column of 256 water cells a drawn source lies at x = the top byte of one engine word:
    # an index below a power of two is the high part of word * 256, and is never redrawn.
    sim = marlinth.marlinth(np.ones((256, 1), np.int32), _number_of_sources=8, _random_seed=seed)
    sim.reset()
    words = mt19937_words(seed, 8)
    np.testing.assert_array_equal(sim.source_points[0], [word >> 24 for word in words])
    np.testing.assert_array_equal(sim.source_points[1], [0] * 8)


def test_construction_draws_nothing():
    # The first reset starts from the freshly seeded engine, whatever the map.
    a = marlinth.marlinth(np.ones((256, 1), np.int32), _number_of_sources=4, _random_seed=9)
    b = marlinth.marlinth(np.ones((256, 1), np.int32), _number_of_sources=4, _random_seed=9)
    b.reset(_seed=9)
    a.reset()
    np.testing.assert_array_equal(a.source_points, b.source_points)
    np.testing.assert_array_equal(a.wind_speed, b.wind_speed)


def test_seed_minus_one_gives_different_draws(capfd):
    def sources():
        sim = marlinth.marlinth(np.ones((256, 256), np.int32), _number_of_sources=8)
        sim.reset()
        return sim.source_points.copy()

    # 8 sources among 65536 cells: equal draws by chance have a probability of 2**-128.
    assert not np.array_equal(sources(), sources())
    assert capfd.readouterr().out == SEED_NOTICE * 2


def test_same_seed_same_run(write_map):
    a = run(marlinth.marlinth(np.ones((12, 9), np.int32), _random_seed=-2))
    b = run(marlinth.marlinth(write_map("1,1,1,1,1,1,1,1,1\n" * 12), _random_seed=-2))
    for left, right in zip(a, b):
        np.testing.assert_array_equal(left, right)


def test_defaults():
    # Only the map given: dt 10.0, kw 0.5, kc 1.0, gamma 1.0, flow 50.0, 3 sources, capacity 5,
    # fuel 1000, seed -1, sinusoidal currents. With the seed fixed the run must equal one with
    # every value spelled out.
    water = np.ones((15, 15), np.int32)
    defaults = run(marlinth.marlinth(water, _random_seed=21))
    spelled_out = run(marlinth.marlinth(water, 10.0, 0.5, 1.0, 1.0, 50.0, 3, 5, 1000, 21, False))
    for left, right in zip(defaults, spelled_out):
        np.testing.assert_array_equal(left, right)
    # A different value of any of them changes the run: the comparison above tells them apart.
    changed = [
        dict(_dt=9.0),
        dict(_kw=0.4),
        dict(_kc=0.9),
        dict(_gamma=0.9),
        dict(_flow=40.0),
        dict(_max_contamination_value=4),
        dict(_source_fuel=10),
        dict(_triangular=True),
    ]
    for change in changed:
        other = run(marlinth.marlinth(water, _random_seed=21, **change))
        assert any(
            left.shape != right.shape or not np.array_equal(left, right) for left, right in zip(defaults, other)
        ), change


def test_default_capacity_and_sources():
    sim = marlinth.marlinth(np.ones((3, 3), np.int32), _random_seed=0)
    assert sim.source_points.shape == (2, 3)
    sim.reset(_contamination_position=np.array([[1.5], [1.5]]))
    assert sim.get_normalized_density(False)[1, 1] == 1 / 5


@pytest.mark.parametrize("sources", [-1, -3, -(2**31)])
def test_negative_sources_is_an_allocation_failure(capfd, sources):
    with pytest.raises(MemoryError) as error:
        marlinth.marlinth(np.ones((3, 3), np.int32), _number_of_sources=sources)
    assert str(error.value) == "bad allocation"
    # Sizing the sources comes before seeding: the seed notice is not printed.
    assert capfd.readouterr().out == ""


def test_map_errors_come_before_the_sources(tmp_path, capfd):
    with pytest.raises(RuntimeError, match="^Could not open file$"):
        marlinth.marlinth(str(tmp_path / "missing.csv"), _number_of_sources=-1)
    assert "does not exist" in capfd.readouterr().out


def test_zero_sources():
    sim = marlinth.marlinth(np.ones((3, 3), np.int32), _number_of_sources=0, _random_seed=0)
    assert sim.source_points.shape == (2, 0)
    assert sim.source_points.dtype == np.int32


@pytest.mark.parametrize("make", ["matrix", "file"])
def test_members_right_after_construction(write_map, make):
    first = np.ones((4, 6), np.int32) if make == "matrix" else write_map("1,1,1,1,1,1\n" * 4)
    sim = marlinth.marlinth(first, _number_of_sources=5, _random_seed=0)
    # Sources are sized and zero until the first reset.
    np.testing.assert_array_equal(sim.source_points, np.zeros((2, 5)))
    assert sim.contamination_position.shape == (0, 0)
    assert sim.density.shape == (0, 0)
    assert sim.u.shape == (0, 0)
    assert sim.v.shape == (0, 0)
    assert sim.wind_speed.shape == (0,)
    assert sim.contamination_position.dtype == np.float64
    assert sim.density.dtype == np.int32
    assert sim.wind_speed.dtype == np.float64
    # Before any reset there are no counts: both densities are zeros of the map's shape.
    for gaussian in (False, True):
        np.testing.assert_array_equal(sim.get_normalized_density(gaussian), np.zeros((4, 6)))
    with pytest.raises(RuntimeError, match="^Environment not initiated!$"):
        sim.step()


@pytest.mark.parametrize(
    "change",
    [
        dict(_dt=-1.0),
        dict(_dt=0.0),
        dict(_kw=float("nan")),
        dict(_gamma=-5.0),
        dict(_flow=float("inf")),
        dict(_max_contamination_value=0),
        dict(_max_contamination_value=-3),
        dict(_source_fuel=-1),
    ],
)
def test_parameters_are_not_validated(change):
    sim = marlinth.marlinth(np.ones((3, 3), np.int32), _random_seed=0, **change)
    assert sim.x.shape == (3, 3)


def test_kernel_weights_of_a_single_particle():
    # A 13 x 13 sea: every cell x in 4..8, y in 4..8 has its whole 5 x 5 neighbourhood inside the
    # smoothing window (x in 2..10, y in 2..11), so its divisor is the kernel's full sum and one
    # particle at (6, 6) gives it exactly (weight of the offset / capacity) / sum.
    kernel, total = kernel_model()
    sim = marlinth.marlinth(np.ones((13, 13), np.int32), _random_seed=0)
    sim.reset(_contamination_position=np.array([[6.5], [6.5]]))
    smoothed = sim.get_normalized_density(True)
    expected = np.array([[(kernel[2 - dx][2 - dy] / 5.0) / total for dy in range(-2, 3)] for dx in range(-2, 3)])
    block = smoothed[4:9, 4:9]
    assert block.tolist() == expected.tolist()
    # The weights only depend on the distance: symmetric in both directions and in the diagonal.
    np.testing.assert_array_equal(block, block[::-1, :])
    np.testing.assert_array_equal(block, block[:, ::-1])
    np.testing.assert_array_equal(block, block.T)
    # The centre weight is 1 / (2 pi), a corner weight exp(-4) / (2 pi), and the sum a little below 1.
    assert kernel[2][2] == 1 / (2 * 3.141592653589793)
    assert kernel[0][0] == pytest.approx(math.exp(-4) / (2 * math.pi), rel=1e-15)
    assert 0.9 < total < 1


def test_full_cells_everywhere_give_one():
    # Every cell at capacity: inside the window the smoothed value is the weighted mean of 1s.
    sim = marlinth.marlinth(np.ones((13, 13), np.int32), _max_contamination_value=5, _random_seed=0)
    xs, ys = np.meshgrid(np.arange(13), np.arange(13), indexing="ij")
    cells = np.vstack([xs.ravel(), ys.ravel()]).astype(np.float64) + 0.5
    sim.reset(_contamination_position=np.repeat(cells, 5, axis=1))
    assert (sim.density == 5).all()
    smoothed = sim.get_normalized_density(True)
    np.testing.assert_allclose(smoothed[4:9, 4:10], 1.0, rtol=0, atol=1e-12)
