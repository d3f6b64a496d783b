"""Validation of the reset's inputs: the messages, their order, and what a failing reset leaves changed.

Every failure writes its message to the process's standard output (captured with capfd, since it does
not go through sys.stdout) and then raises RuntimeError with the same text. Nothing is rolled back:
the steps before the failing one stay done, the later ones are not made.
"""

import numpy as np
import pytest

import marlinth
from mt19937_model import Engine
from reset_model import draw_sources, draw_wind, next_wind, visitable_cells

# x_size 4, y_size 4; land of value 0 at (0, 0) and (3, 2), of value 2 at (1, 1).
BASE = np.ones((4, 4), dtype=np.int32)
BASE[0, 0] = 0
BASE[3, 2] = 0
BASE[1, 1] = 2
# x_size 4, y_size 5: currents have 5 rows and 4 columns.
OBLONG = np.ones((4, 5), dtype=np.int32)


def sources(*points):
    return np.array(points, dtype=np.int32).T.reshape(2, len(points))


def expect_failure(capfd, call, message):
    capfd.readouterr()
    with pytest.raises(RuntimeError) as failure:
        call()
    assert str(failure.value) == message
    assert capfd.readouterr().out == message + "\n"


CASES = [
    # sources: shape (columns x rows printed), then bounds, then water, column by column
    ("sources 2x4", BASE, 3, {"_source_points_pos": np.zeros((2, 4), np.int32)},
     "bad source points shape 4x2 when it should be 3x2"),
    ("sources 3x2", BASE, 3, {"_source_points_pos": np.zeros((3, 2), np.int32)},
     "bad source points shape 2x3 when it should be 3x2"),
    ("one-dimensional source for three", BASE, 3, {"_source_points_pos": np.array([2, 2], np.int32)},
     "bad source points shape 1x2 when it should be 3x2"),
    ("any source without sources", BASE, 0, {"_source_points_pos": sources((2, 2))},
     "bad source points shape 1x2 when it should be 0x2"),
    ("x beyond the far edge", BASE, 1, {"_source_points_pos": sources((4, 0))},
     "bad source point position 4,0 is out of bounds"),
    ("y beyond the far edge", BASE, 1, {"_source_points_pos": sources((0, 4))},
     "bad source point position 0,4 is out of bounds"),
    ("far and negative", BASE, 1, {"_source_points_pos": sources((2147483647, -5))},
     "bad source point position 2147483647,-5 is out of bounds"),
    ("negative x", BASE, 1, {"_source_points_pos": sources((-1, 2))},
     "bad source point position -1,2 is not visitable"),
    ("negative y", BASE, 1, {"_source_points_pos": sources((2, -1))},
     "bad source point position 2,-1 is not visitable"),
    ("land of value 0", BASE, 1, {"_source_points_pos": sources((0, 0))},
     "bad source point position 0,0 is not visitable"),
    ("land of value 2", BASE, 1, {"_source_points_pos": sources((1, 1))},
     "bad source point position 1,1 is not visitable"),
    ("land before a far point", BASE, 3, {"_source_points_pos": sources((2, 2), (3, 2), (4, 0))},
     "bad source point position 3,2 is not visitable"),
    ("far point before land", BASE, 3, {"_source_points_pos": sources((2, 2), (0, 9), (3, 2))},
     "bad source point position 0,9 is out of bounds"),
    ("no water to draw a source on", np.zeros((3, 3), np.int32), 2, {},
     "no visitable cell to place a source on"),
    ("given source without water", np.zeros((3, 3), np.int32), 1, {"_source_points_pos": sources((1, 1))},
     "bad source point position 1,1 is not visitable"),
    # wind
    ("wind of 3", BASE, 1, {"_wind_speed": np.zeros(3)}, "bad wind speed shape 1x3 when it should be 2x1"),
    ("wind of 1", BASE, 1, {"_wind_speed": np.zeros(1)}, "bad wind speed shape 1x1 when it should be 2x1"),
    # particles: shape, then every particle's cell on the map (the column index is reported)
    ("particles 3x4", BASE, 1, {"_contamination_position": np.zeros((3, 4))},
     "bad contamination position shape 4x3 when it should be 2xN"),
    ("particles 1x5", BASE, 1, {"_contamination_position": np.zeros((1, 5))},
     "bad contamination position shape 5x1 when it should be 2xN"),
    ("one-dimensional particle of 3", BASE, 1, {"_contamination_position": np.zeros(3)},
     "bad contamination position shape 1x3 when it should be 2xN"),
    ("x at the far edge", BASE, 1, {"_contamination_position": np.array([[0.5, 4.0], [0.5, 1.0]])},
     "bad contamination position 1 is outside the map"),
    ("y at the far edge", BASE, 1, {"_contamination_position": np.array([[0.5, 1.5, 3.9], [0.5, 2.5, 4.0]])},
     "bad contamination position 2 is outside the map"),
    ("x of -1", BASE, 1, {"_contamination_position": np.array([[-1.0], [0.5]])},
     "bad contamination position 0 is outside the map"),
    ("y below -1", BASE, 1, {"_contamination_position": np.array([[0.5, 0.5], [-0.5, -1.5]])},
     "bad contamination position 1 is outside the map"),
    ("not a number", BASE, 1, {"_contamination_position": np.array([[0.5, 0.5], [0.5, np.nan]])},
     "bad contamination position 1 is outside the map"),
    ("infinite", BASE, 1, {"_contamination_position": np.array([[np.inf], [0.5]])},
     "bad contamination position 0 is outside the map"),
    ("beyond 32 bits", BASE, 1, {"_contamination_position": np.array([[0.5, 0.5, 1e10], [0.5, 0.5, 0.5]])},
     "bad contamination position 2 is outside the map"),
    ("first of several", BASE, 1, {"_contamination_position": np.array([[0.5, 9.0, -3.0], [0.5, 0.5, 0.5]])},
     "bad contamination position 1 is outside the map"),
    # currents: both tested before either is stored; columns printed first, the expected x_size x y_size
    ("u in the layout of the map, v empty", OBLONG, 1, {"_u": np.zeros((4, 5))},
     "bad u or v shape 5x4  0x0 when it should be 4x5"),
    ("u in the generated layout, v empty", OBLONG, 1, {"_u": np.zeros((5, 4))},
     "bad u or v shape 4x5  0x0 when it should be 4x5"),
    ("v only", OBLONG, 1, {"_v": np.zeros((5, 4))},
     "bad u or v shape 0x0  4x5 when it should be 4x5"),
    ("both in the layout of the map", OBLONG, 1, {"_u": np.zeros((4, 5)), "_v": np.zeros((4, 5))},
     "bad u or v shape 5x4  5x4 when it should be 4x5"),
    ("v too wide", OBLONG, 1, {"_u": np.zeros((5, 4)), "_v": np.zeros((5, 5))},
     "bad u or v shape 4x5  5x5 when it should be 4x5"),
    ("square map, u only", BASE, 1, {"_u": np.zeros((4, 4))},
     "bad u or v shape 4x4  0x0 when it should be 4x4"),
]


