"""The time step against the reference model, and its transport rules worked out by hand."""

import numpy as np
import pytest

import marlinth
from reference_model import MOVE_IN, MOVE_OUT, Engine
from step_scenario import Scenario, notices


def coast_map():
    """9 x 13 cells: water with a headland of land (0), a reef (2), a rock (-1) and open edges."""
    base = np.ones((9, 13), dtype=np.int32)
    base[3:6, 4:7] = 0
    base[6, 9:11] = 2
    base[1, 2] = -1
    base[8, 0:3] = 0
    return base


def random_particles(rng, base, count):
    """Particles at random real positions inside water cells."""
    water = np.argwhere(base == 1)
    cells = water[rng.integers(len(water), size=count)]
    return (cells + rng.uniform(0.0, 1.0, size=cells.shape)).T


def coast_scenario():
    rng = np.random.default_rng(11)
    base = coast_map()
    return Scenario(
        base=base,
        sources=[[0, 4, 7], [6, 11, 1]],  # source 0 on the edge x = 0: some releases miss the map
        positions=random_particles(rng, base, 25),
        wind=(0.12, -0.07),
        u=rng.normal(0.0, 0.3, size=(13, 9)),
        v=rng.normal(0.0, 0.3, size=(13, 9)),
        seed=2024,
        params={"dt": 1.0, "kw": 0.5, "kc": 0.8, "gamma": 0.6, "flow": 0.9, "max_contamination_value": 2,
                "source_fuel": 300},
    )


def crowded_scenario():
    """4 x 5 cells with room for one particle each: searches run dry and print their notice."""
    rng = np.random.default_rng(3)
    base = np.ones((4, 5), dtype=np.int32)
    base[2, 1] = 0
    return Scenario(
        base=base,
        sources=[[1, 3], [3, 2]],
        positions=random_particles(rng, base, 12),
        wind=(0.0, 0.0),
        u=rng.normal(0.0, 0.2, size=(5, 4)),
        v=rng.normal(0.0, 0.2, size=(5, 4)),
        seed=77,
        params={"dt": 0.5, "gamma": 0.3, "flow": 2.5, "max_contamination_value": 1, "source_fuel": 60},
    )


def tiny_scenario():
    """2 x 2 cells: the search limit is 0, so every search gives up at once without a draw."""
    return Scenario(
        base=np.array([[1, 1], [0, 1]]),
        sources=[[0], [1]],
        positions=[[0.5, 1.5], [0.5, 1.25]],
        seed=5,
        params={"dt": 1.0, "gamma": 0.4, "flow": 1.5, "max_contamination_value": 1, "source_fuel": 40},
    )


def drift_scenario():
    """11 x 6 cells with a strong drift towards low x: particles leave in rows, often consecutively."""
    rng = np.random.default_rng(8)
    base = np.ones((11, 6), dtype=np.int32)
    base[5, 2:4] = 0
    return Scenario(
        base=base,
        sources=[[9], [3]],
        positions=random_particles(rng, base, 40),
        wind=(-1.5, 0.2),
        v=rng.uniform(-0.8, 0.1, size=(6, 11)),
        u=rng.uniform(-0.3, 0.3, size=(6, 11)),
        seed=909,
        params={"dt": 2.0, "kw": 0.5, "kc": 0.5, "gamma": 0.5, "flow": 3.0, "max_contamination_value": 3,
                "source_fuel": 150},
    )


SCENARIOS = {
    "coast": (coast_scenario, 250, ("removed", "blocked", "search", "released"),
              ["something really bad happened with simulator, particle spawned outside map"]),
    "crowded": (crowded_scenario, 120, ("search", "released", "blocked"), ["looked for too long"]),
    "tiny": (tiny_scenario, 60, ("search", "released", "removed"), ["looked for too long"]),
    "drift": (drift_scenario, 80, ("removed", "released", "blocked"), []),
}


@pytest.mark.parametrize("name", SCENARIOS)
def test_steps_match_the_model_bit_for_bit(name, capfd):
    make, steps, events, expected_notices = SCENARIOS[name]
    scenario = make()
    sim = scenario.simulator()
    model = scenario.model()
    notices(capfd)
    for step in range(steps):
        sim.step()
        model.step()
        assert np.array_equal(sim.contamination_position, model.position_matrix()), f"positions after step {step + 1}"
        assert np.array_equal(sim.density, model.density_matrix()), f"density after step {step + 1}"
    assert notices(capfd) == model.notices
    # The scenario really went through the paths it is meant to exercise.
    for event in events:
        assert model.events[event] > 0, event
    for line in expected_notices:
        assert line in model.notices


