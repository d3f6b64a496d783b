"""The spill-response task: particle removal, vessel moves, recovery and reward arithmetic, episode end.

The hand-made scenarios keep the oil still (no wind, no current, no jitter) and the cell capacity
high, so every particle sits exactly on its source and each count follows from the release rule:
with dt 1 and flow 2 a source releases 1 particle in its first step and 2 in every later one."""

import numpy as np
import pytest

pytest.importorskip("gymnasium")

import marlinth
from marlinth_tools.scenario.removal import keep_particles
from marlinth_tools.envs.spill_response import SpillResponseEnv
from marlinth_tools.envs.vessels import move_vessels, moves_for, select_recovered

STAY, MINUS_X, PLUS_X, MINUS_Y, PLUS_Y, MINUS_X_MINUS_Y, MINUS_X_PLUS_Y, PLUS_X_MINUS_Y, PLUS_X_PLUS_Y = range(9)


@pytest.fixture
def small_map(write_map):
    """8 x 8 cells, water but for the land column y = 6 (so y = 5 and y = 7 are coastal)."""
    def make(land_column=6):
        rows = [",".join("0" if y == land_column else "1" for y in range(8)) for _ in range(8)]
        return write_map("\n".join(rows) + "\n")
    return make


def still_env(map_path, **overrides):
    """One source at (3, 2), no drift, vessel 0 on the source and vessel 1 in a far corner."""
    settings = dict(map=map_path, sources=[(3, 2)], wind=(0.0, 0.0),
                    currents=(np.zeros((8, 8)), np.zeros((8, 8))), vessel_positions=[(3, 2), (7, 0)],
                    sweep_radius=0, recovery_capacity=1, dt=1.0, flow=2.0, gamma=0.0, kw=0.0, kc=0.0,
                    source_fuel=5, max_contamination_value=100)
    settings.update(overrides)
    return SpillResponseEnv(**settings)


def run(env, steps, action=(STAY, STAY)):
    env.reset(seed=0)
    return [env.step(np.array(action)) for _ in range(steps)]


# Removing particles ---------------------------------------------------------------------------------

def drifting_simulator():
    sim = marlinth.marlinth(np.ones((30, 30), np.int32), 1.0, 0.5, 1.0, 1.0, 20.0, 2, 3, 200, 99, False)
    sim.reset(_seed=99)
    return sim


def test_removing_nothing_leaves_the_run_bit_identical_to_a_plain_run():
    plain, wrapped = drifting_simulator(), drifting_simulator()
    for _ in range(15):
        plain.step()
        wrapped.step()
        keep_particles(wrapped, np.ones(wrapped.contamination_position.shape[1], dtype=bool))
        assert np.array_equal(wrapped.contamination_position, plain.contamination_position)
        assert np.array_equal(wrapped.density, plain.density)
        assert np.array_equal(wrapped.get_normalized_density(), plain.get_normalized_density())
    assert plain.contamination_position.shape[1] > 100  # the run released and crowded cells


def test_removal_keeps_the_other_particles_the_fuel_and_the_release_budget():
    def still(seed):
        sim = marlinth.marlinth(np.ones((20, 20), np.int32), 1.0, 0.0, 0.0, 0.0, 2.5, 1, 1000, 12, seed, False)
        sim.reset(_seed=seed, _source_points_pos=np.array([[5], [5]], np.int32), _wind_speed=np.zeros(2),
                  _v=np.zeros((20, 20)), _u=np.zeros((20, 20)),
                  _contamination_position=np.array([[1.5, 2.5, 3.5], [1.5, 2.5, 3.5]]))
        return sim
    plain, trimmed = still(4), still(4)
    keep_particles(trimmed, np.array([True, False, True]))
    assert np.array_equal(trimmed.contamination_position, [[1.5, 3.5], [1.5, 3.5]])
    assert trimmed.density.sum() == 2 and trimmed.density[2, 2] == 0
    # The budget carries its fractions (2.5 a step, dt 1) and the fuel runs out after 12 releases in
    # both: the removal restored neither.
    for _ in range(6):
        plain.step()
        trimmed.step()
        assert plain.contamination_position.shape[1] - trimmed.contamination_position.shape[1] == 1
    assert trimmed.contamination_position.shape[1] == 2 + 12