@pytest.mark.parametrize("base, number_of_sources, arguments, message", [case[1:] for case in CASES],
                         ids=[case[0] for case in CASES])
def test_a_bad_input_is_reported_on_stdout_then_raised(capfd, base, number_of_sources, arguments, message):
    sim = marlinth.marlinth(base, _number_of_sources=number_of_sources, _random_seed=1)
    expect_failure(capfd, lambda: sim.reset(**arguments), message)


def test_particles_just_inside_the_map_are_accepted():
    sim = marlinth.marlinth(BASE, _number_of_sources=1, _random_seed=1)
    particles = np.array([[-0.999, 3.999, 0.0], [3.999, -0.5, 2.0]])
    sim.reset(_contamination_position=particles)
    np.testing.assert_array_equal(sim.contamination_position, particles)


@pytest.mark.parametrize(
    "arguments, message",
    [
        ({"_source_points_pos": sources((4, 0)), "_wind_speed": np.zeros(3)},
         "bad source point position 4,0 is out of bounds"),
        ({"_wind_speed": np.zeros(3), "_contamination_position": np.zeros((3, 1))},
         "bad wind speed shape 1x3 when it should be 2x1"),
        ({"_contamination_position": np.zeros((3, 1)), "_u": np.zeros((1, 1))},
         "bad contamination position shape 1x3 when it should be 2xN"),
        ({"_contamination_position": np.array([[7.0], [0.5]]), "_u": np.zeros((1, 1))},
         "bad contamination position 0 is outside the map"),
    ],
    ids=["sources before wind", "wind before particles", "particle shape before currents",
         "particle place before currents"],
)
def test_the_first_failing_step_is_reported(capfd, arguments, message):
    sim = marlinth.marlinth(BASE, _number_of_sources=1, _random_seed=1)
    expect_failure(capfd, lambda: sim.reset(**arguments), message)


# --- what a failing reset leaves changed --------------------------------------------------------

VALID_SOURCE = sources((2, 3))
WIND = np.array([0.125, -0.5])
PARTICLES = np.array([[2.5, 3.25], [0.5, 3.75]])
U = np.full((4, 4), 0.25)
V = np.full((4, 4), -0.75)
BAD_SOURCE = sources((4, 0))
BAD_WIND = np.zeros(3)
BAD_PARTICLES = np.zeros((3, 2))
OFF_MAP_PARTICLES = np.array([[0.5, 4.5], [0.5, 0.5]])
RESEED = 50


def member_copies(sim):
    names = ("source_points", "wind_speed", "contamination_position", "u", "v", "density")
    return {name: np.array(getattr(sim, name)) for name in names}


def drawn_source(model):
    return draw_sources(model, visitable_cells(BASE), 1)


def particles_on_the_drawn_source(model):
    drawn = drawn_source(model)
    return {"source_points": drawn, "wind_speed": WIND, "contamination_position": drawn.astype(np.float64)}


