"""The free-cell search, reached through a step that moves a particle into a full cell.

Every scenario moves particles deterministically: no jitter (gamma 0), still currents, a given wind,
dt, kw and kc of 1, so a particle at (x, y) proposes (x + wind[0], y + wind[1]). Blockers fill the
destination cell; each sits where its own move leads onto land (it stays) or off the map, and comes
after the moving particle, so it does not change what the moving particle finds. The reset is given
every input and draws nothing; the step draws two uniform_reals per particle in column order and one
uniform_int when a search finds candidates. Which candidate a seed picks comes from the model engine.
"""

import numpy as np
import pytest

import marlinth
from mt19937_model import Engine
from reset_model import draw_wind, next_wind

NO_SOURCES = np.empty((0, 0), dtype=np.int32)
WORDS_PER_PARTICLE = 4  # two uniform_reals of two words each


def step_once(capfd, base, particles, wind, seed, max_value=1):
    """One step of the scenario; returns the simulator and what the step printed."""
    x_size, y_size = base.shape
    sim = marlinth.marlinth(base, _dt=1.0, _kw=1.0, _kc=1.0, _gamma=0.0, _number_of_sources=0,
                            _max_contamination_value=max_value, _random_seed=1)
    sim.reset(_seed=seed, _wind_speed=np.array(wind, dtype=np.float64), _u=np.zeros((y_size, x_size)),
              _v=np.zeros((y_size, x_size)), _contamination_position=np.array(particles, dtype=np.float64).T)
    capfd.readouterr()
    sim.step()
    return sim, capfd.readouterr().out


def seed_that_picks(k, candidates, words_before):
    """The first seed whose uniform_int(0, candidates - 1), after words_before words, is k."""
    for seed in range(10000):
        model = Engine(seed)
        model.words(words_before)
        if model.uniform_int(0, candidates - 1) == k:
            return seed
    raise AssertionError("no seed picks candidate %d" % k)


def words_then_wind(seed, words):
    model = Engine(seed)
    model.words(words)
    return draw_wind(model)


# --- ring 1: all eight neighbours, x offset outer, y offset inner ---------------------------------

# 7 x 7 water with land at (4, 3). The mover goes from (2.25, 3.5) to (3.25, 3.5), in cell (3, 3),
# which the blocker at (3.5, 3.5) fills; the blocker's own move leads onto the land at (4, 3).
RING_1_BASE = np.ones((7, 7), dtype=np.int32)
RING_1_BASE[4, 3] = 0
MOVER = (2.25, 3.5)
BLOCKER = (3.5, 3.5)
# The neighbours of (3.25, 3.5) in the order of the offsets (-1,-1), (-1,0), (-1,1), (0,-1), (0,1),
# (1,-1), (1,1), keeping the fractions; (1, 0) is the land cell, and (-1, 0) the mover's own cell, which
# it has just left.
RING_1 = [(2.25, 2.5), (2.25, 3.5), (2.25, 4.5), (3.25, 2.5), (3.25, 4.5), (4.25, 2.5), (4.25, 4.5)]


@pytest.mark.parametrize("mover_column", [0, 1], ids=["mover first", "blocker first"])
@pytest.mark.parametrize("k", range(len(RING_1)))
def test_each_candidate_of_ring_1_is_picked_by_its_draw(capfd, k, mover_column):
    # The search's draw follows the jitter draws of every particle processed so far.
    words_before = WORDS_PER_PARTICLE * (mover_column + 1)
    seed = seed_that_picks(k, len(RING_1), words_before)
    particles = [MOVER, BLOCKER] if mover_column == 0 else [BLOCKER, MOVER]
    sim, printed = step_once(capfd, RING_1_BASE, particles, (1.0, 0.0), seed)

    positions = sim.contamination_position
    np.testing.assert_array_equal(positions[:, mover_column], RING_1[k])
    np.testing.assert_array_equal(positions[:, 1 - mover_column], BLOCKER)
    expected = np.zeros((7, 7), dtype=np.int32)
    expected[int(RING_1[k][0]), int(RING_1[k][1])] += 1
    expected[3, 3] += 1
    np.testing.assert_array_equal(sim.density, expected)
    assert printed == ""


def test_a_ring_with_one_candidate_still_draws_once(capfd):
    # Only (3, 3) and (4, 4) are water; the mover starts on land, so its own cell is no candidate.
    base = np.zeros((7, 7), dtype=np.int32)
    base[3, 3] = base[4, 4] = 1
    for seed in (0, 1, 2):
        sim, printed = step_once(capfd, base, [MOVER, BLOCKER], (1.0, 0.0), seed)
        np.testing.assert_array_equal(sim.contamination_position, np.array([(4.25, 4.5), BLOCKER]).T)
        assert printed == ""
        # Two particles' jitter and the one pick: nine words before the next reset's wind.
        np.testing.assert_array_equal(next_wind(sim, NO_SOURCES), words_then_wind(seed, 9))


# --- land, full and off-map candidates are passed over ------------------------------------------