def test_removing_every_particle_is_refused():
    sim = drifting_simulator()
    with pytest.raises(ValueError, match="at least one particle"):
        keep_particles(sim, np.zeros(sim.contamination_position.shape[1], dtype=bool))


# Vessel moves ----------------------------------------------------------------------------------------

WATER = np.array([[1, 1, 1, 1],
                  [1, 1, 0, 1],
                  [1, 1, 1, 1]], dtype=bool)


@pytest.mark.parametrize("start, action, speed, end", [
    ((1, 1), STAY, 2, (1, 1)),
    ((1, 1), PLUS_Y, 2, (1, 1)),            # land right beside it
    ((2, 2), MINUS_X, 1, (2, 2)),           # land straight ahead
    ((0, 3), PLUS_Y, 3, (0, 3)),            # the map's edge
    ((0, 0), PLUS_Y, 2, (0, 2)),
    ((0, 0), PLUS_Y, 5, (0, 3)),            # stops at the edge
    ((2, 3), MINUS_X, 2, (0, 3)),
    ((0, 1), PLUS_X_PLUS_Y, 2, (0, 1)),     # the diagonal runs onto the land at (1, 2)
    ((2, 0), MINUS_X_PLUS_Y, 3, (0, 2)),    # two diagonal steps, then the edge
])
def test_vessel_moves_stop_before_land_and_the_edge(start, action, speed, end):
    moved = move_vessels(np.array([start]), np.array([action]), moves_for(8), WATER, speed)
    assert tuple(moved[0]) == end


def test_four_directions_have_no_diagonal_and_vessels_move_together():
    assert len(moves_for(4)) == 5 and len(moves_for(8)) == 9
    with pytest.raises(ValueError, match="4 or 8"):
        moves_for(6)
    moved = move_vessels(np.array([[0, 0], [2, 3]]), np.array([PLUS_X, MINUS_Y]), moves_for(4), WATER, 2)
    assert moved.tolist() == [[2, 0], [2, 1]]


def test_recovery_goes_vessel_by_vessel_in_column_order_up_to_capacity():
    x = np.array([0, 1, 1, 5, 1, 1])
    y = np.array([0, 1, 2, 5, 1, 3])
    owner = select_recovered(x, y, np.array([[1, 1], [1, 2]]), radius=1, shape="square", capacity=2)
    # Vessel 0 sweeps x 0..2, y 0..2 and takes the first two there; vessel 1 gets the rest in its reach.
    assert owner.tolist() == [0, 0, 1, -1, 1, -1]
    disc = select_recovered(x, y, np.array([[1, 1]]), radius=1, shape="disc", capacity=10)
    assert disc.tolist() == [-1, 0, 0, -1, 0, -1]  # (0, 0) is a diagonal away: outside the disc


# Recovery, reward and the end of an episode -----------------------------------------------------------

def test_recovery_and_reward_count_the_particles_taken(small_map):
    env = still_env(small_map())
    steps = run(env, 6)
    # Afloat after each sim step: 1 + 1, then +2, +2 until the fuel (5) is spent; vessel 0 takes one.
    assert [info["afloat"] for *_, info in steps] == [1, 2, 3, 2, 1, 0]
    assert [reward for _, reward, *_ in steps] == [1.0] * 6
    assert [info["recovered"].tolist() for *_, info in steps] == [[1, 0]] * 6
    assert [terminated for _, _, terminated, *_ in steps] == [False] * 5 + [True]
    assert steps[-1][-1]["recovered_total"] == 6 and steps[-1][-1]["fuel_left"] == 0
    assert not steps[-1][0][0].any()  # no oil left to observe