# (id, arguments of the failing reset, the members it must have replaced as the model engine gives them)
FAILING_RESETS = [
    ("sources", {"_source_points_pos": BAD_SOURCE, "_wind_speed": WIND}, lambda model: {}),
    ("wind after given sources", {"_source_points_pos": VALID_SOURCE, "_wind_speed": BAD_WIND},
     lambda model: {"source_points": VALID_SOURCE}),
    ("wind after drawn sources", {"_wind_speed": BAD_WIND},
     lambda model: {"source_points": drawn_source(model)}),
    ("particle shape after drawn wind", {"_source_points_pos": VALID_SOURCE, "_contamination_position": BAD_PARTICLES},
     lambda model: {"source_points": VALID_SOURCE, "wind_speed": draw_wind(model)}),
    ("particle place after given wind", {"_wind_speed": WIND, "_contamination_position": OFF_MAP_PARTICLES},
     lambda model: {"source_points": drawn_source(model), "wind_speed": WIND}),
    ("currents", {"_source_points_pos": VALID_SOURCE, "_wind_speed": WIND, "_contamination_position": PARTICLES,
                  "_u": U},
     lambda model: {"source_points": VALID_SOURCE, "wind_speed": WIND, "contamination_position": PARTICLES}),
    ("currents after derived particles", {"_wind_speed": WIND, "_v": V}, particles_on_the_drawn_source),
]


@pytest.mark.parametrize("arguments, replaced", [case[1:] for case in FAILING_RESETS],
                         ids=[case[0] for case in FAILING_RESETS])
def test_a_failing_reset_keeps_what_its_earlier_steps_did(capfd, arguments, replaced):
    sim = marlinth.marlinth(BASE, _number_of_sources=1, _random_seed=1)
    sim.reset(_seed=1, _source_points_pos=sources((3, 3)), _wind_speed=np.array([1.0, 1.0]),
              _contamination_position=np.array([[1.5], [2.5]]), _u=np.ones((4, 4)), _v=np.ones((4, 4)))
    before = member_copies(sim)

    with pytest.raises(RuntimeError):
        sim.reset(_seed=RESEED, **arguments)
    capfd.readouterr()

    model = Engine(RESEED)
    expected = dict(before, **replaced(model))
    after = member_copies(sim)
    for name in expected:
        np.testing.assert_array_equal(after[name], expected[name], err_msg=name)
    # The engine was reseeded and has made the draws of the steps done, and no other.
    np.testing.assert_array_equal(next_wind(sim, VALID_SOURCE), draw_wind(model))


def test_after_a_failure_at_the_currents_density_counts_the_old_particles_and_the_count_restarts(capfd):
    # The count of steps is not exposed; it shows in the message a step prints when it finds a particle
    # in a cell counted empty, which is the state a failure at the currents leaves behind.
    base = np.ones((5, 5), dtype=np.int32)
    sim = marlinth.marlinth(base, _gamma=0.0, _number_of_sources=0, _random_seed=1)
    still = {"_wind_speed": np.zeros(2), "_contamination_position": np.array([[1.5], [1.5]])}
    sim.reset(_u=np.zeros((5, 5)), _v=np.zeros((5, 5)), **still)
    for _ in range(3):
        sim.step()
    with pytest.raises(RuntimeError):
        sim.reset(_u=np.zeros((5, 5)), _wind_speed=np.zeros(2), _contamination_position=np.array([[2.5], [3.5]]))
    expected_density = np.zeros((5, 5), dtype=np.int32)
    expected_density[1, 1] = 1
    np.testing.assert_array_equal(sim.density, expected_density)
    capfd.readouterr()
    sim.step()  # still initiated by the first reset
    assert capfd.readouterr().out == (
        "something weird happened, erased particle where should be none, move in at 0  2.5 3.5\n"
    )


@pytest.mark.parametrize(
    "base, number_of_sources, arguments",
    [
        (BASE, 1, {"_source_points_pos": BAD_SOURCE}),
        (np.zeros((3, 3), np.int32), 1, {}),
        (BASE, 1, {"_wind_speed": BAD_WIND}),
        (BASE, 1, {"_contamination_position": OFF_MAP_PARTICLES}),
        (BASE, 1, {"_u": U}),
    ],
    ids=["sources", "no water", "wind", "particles", "currents"],
)
def test_a_failing_first_reset_leaves_the_simulator_uninitiated(capfd, base, number_of_sources, arguments):
    sim = marlinth.marlinth(base, _number_of_sources=number_of_sources, _random_seed=1)
    with pytest.raises(RuntimeError):
        sim.reset(**arguments)
    with pytest.raises(RuntimeError, match="^Environment not initiated!$"):
        sim.step()
    capfd.readouterr()
    if (base == 1).any():  # a good reset then initiates it
        sim.reset()
        sim.step()


def test_a_failure_after_a_good_reset_keeps_the_simulator_initiated(capfd):
    sim = marlinth.marlinth(BASE, _number_of_sources=1, _random_seed=1)
    sim.reset()
    with pytest.raises(RuntimeError):
        sim.reset(_source_points_pos=BAD_SOURCE)
    sim.step()