def test_step_before_any_reset_raises(capfd):
    sim = marlinth.marlinth(np.ones((4, 5), dtype=np.int32), _random_seed=1)
    notices(capfd)
    with pytest.raises(RuntimeError, match="^Environment not initiated!$"):
        sim.step()
    assert notices(capfd) == []
    assert sim.contamination_position.size == 0


def test_a_failing_first_reset_leaves_the_simulator_uninitiated(capfd):
    sim = marlinth.marlinth(np.ones((4, 5), dtype=np.int32), _random_seed=1)
    with pytest.raises(RuntimeError, match="bad wind speed shape 1x3"):
        sim.reset(_wind_speed=np.array([1.0, 2.0, 3.0]))
    notices(capfd)
    with pytest.raises(RuntimeError, match="^Environment not initiated!$"):
        sim.step()
    assert notices(capfd) == []


def one_particle(base, position, wind=(0.0, 0.0), u=None, v=None, gamma=0.0, **params):
    return Scenario(base=base, sources=np.zeros((2, 0)), positions=np.array(position, float).reshape(2, 1),
                    wind=wind, u=u, v=v, params={"gamma": gamma, **params})


def test_current_is_taken_at_the_particles_cell_v_along_x_and_u_along_y():
    # x_size 5, y_size 8: the currents have 8 rows (y) and 5 columns (x).
    base = np.ones((5, 8), dtype=np.int32)
    u = np.full((8, 5), 0.125)
    v = np.full((8, 5), -0.375)
    u[6, 3], v[6, 3] = -0.25, 0.5  # the cell (3, 6)
    sim = one_particle(base, [3.5, 6.5], u=u, v=v, kc=1.0, dt=1.0).simulator()
    sim.step()
    assert sim.contamination_position.tolist() == [[4.0], [6.25]]


def test_proposed_position_follows_the_order_of_operations():
    # px = ((kw * w0 + kc * cx) * dt + gamma * r1) + x, with the jitter from the first two words.
    base = np.ones((6, 7), dtype=np.int32)
    u = np.full((7, 6), 0.0)
    v = np.full((7, 6), 0.0)
    u[3, 2], v[3, 2] = 0.1, -0.3
    params = {"kw": 0.3, "kc": 0.7, "dt": 1.1, "gamma": 0.35}
    scenario = one_particle(base, [2.7, 3.2], wind=(0.2, 0.1), u=u, v=v, **params)
    sim = scenario.simulator()
    sim.step()
    engine = Engine(scenario.seed)
    r1, r2 = engine.uniform_real(-2.0, 2.0), engine.uniform_real(-2.0, 2.0)
    px = ((0.3 * 0.2 + 0.7 * -0.3) * 1.1 + 0.35 * r1) + 2.7
    py = ((0.3 * 0.1 + 0.7 * 0.1) * 1.1 + 0.35 * r2) + 3.2
    assert sim.contamination_position[:, 0].tolist() == [px, py]


def test_land_keeps_a_particle_in_place_but_consumes_its_draws():
    # Particle 0 is pushed into the land column x = 4 whatever its jitter; particle 1 is free.
    base = np.ones((6, 6), dtype=np.int32)
    base[4, :] = 0
    positions = [[3.25, 2.75], [1.5, 2.5]]
    scenario = Scenario(base=base, sources=np.zeros((2, 0)), positions=positions, wind=(2.0, 0.0),
                        params={"gamma": 0.1, "kw": 0.5, "dt": 1.0})
    sim = scenario.simulator()
    sim.step()
    engine = Engine(scenario.seed)
    for _ in range(2):  # the blocked particle's two draws
        engine.uniform_real(-2.0, 2.0)
    r1, r2 = engine.uniform_real(-2.0, 2.0), engine.uniform_real(-2.0, 2.0)
    expected_x = ((0.5 * 2.0 + 0.0) * 1.0 + 0.1 * r1) + 2.75
    expected_y = ((0.5 * 0.0 + 0.0) * 1.0 + 0.1 * r2) + 2.5
    assert sim.contamination_position.tolist() == [[3.25, expected_x], [1.5, expected_y]]
    assert sim.density[3, 1] == 1 and sim.density[int(expected_x), int(expected_y)] == 1
    assert sim.density.sum() == 2


