"""Random maps and counts: the normalized density, plain and smoothed, against the reference model,
every element compared bit for bit (signed zeros, infinities and NaN included).

The counts are any signed integers, as a failed reset can leave them: a first reset counts the
particles of the positive part; a reset that then fails at the currents keeps those counts but puts
the particles of the negative part in place, and a wind that blows every one of them off the map takes
one off the count of its cell as it leaves. The counts are laid out empty, in a few small clusters
(the edges of the map, and the boundaries of blocks of 64 rows, among the places they land), or
spread over much of the map; capacities include 0 and negative ones.
"""

import numpy as np
import pytest
from hypothesis import given
from hypothesis import strategies as st

import marlinth
from hypothesis_profile import fuzz_settings
from reference_model import normalized_density

CAPACITIES = [5, 5, 5, 1, 3, 64, 2**31 - 1, 0, -3]
# Mostly small counts; some past the smallest counts the core may treat specially, some negative.
COUNT_VALUES = np.array([1, 1, 1, 2, 2, 3, 4, 5, 6, 63, 64, 65, 200, 1000, -1, -1, -2, -70])
MAP_VALUES = np.array([1, 1, 1, 1, 1, 1, 0, 0, 2, -1, 7])


def particles_for(counts):
    """Particles in the middle of their cells, as many per cell as `counts` says (all >= 0)."""
    xs, ys = np.nonzero(counts)
    repeats = counts[xs, ys]
    particles = np.vstack([np.repeat(xs, repeats), np.repeat(ys, repeats)]).astype(np.float64) + 0.5
    return particles if particles.shape[1] else np.zeros((2, 0))


def simulator_with_signed_counts(base, counts, capacity):
    """A simulator whose `density` equals `counts`, negative counts included."""
    x_size, y_size = base.shape
    sim = marlinth.marlinth(base, _dt=1.0, _kw=0.5, _kc=0.0, _gamma=0.0, _number_of_sources=0,
                            _max_contamination_value=capacity, _random_seed=1)
    still = np.zeros((y_size, x_size))
    no_sources = np.zeros((2, 0), np.int32)
    # Blows every particle at least one cell past x = 0: off the map.
    wind = np.array([-4.0 * (x_size + 2), 0.0])
    sim.reset(1, no_sources, still, still, wind, particles_for(np.maximum(counts, 0)))
    negative = particles_for(np.maximum(-counts, 0))
    if negative.shape[1]:
        with pytest.raises(RuntimeError):
            sim.reset(-1, no_sources, still, np.zeros((y_size + 1, x_size)), wind, negative)
        sim.step()
        assert sim.contamination_position.shape[1] == 0
    return sim


def same_bits(actual, expected):
    return actual.shape == expected.shape and np.array_equal(actual.view(np.uint64), expected.view(np.uint64))


def clustered_counts(rng, shape):
    """A few small clusters of non-zero counts, often on an edge of the map or a 64-row boundary."""
    x_size, y_size = shape
    counts = np.zeros(shape, dtype=np.int64)
    xs = [0, 1, 2, x_size - 1, x_size - 3, 62, 63, 64, 65, 127, 128]
    for _ in range(rng.integers(1, 5)):
        x = int(rng.choice(xs)) if rng.random() < 0.5 else int(rng.integers(0, x_size))
        y = int(rng.choice([0, 1, y_size - 1, y_size - 2])) if rng.random() < 0.3 else int(rng.integers(0, y_size))
        x, y = min(max(x, 0), x_size - 1), min(max(y, 0), y_size - 1)
        width, height = rng.integers(1, 4, size=2)
        block = counts[x : x + width, y : y + height]
        block[...] = rng.choice(COUNT_VALUES, size=block.shape)
    return counts