# x_size 5, y_size 7. The mover goes from (3.25, 3.5), on land, to (4.25, 3.5) on the last row of x,
# filled by a blocker. Around it, ring 1 holds three cells off the map, land of values 0, 2 and 7, and
# two water cells filled by blockers; ring 2 holds one land cell, at (2, 3).
SKIP_BASE = np.ones((5, 7), dtype=np.int32)
SKIP_BASE[3, 2] = 0
SKIP_BASE[3, 3] = 2
SKIP_BASE[4, 4] = 7
SKIP_BASE[2, 3] = 0
SKIP_PARTICLES = [(3.25, 3.5), (4.5, 3.5), (3.5, 4.5), (4.5, 2.5)]  # mover, then blockers of (4,3), (3,4), (4,2)
RING_2 = [(2.25, 1.5), (2.25, 2.5), (2.25, 4.5), (2.25, 5.5), (3.25, 1.5), (3.25, 5.5), (4.25, 1.5), (4.25, 5.5)]


@pytest.mark.parametrize("k", range(len(RING_2)))
def test_land_full_and_off_map_cells_are_passed_over_for_the_next_ring(capfd, k):
    seed = seed_that_picks(k, len(RING_2), WORDS_PER_PARTICLE)
    sim, printed = step_once(capfd, SKIP_BASE, SKIP_PARTICLES, (1.0, 0.0), seed)
    # The blockers of (4, 3) and (4, 2) then leave the map; the one of (3, 4) stays, its way being land.
    np.testing.assert_array_equal(sim.contamination_position, np.array([RING_2[k], (3.5, 4.5)]).T)
    assert printed == ""


# --- a ring holds the offsets whose length rounds down to it ------------------------------------

# 9 x 9 land but for the destination (4, 4) and the cells named in each case. The mover goes from
# (3.25, 4.5), on land, to (4.25, 4.5); the blocker at (4.5, 4.5) is stopped by land at (5, 4).
RING_CASES = [
    # offset (3, 3) has length 4.24: it belongs to ring 4, not to ring 3
    ([(7, 7)], 0, (7.25, 7.5)),
    # ring 3 holds (3, 0) alone, whatever the draw says
    ([(7, 7), (7, 4)], 0, (7.25, 4.5)),
    ([(7, 7), (7, 4)], 1, (7.25, 4.5)),
    # ring 4 holds (0, 4) and then (3, 3), in the order of the x offsets
    ([(7, 7), (4, 8)], 0, (4.25, 8.5)),
    ([(7, 7), (4, 8)], 1, (7.25, 7.5)),
]


@pytest.mark.parametrize("water, k, expected", RING_CASES)
def test_rings_are_the_rounded_down_lengths_of_the_offsets(capfd, water, k, expected):
    base = np.zeros((9, 9), dtype=np.int32)
    base[4, 4] = 1
    for cell in water:
        base[cell] = 1
    # k is the draw among two candidates, which decides the case wherever the ring holds both cells.
    seed = seed_that_picks(k, 2, WORDS_PER_PARTICLE)
    sim, printed = step_once(capfd, base, [(3.25, 4.5), (4.5, 4.5)], (1.0, 0.0), seed)
    np.testing.assert_array_equal(sim.contamination_position[:, 0], expected)
    assert printed == ""


# --- nothing found --------------------------------------------------------------------------------


def test_a_2_by_2_map_gives_up_at_once_and_leaves_the_particle_in_the_full_cell(capfd):
    # The search limit is 2 div 3 + 2 div 3 = 0. Both particles head for cell (1, 0), holding one
    # already when each arrives: both searches give up, and the cell ends with two.
    base = np.ones((2, 2), dtype=np.int32)
    seed = 5
    sim, printed = step_once(capfd, base, [(0.75, 0.5), (1.25, 0.5)], (0.5, 0.0), seed)
    assert printed == "looked for too long\nlooked for too long\n"
    np.testing.assert_array_equal(sim.contamination_position, [[1.25, 1.75], [0.5, 0.5]])
    np.testing.assert_array_equal(sim.density, [[0, 0], [2, 0]])
    # The searches drew nothing: only the four jitter draws came before the next wind.
    np.testing.assert_array_equal(next_wind(sim, NO_SOURCES), words_then_wind(seed, 8))


def test_a_search_that_finds_nothing_up_to_its_limit_gives_up(capfd):
    # On 3 x 3 (limit 2) only the middle cell is water; the mover enters it though it is full.
    base = np.zeros((3, 3), dtype=np.int32)
    base[1, 1] = 1
    seed = 9
    sim, printed = step_once(capfd, base, [(0.5, 1.5), (1.25, 1.5)], (1.0, 0.0), seed)
    assert printed == "looked for too long\n"
    np.testing.assert_array_equal(sim.contamination_position, [[1.5, 1.25], [1.5, 1.5]])
    assert sim.density[1, 1] == 2 and sim.density.sum() == 2
    np.testing.assert_array_equal(next_wind(sim, NO_SOURCES), words_then_wind(seed, 8))