def test_the_last_particle_stays_while_the_sources_can_still_release(small_map):
    env = still_env(small_map(), recovery_capacity=10)
    steps = run(env, 3)
    # A reset without particles would put new ones on the sources, so while fuel remains one
    # particle stays in the water; once the fuel is spent the vessel takes everything.
    assert [info["recovered"][0] for *_, info in steps] == [1, 2, 3]
    assert [info["afloat"] for *_, info in steps] == [1, 1, 0]
    assert steps[-1][2] is True and env.task.released_total == 5


def test_shoreline_penalty_charges_oil_that_reaches_the_coast(small_map):
    # Land at y = 3 makes the source cell (3, 2) coastal: every release arrives on the coast.
    env = still_env(small_map(land_column=3), shoreline_penalty=2.5)
    steps = run(env, 3)
    assert [info["arrived"] for *_, info in steps] == [1, 2, 2]
    assert [reward for _, reward, *_ in steps] == [1 - 2.5, 1 - 5.0, 1 - 5.0]
    far = still_env(small_map(land_column=3), vessel_positions=[(7, 0), (7, 1)])
    assert [reward for _, reward, *_ in run(far, 4)] == [-1.0, -2.0, -2.0, 0.0]


def test_episode_is_truncated_after_max_steps(small_map):
    env = still_env(small_map(), max_steps=3, recovery_capacity=0, source_fuel=100)
    steps = run(env, 3)
    assert [(terminated, truncated) for _, _, terminated, truncated, _ in steps] == [
        (False, False), (False, False), (False, True)]


def test_vessels_move_on_the_map_and_show_in_the_observation(small_map):
    env = still_env(small_map(), vessel_speed=4)
    observation, _ = env.reset(seed=0)
    assert observation.shape == (4, 8, 8) and observation.dtype == np.float32
    assert np.array_equal(observation[1], np.array([[y == 6 for y in range(8)]] * 8, dtype=np.float32))
    assert observation[2, 3, 2] == 1 and observation[2].sum() == 1 and observation[3, 7, 0] == 1
    observation, *_ = env.step(np.array([PLUS_Y, MINUS_X]))
    # Vessel 0 stops before the land at y = 6; vessel 1 goes its 4 cells.
    assert env.task.vessels.tolist() == [[3, 5], [3, 0]]
    assert observation[2, 3, 5] == 1 and observation[3, 3, 0] == 1


def test_given_particles_start_the_episode(small_map):
    env = still_env(small_map(), particles=[(0.5, 0.5), (0.5, 0.5), (7.2, 4.9)], max_contamination_value=4)
    observation, info = env.reset(seed=0)
    assert info["afloat"] == 3 and env.task.initial == 3
    plain = env.task.sim.get_normalized_density(False)
    assert plain[0, 0] == 0.5 and plain[7, 4] == 0.25


@pytest.mark.parametrize("arguments, error, message", [
    (dict(map="no_such_map"), ValueError, "neither a file nor a bundled map"),
    (dict(sources=[(0, 2)], gamma=1.0), ValueError, "closer than 3 cells to the map's edge"),
    (dict(sources=[(3, 6)]), ValueError, "not a water cell"),
    (dict(vessel_positions=[(3, 6), (0, 0)]), ValueError, "vessel position 3,6 is not a water cell"),
    (dict(vessels=0, vessel_positions=None), ValueError, "vessels must be a whole number from 1"),
    (dict(sweep_shape="hexagon"), ValueError, "sweep_shape must be one of square, disc"),
    (dict(random_seed=3), TypeError, "unknown argument"),
    (dict(wind=(1.0,)), ValueError, "wind must be two finite numbers"),
    (dict(currents=(np.zeros((8, 7)), np.zeros((8, 8)))), ValueError, "current v must be a finite array"),
    (dict(particles=[(8.0, 1.0)]), ValueError, "particle 0 lies outside the map"),
    (dict(particles=[]), ValueError, "particles must be a non-empty list"),
])
def test_bad_scenarios_are_refused_with_a_clear_message(small_map, arguments, error, message):
    with pytest.raises(error, match=message):
        still_env(small_map(), **arguments)