@st.composite
def scenarios(draw):
    # Hypothesis draws the seed; the seed draws the scenario, which spreads the examples more evenly over
    # sizes and layouts than hypothesis' own choices, weighted towards their first options, would.
    rng = np.random.default_rng(draw(st.integers(0, 2**32 - 1)))
    x_size = int(rng.choice([1, 3, 5, 6, 9, 17, 63, 64, 65, 70, 129, 140]))
    y_size = int(rng.integers(1, 25))
    land = rng.choice(["all water", "mixed", "little water"])
    if land == "all water":
        base = np.ones((x_size, y_size), dtype=np.int32)
    elif land == "mixed":
        base = rng.choice(MAP_VALUES, size=(x_size, y_size)).astype(np.int32)
    else:
        base = rng.choice([0, 0, 0, 2, 1], size=(x_size, y_size)).astype(np.int32)
    layout = rng.choice(["empty", "clusters", "clusters", "clusters", "spread"])
    if layout == "empty":
        counts = np.zeros((x_size, y_size), dtype=np.int64)
    elif layout == "clusters":
        counts = clustered_counts(rng, (x_size, y_size))
    else:
        occupied = rng.random((x_size, y_size)) < rng.choice([0.1, 0.5, 1.0])
        counts = np.where(occupied, rng.choice(COUNT_VALUES, size=(x_size, y_size)), 0)
    return base, counts, int(rng.choice(CAPACITIES))


@fuzz_settings(max_examples=150)
@given(scenarios())
def test_random_maps_and_counts_match_the_model_bit_for_bit(scenario):
    base, counts, capacity = scenario
    sim = simulator_with_signed_counts(base, counts, capacity)
    assert np.array_equal(sim.density, counts)
    for gaussian in (False, True):
        expected = normalized_density(base, counts, capacity, gaussian)
        assert same_bits(sim.get_normalized_density(gaussian), expected), f"gaussian={gaussian}"


@pytest.mark.parametrize("x", [0, 1, 2, 3, 61, 62, 63, 64, 65, 66, 126, 127, 128, 129, 135, 136, 137])
def test_a_single_count_shows_in_its_whole_block(x):
    # Rows are handled 64 at a time: a count on either side of a boundary reaches across it.
    base = np.ones((140, 9), dtype=np.int32)
    counts = np.zeros((140, 9), dtype=np.int64)
    counts[x, 4] = 2
    sim = simulator_with_signed_counts(base, counts, 5)
    smoothed = sim.get_normalized_density(True)
    assert same_bits(smoothed, normalized_density(base, counts, 5, True))
    # Inside the smoothing window (x = 2 .. 137) the count shows in every cell of its block, and nowhere
    # else; outside it, nowhere.
    block = smoothed[max(x - 2, 0) : x + 3, 2:7]
    assert (block > 0).all() if 2 <= x <= 137 else not block.any()
    assert (smoothed > 0).sum() == (block > 0).sum()


@pytest.mark.parametrize("capacity", [5, 0, -3])
def test_cells_far_from_any_count_are_exactly_the_zero_the_formula_gives(capacity):
    # One cluster in a large sea: with a positive capacity every water cell more than two cells away
    # from it is +0.0 in both forms; a capacity of 0 makes an empty water cell NaN in both (0 / 0 in the
    # plain form, each quotient of the smoothed sum), a negative one makes it -0.0 in the plain form
    # only (the smoothed sum of zeros starts from +0.0).
    base = np.ones((150, 40), dtype=np.int32)
    base[100:110, 5:9] = 2
    counts = np.zeros((150, 40), dtype=np.int64)
    counts[60:64, 20:22] = 3
    sim = simulator_with_signed_counts(base, counts, capacity)
    plain, smoothed = sim.get_normalized_density(False), sim.get_normalized_density(True)
    for result, gaussian in ((plain, False), (smoothed, True)):
        assert same_bits(result, normalized_density(base, counts, capacity, gaussian))
    far = plain[10, 30], smoothed[10, 30]
    if capacity > 0:
        assert [np.signbit(v) or v != 0 for v in far] == [False, False]
    elif capacity == 0:
        assert np.isnan(far).all()
    else:
        assert np.signbit(far[0]) and far[0] == 0 and not np.signbit(far[1]) and far[1] == 0
    # Land far from the oil is +0.0 whatever the capacity.
    assert not np.signbit(smoothed[105, 6]) and smoothed[105, 6] == 0