def test_consecutive_particles_leaving_in_one_step_each_draw_their_own_jitter():
    # Particles 0 and 1 leave across x = 0; particle 2 then takes the fifth and sixth words.
    base = np.ones((6, 6), dtype=np.int32)
    positions = [[0.5, 2.5], [0.25, 3.5], [4.5, 4.5], [0.75, 1.5]]
    scenario = Scenario(base=base, sources=np.zeros((2, 0)), positions=np.array(positions).T,
                        wind=(-6.0, 0.0), params={"gamma": 0.2, "kw": 0.5, "dt": 1.0})
    sim = scenario.simulator()
    sim.step()
    engine = Engine(scenario.seed)
    for _ in range(4):
        engine.uniform_real(-2.0, 2.0)
    r1, r2 = engine.uniform_real(-2.0, 2.0), engine.uniform_real(-2.0, 2.0)
    survivor = [((0.5 * -6.0) * 1.0 + 0.2 * r1) + 4.5, (0.0 * 1.0 + 0.2 * r2) + 4.5]
    assert sim.contamination_position.T.tolist() == [survivor]
    assert sim.density.sum() == 1 and sim.density[int(survivor[0]), int(survivor[1])] == 1


def test_when_every_particle_leaves_the_positions_are_2_by_0():
    base = np.ones((5, 5), dtype=np.int32)
    scenario = Scenario(base=base, sources=np.zeros((2, 0)), positions=[[1.5, 3.5, 2.5], [1.5, 2.5, 4.5]],
                        wind=(0.0, 30.0), params={"gamma": 0.0})
    sim = scenario.simulator()
    sim.step()
    assert sim.contamination_position.shape == (2, 0)
    assert not sim.density.any()


@pytest.mark.parametrize(
    "wind, expected",
    [
        ((-1.5, 0.0), [-0.5, 2.5]),  # x = -0.5 truncates to cell 0: still on the map
        ((float("nan"), 0.0), None),  # a coordinate that is not a number is off the map
        ((0.0, float("inf")), None),
        ((-2.5, 0.0), None),  # x = -1.0 is cell -1
    ],
)
def test_cell_of_a_proposed_position_truncates_toward_zero(wind, expected):
    base = np.ones((4, 4), dtype=np.int32)
    scenario = one_particle(base, [0.25, 2.5], wind=wind, kw=0.5, dt=1.0)
    sim = scenario.simulator()
    sim.step()
    if expected is None:
        assert sim.contamination_position.shape == (2, 0)
        assert sim.density.sum() == 0
    else:
        assert sim.contamination_position.T.tolist() == [expected]
        assert sim.density[0, 2] == 1


def test_a_full_destination_sends_the_particle_one_ring_away_keeping_its_fractions():
    # Cell (3, 3) is full (capacity 2); the moving particle proposes (3.25, 3.75) and must end on one
    # of the eight neighbouring cells with the same fractional parts.
    base = np.ones((7, 7), dtype=np.int32)
    base[5, 3] = 0  # keeps the two particles of the full cell where they are
    positions = [[3.5, 3.5], [3.5, 3.5], [1.25, 3.75]]
    scenario = Scenario(base=base, sources=np.zeros((2, 0)), positions=np.array(positions).T,
                        wind=(4.0, 0.0), params={"gamma": 0.0, "kw": 0.5, "dt": 1.0, "max_contamination_value": 2})
    sim = scenario.simulator()
    model = scenario.model()
    sim.step()
    model.step()
    assert np.array_equal(sim.contamination_position, model.position_matrix())
    x, y = sim.contamination_position[:, 2]
    ring = {(3 + i, 3 + j) for i in (-1, 0, 1) for j in (-1, 0, 1)} - {(3, 3)}
    assert (int(x), int(y)) in ring
    assert (x % 1.0, y % 1.0) == (0.25, 0.75)


def forced_scenario_inputs():
    """A valid scenario, and new particles whose cells the old counts do not match."""
    base = np.ones((6, 12), dtype=np.int32)
    base[2, 5:8] = 0
    old = np.array([[4.5, 6.25], [4.75, 6.5]]).T
    new = np.array([[1.5, 2.123456789], [0.25, 10.0], [0.375, 11.0625], [4.5, 6.75]]).T
    return base, old, new