def test_bad_actions_are_refused(small_map):
    env = still_env(small_map())
    with pytest.raises(RuntimeError, match="reset"):
        env.step(np.array([0, 0]))
    env.reset(seed=0)
    for action in ([0], [0, 9], [-1, 0], [True, False], [1.0, 0.0]):
        with pytest.raises(ValueError, match="moves from 0 to 8"):
            env.step(np.array(action))


# Difficulty knobs and the end once all oil is ashore ---------------------------------------------------

@pytest.mark.parametrize("steps, sources, fuel", [(1, 1, 50), (1, 3, 100), (5, 1, 37), (12, 2, 300), (4, 3, 1000)])
def test_release_steps_spread_the_fuel_over_that_many_steps(small_map, steps, sources, fuel):
    cells = [(2, 1), (4, 3), (1, 4)][:sources]
    env = SpillResponseEnv(map=small_map(), sources=cells, vessels=1, vessel_positions=[(7, 7)], release_steps=steps,
                           source_fuel=fuel, gamma=0.0, max_contamination_value=100000, recovery_capacity=0,
                           max_steps=steps + 3, dt=10.0)
    env.reset(seed=0)
    released = [env.step(np.array([0]))[-1]["released_total"] for _ in range(steps + 2)]
    assert released[steps - 1] == fuel and (steps == 1 or released[steps - 2] < fuel)
    # Evenly: no step releases more than its share and one particle per source.
    per_step = np.diff([0] + released)
    assert per_step.max() <= np.ceil(fuel / steps) + sources
    with pytest.raises(ValueError, match="either flow or release_steps"):
        SpillResponseEnv(map=small_map(), release_steps=3, flow=5.0)


@pytest.mark.parametrize("wind_strength, current_strength", [(0.0, 0.0), (0.5, 2.0), (3.0, 1.0)])
def test_strengths_scale_the_drawn_wind_and_currents(wind_strength, current_strength):
    plain = SpillResponseEnv(map="synthetic_bay", vessels=1)
    scaled = SpillResponseEnv(map="synthetic_bay", vessels=1, wind_strength=wind_strength,
                              current_strength=current_strength)
    plain.reset(seed=8)
    scaled.reset(seed=8)
    a, b = plain.task.sim, scaled.task.sim
    assert np.array_equal(b.wind_speed, np.asarray(a.wind_speed) * wind_strength)
    assert np.array_equal(b.v, np.asarray(a.v) * current_strength) and np.array_equal(b.u, np.asarray(a.u) * current_strength)
    assert np.array_equal(b.contamination_position, a.contamination_position)
    assert np.abs(a.wind_speed).sum() > 0 and np.abs(a.v).sum() > 0


def test_end_when_ashore_stops_once_the_fuel_is_spent_and_all_oil_is_on_the_coast(small_map):
    # Land at y = 3 makes the source cell coastal: all oil is ashore from its release on.
    ends = []
    for option in (False, True):
        env = still_env(small_map(land_column=3), vessel_positions=[(7, 0), (7, 1)], end_when_ashore=option,
                        max_steps=8)
        ends.append([terminated for _, _, terminated, *_ in run(env, 5)])
    # The fuel (5) is spent in the third step (1 + 2 + 2).
    assert ends == [[False] * 5, [False, False, True, True, True]]


def test_the_afloat_count_follows_the_simulator_through_recoveries():
    env = SpillResponseEnv(map="synthetic_bay", vessels=3, max_steps=60, source_fuel=400, release_steps=8,
                           sweep_radius=3, recovery_capacity=15)
    env.reset(seed=12)
    draws = np.random.RandomState(2)
    recovered = 0
    for _ in range(60):
        *_, terminated, truncated, info = env.step(draws.randint(0, 9, size=3))
        simulator = 0 if env.task.emptied else env.task.sim.contamination_position.shape[1]
        assert info["afloat"] == simulator
        recovered += info["recovered"].sum()
        if terminated or truncated:
            break
    assert recovered > 50