def test_messages_when_counts_were_forced_out_of_step(capfd):
    # A reset that fails at the currents check has already placed its particles but kept the old
    # counts. The first step then takes particles out of cells that count none.
    base, old, new = forced_scenario_inputs()
    sim = marlinth.marlinth(base, _dt=1.0, _kw=0.5, _gamma=0.0, _number_of_sources=0, _random_seed=3)
    zeros = np.zeros((12, 6))
    sim.reset(3, np.zeros((2, 0), np.int32), zeros, zeros, np.array([0.0, 0.0]), old)
    with pytest.raises(RuntimeError, match="bad u or v shape"):
        sim.reset(-1, np.zeros((2, 0), np.int32), zeros, np.zeros((6, 12)), np.array([-3.0, 0.0]), new)
    notices(capfd)
    sim.step()
    # Moved by -1.5 in x: the first particle into cell (0, 2), the second and third off the map, the
    # fourth (whose cell counts 2 old particles) to (3.0, 6.75).
    assert notices(capfd) == [
        MOVE_IN + "0  " + "    1.5 2.12346",
        MOVE_OUT + "0" + "0.25   10",
        MOVE_OUT + "0" + "  0.375 11.0625",
    ]
    assert sim.contamination_position.T.tolist() == [[0.0, 2.123456789], [3.0, 6.75]]
    density = sim.density
    assert density[1, 2] == 0  # repaired to 0 by the move-in case
    assert density[0, 10] == -1 and density[0, 11] == -1  # left negative by the move-out case
    assert density[0, 2] == 1 and density[3, 6] == 1
    assert density[4, 6] == 1  # one of the two old particles is still counted where none is


def test_forced_counts_match_the_model_over_many_steps(capfd):
    # Same situation with jitter: the step counts in the messages grow, and every count stays as the
    # model keeps it, negative ones included.
    rng = np.random.default_rng(21)
    base = coast_map()
    first = coast_scenario()
    sim = first.simulator()
    model = first.model()
    for _ in range(7):
        sim.step()
        model.step()
    new_particles = random_particles(rng, base, 30)
    new_wind = np.array([0.05, 0.1])
    with pytest.raises(RuntimeError, match="bad u or v shape"):
        sim.reset(-1, first.sources, first.v, np.zeros((9, 13)), new_wind, new_particles)
    model.positions = [[float(x), float(y)] for x, y in new_particles.T]
    model.wind = new_wind.tolist()
    model.step_count = 0  # a failing reset still restarts the step count
    model.notices.clear()
    notices(capfd)
    for _ in range(60):
        sim.step()
        model.step()
        assert np.array_equal(sim.contamination_position, model.position_matrix())
        assert np.array_equal(sim.density, model.density_matrix())
    printed = notices(capfd)
    assert printed == model.notices
    weird = [line for line in printed if line.startswith((MOVE_IN, MOVE_OUT))]
    assert any(line.startswith(MOVE_IN) for line in weird) and any(line.startswith(MOVE_OUT) for line in weird)
    assert any(not line.startswith((MOVE_IN + "0 ", MOVE_OUT + "0")) for line in weird)


def test_a_step_without_particles_or_sources_draws_nothing():
    # Steps with nothing to move and nothing to release leave the engine where it was: a later
    # scenario (given in full, so its reset draws nothing either) steps as if they never happened.
    base = np.ones((6, 7), dtype=np.int32)
    sim = marlinth.marlinth(base, _dt=1.0, _number_of_sources=0, _random_seed=12)
    zeros = np.zeros((7, 6))
    no_sources = np.zeros((2, 0), dtype=np.int32)
    sim.reset(-1, no_sources, zeros, zeros, np.zeros(2))
    assert sim.contamination_position.shape == (2, 0)
    for _ in range(5):
        sim.step()
    particles = np.array([[2.5, 3.25], [1.5, 4.75]])
    wind = np.array([0.3, -0.2])
    sim.reset(-1, no_sources, zeros, zeros, wind, particles)
    scenario = Scenario(base=base, sources=no_sources, positions=particles, wind=tuple(wind), seed=12,
                        params={"dt": 1.0})
    model = scenario.model()
    for _ in range(3):
        sim.step()
        model.step()
    assert np.array_equal(sim.contamination_position, model.position_matrix())
