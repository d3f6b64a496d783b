"""Random sequences of resets and steps, with reset inputs of random shapes, dtypes and values.

Each reset input is left out, given empty, given well-formed, or given wrong: a wrong shape, a
dimension too many, a value off the map, not a number, infinite, huge or negative. A small model of
the rules predicts every call's outcome:
  - arguments are converted first (a one-dimensional array of n values is an n x 1 matrix; a vector
    in two dimensions needs exactly one column; three dimensions are refused): a refused argument is a
    TypeError and the simulator does not see the call at all;
  - then the checks in their order (sources, wind, particles, currents), each failing with its message;
    a failure leaves what the earlier steps did (sources, wind, particles) and changes nothing after;
  - only a completed reset initiates the simulator; a step before that fails.
After every call the state is checked: shapes, counts against positions (whenever the counts are known
to agree), every particle on the map and on a cell the rules allow (see scenario_checks.py).
"""

import math

import numpy as np
import pytest
from hypothesis import given
from hypothesis import strategies as st

import marlinth
from hypothesis_profile import fuzz_settings
from scenario_checks import ScenarioWatch, cells_of

NAN, INF = math.nan, math.inf
WILD = [NAN, INF, -INF, 1e300, -1e300, 1.7976931348623157e308]


class Refused(Exception):
    """The argument conversion refuses the call (TypeError)."""


def as_matrix(array, dtype):
    array = np.asarray(array)
    if array.ndim == 1:
        array = array.reshape(-1, 1)
    if array.ndim != 2:
        raise Refused
    return array.astype(dtype)


def as_vector(array):
    array = np.asarray(array)
    if array.ndim == 2 and array.shape[1] == 1:
        array = array[:, 0]
    if array.ndim != 1:
        raise Refused
    return array.astype(np.float64)


# --- inputs ---------------------------------------------------------------------------------------

@st.composite
def maps(draw):
    x_size = draw(st.integers(1, 7))
    y_size = draw(st.sampled_from([x_size, x_size, draw(st.integers(1, 7))]))
    values = draw(st.lists(st.sampled_from([1, 1, 1, 1, 0, 2]), min_size=x_size * y_size, max_size=x_size * y_size))
    return np.array(values, dtype=np.int32).reshape(x_size, y_size)


def empty(draw, dims=2):
    shape = draw(st.sampled_from([(0, 0), (0, 3), (2, 0), (0,)] if dims == 2 else [(0,), (0, 1)]))
    return np.zeros(shape, dtype=draw(st.sampled_from([np.float64, np.int32])))


def reshaped(draw, matrix):
    """The same matrix in another dtype-preserving layout: one dimension when it is a column, Fortran
    order, a strided view."""
    how = draw(st.sampled_from(["as is", "fortran", "strided", "flat"]))
    if how == "fortran":
        return np.asfortranarray(matrix)
    if how == "strided":
        wide = np.repeat(matrix, 2, axis=1)
        return wide[:, ::2]
    if how == "flat" and matrix.ndim == 2 and matrix.shape[1] == 1:
        return matrix[:, 0].copy()
    return matrix


@st.composite
def source_inputs(draw, base, sources, wrong):
    kind = draw(st.sampled_from(["shape", "far", "land", "3-D"] if wrong else ["default", "empty", "good", "good"]))
    x_size, y_size = base.shape
    water = np.argwhere(base == 1)
    if kind == "default":
        return None
    if kind == "empty":
        return empty(draw)
    if kind == "3-D":
        return np.zeros((2, max(sources, 1), 1), dtype=np.int32)
    if kind == "shape":
        rows, cols = draw(st.sampled_from([(2, sources + 1), (3, sources), (1, sources), (sources + 1, 2)]))
        return np.ones((rows, cols), dtype=np.int32)
    if kind == "good" and len(water) and sources:
        picks = water[draw(st.lists(st.integers(0, len(water) - 1), min_size=sources, max_size=sources))].T
    else:
        picks = water[np.zeros(sources, dtype=int)].T if len(water) else np.zeros((2, sources), dtype=np.int64)
    picks = np.array(picks, dtype=np.int64).reshape(2, sources)
    if sources and kind in ("far", "land"):
        column = draw(st.integers(0, sources - 1))
        if kind == "far":
            picks[:, column] = draw(st.sampled_from([(x_size, 0), (0, y_size), (2**31 - 1, 0), (-1, 0), (0, -(2**31))]))
        else:
            land = np.argwhere(base != 1)
            picks[:, column] = land[draw(st.integers(0, len(land) - 1))] if len(land) else (-1, -1)
    dtype = draw(st.sampled_from([np.int32, np.int64, np.float64]))
    return reshaped(draw, picks.astype(dtype))


@st.composite
def wind_inputs(draw, wrong):
    kind = draw(st.sampled_from(["length", "row", "3-D"] if wrong else ["default", "empty", "good", "good"]))
    if kind == "default":
        return None
    if kind == "empty":
        return empty(draw, dims=1)
    values = st.one_of(st.floats(-2, 2), st.sampled_from(WILD))
    if kind == "good":
        wind = np.array([draw(values), draw(values)])
        return wind.reshape(2, 1) if draw(st.booleans()) else wind
    if kind == "length":
        return np.full(draw(st.sampled_from([1, 3, 4])), 0.5).reshape(-1, *draw(st.sampled_from([(), (1,)])))
    if kind == "row":
        return np.zeros(draw(st.sampled_from([(1, 2), (2, 2), (1, 3)])))
    return np.zeros((2, 1, 1))


@st.composite
def particle_inputs(draw, base, wrong):
    kind = draw(st.sampled_from(["off", "off", "rows", "3-D"] if wrong else ["default", "empty", "good", "good"]))
    x_size, y_size = base.shape
    if kind == "default":
        return None
    if kind == "empty":
        return empty(draw)
    if kind == "3-D":
        return np.zeros((2, 2, 1))
    if kind == "rows":
        shape = draw(st.sampled_from([(3, 2), (1, 4), (4, 1), (3,)]))
        return np.full(shape, 0.5)
    count = draw(st.integers(1, 12))
    # Anywhere on the map: the edges of the cells included, and (-1, 0) which truncates to cell 0.
    xs = draw(st.lists(st.sampled_from([-0.5, 0.0, 0.25, x_size / 2, x_size - 0.5, np.nextafter(x_size, 0)]),
                       min_size=count, max_size=count))
    ys = draw(st.lists(st.floats(-0.99, y_size - 0.01), min_size=count, max_size=count))
    positions = np.array([xs, ys], dtype=np.float64)
    if kind == "off":
        column, row = draw(st.integers(0, count - 1)), draw(st.integers(0, 1))
        size = base.shape[row]
        off_map = [-1.0, -1.5, float(size), size + 0.5, -(2.0**31), 2.0**40] + WILD
        positions[row, column] = draw(st.sampled_from(off_map))
    dtype = draw(st.sampled_from([np.float64, np.float64, np.float32]))
    with np.errstate(over="ignore"):  # huge values become infinite in float32
        return reshaped(draw, positions.astype(dtype))


@st.composite
def current_inputs(draw, base, wrong):
    x_size, y_size = base.shape
    kind = draw(st.sampled_from(["one", "transposed", "shape"] if wrong else ["default", "default", "empty", "good"]))
    if kind == "default":
        return None, None
    if kind == "empty":
        return empty(draw), empty(draw)
    values = st.one_of(st.floats(-3, 3), st.sampled_from(WILD))

    def field(shape):
        return np.array(draw(st.lists(values, min_size=shape[0] * shape[1], max_size=shape[0] * shape[1])),
                        dtype=np.float64).reshape(shape)

    good = (y_size, x_size)
    if kind == "good":
        return field(good), field(good)
    if kind == "one":
        return (field(good), None) if draw(st.booleans()) else (None, field(good))
    if kind == "transposed":
        return field((x_size, y_size)), field((x_size, y_size))
    return field(good), field(draw(st.sampled_from([(y_size + 1, x_size), (y_size, x_size + 1), (1, 1)])))


@st.composite
def operations(draw, base, sources):
    ops = []
    for _ in range(draw(st.integers(1, 10))):
        if draw(st.integers(0, 2)) == 0:
            ops.append(("step", draw(st.integers(1, 4))))
            continue
        # Most resets get well-formed or empty inputs only; the others may get one input wrong, so that
        # every check is reached, the last ones too.
        wrong = draw(st.sampled_from([None, None, None, "seed", "sources", "wind", "particles", "currents"]))
        v, u = draw(current_inputs(base, wrong == "currents"))
        arguments = {
            "_seed": draw(st.sampled_from([None, -1, 0, 7, -2, 2**31 - 1]
                                          + ([2**31, 1.5] * 3 if wrong == "seed" else []))),
            "_source_points_pos": draw(source_inputs(base, sources, wrong == "sources")),
            "_wind_speed": draw(wind_inputs(wrong == "wind")),
            "_contamination_position": draw(particle_inputs(base, wrong == "particles")),
            "_v": v,
            "_u": u,
        }
        ops.append(("reset", {name: value for name, value in arguments.items() if value is not None}))
    return ops


# --- the model of one reset -----------------------------------------------------------------------

def predict_reset(arguments, base, sources):
    """(failing step, exception type, message), with step None when the reset completes."""
    x_size, y_size = base.shape
    try:
        seed = arguments.get("_seed", -1)
        if not isinstance(seed, int) or not -(2**31) <= seed < 2**31:
            raise Refused
        given_sources = as_matrix(arguments.get("_source_points_pos", np.zeros((0, 0))), np.int32)
        wind = as_vector(arguments.get("_wind_speed", np.zeros(0)))
        particles = as_matrix(arguments.get("_contamination_position", np.zeros((0, 0))), np.float64)
        v = as_matrix(arguments.get("_v", np.zeros((0, 0))), np.float64)
        u = as_matrix(arguments.get("_u", np.zeros((0, 0))), np.float64)
    except Refused:
        return "conversion", TypeError, None

    if given_sources.size:
        rows, cols = given_sources.shape
        if cols != sources or rows != 2:
            return "sources", RuntimeError, f"bad source points shape {cols}x{rows} when it should be {sources}x2"
        for sx, sy in given_sources.T:
            if sx > x_size - 1 or sy > y_size - 1:
                return "sources", RuntimeError, f"bad source point position {sx},{sy} is out of bounds"
            if not (0 <= sx and 0 <= sy and base[sx, sy] == 1):
                return "sources", RuntimeError, f"bad source point position {sx},{sy} is not visitable"
    elif sources > 0 and not (base == 1).any():
        return "sources", RuntimeError, "no visitable cell to place a source on"
    if wind.size and wind.size != 2:
        return "wind", RuntimeError, f"bad wind speed shape 1x{wind.size} when it should be 2x1"
    if particles.size:
        rows, cols = particles.shape
        if rows != 2:
            return "particles", RuntimeError, f"bad contamination position shape {cols}x{rows} when it should be 2xN"
        on_map = cells_of(particles, x_size, y_size)[2]
        if not on_map.all():
            return "particles", RuntimeError, f"bad contamination position {np.argmin(on_map)} is outside the map"
    if u.size or v.size:
        if u.shape != (y_size, x_size) or v.shape != (y_size, x_size):
            return ("currents", RuntimeError, f"bad u or v shape {u.shape[1]}x{u.shape[0]}  {v.shape[1]}x{v.shape[0]} "
                    f"when it should be {x_size}x{y_size}")
    return None, None, None


def snapshot(sim):
    return {name: np.array(getattr(sim, name)) for name in
            ("source_points", "contamination_position", "density", "u", "v", "wind_speed")}


def assert_same(before, after, names):
    for name in names:
        np.testing.assert_array_equal(after[name], before[name], err_msg=name)


STEPS = ["conversion", "sources", "wind", "particles", "currents", None]
CHANGED_BEFORE = {  # members that the steps before the failing one have replaced
    "conversion": [], "sources": [], "wind": ["source_points"], "particles": ["source_points", "wind_speed"],
    "currents": ["source_points", "wind_speed", "contamination_position"],
}
MEMBERS = ["source_points", "contamination_position", "density", "u", "v", "wind_speed"]


@fuzz_settings(max_examples=200)
@given(data=st.data(), base=maps(), sources=st.integers(0, 3), triangular=st.booleans(),
       gamma=st.sampled_from([0.0, 0.5, 1.0, 2.5]), capacity=st.integers(1, 4))
def test_random_resets_and_steps_follow_the_rules(capfd, data, base, sources, triangular, gamma, capacity):
    ops = data.draw(operations(base, sources))
    sim = marlinth.marlinth(base, _dt=1.0, _gamma=gamma, _flow=1.5, _number_of_sources=sources,
                            _max_contamination_value=capacity, _source_fuel=25, _random_seed=4, _triangular=triangular)
    watch = ScenarioWatch(base, gamma, sources)
    initiated = False
    for op, argument in ops:
        if op == "step":
            for _ in range(argument):
                if not initiated:
                    with pytest.raises(RuntimeError, match="^Environment not initiated!$"):
                        sim.step()
                    break
                sim.step()
                watch.check(sim)
            continue

        failing, error, message = predict_reset(argument, base, sources)
        before = snapshot(sim)
        if failing is None:
            sim.reset(**argument)
            initiated = True
            watch.consistent = True
            watch.particles_replaced(sim)
            check_completed_reset(sim, argument, base, sources)
            watch.check(sim)
            continue

        with pytest.raises(error) as raised:
            sim.reset(**argument)
        if message is not None:
            assert str(raised.value) == message
            assert message in capfd.readouterr().out.splitlines()
        after = snapshot(sim)
        unchanged = [name for name in MEMBERS if name not in CHANGED_BEFORE[failing]]
        assert_same(before, after, unchanged)
        if failing == "currents":
            # The particles are the new scenario's, the counts still the old one's.
            watch.consistent = False
            watch.particles_replaced(sim)
        elif failing in ("wind", "particles"):
            watch.sources_seen(sim)
        if initiated:
            watch.check(sim)
    capfd.readouterr()


def check_completed_reset(sim, arguments, base, sources):
    """What a completed reset stored, against what it was given."""
    source_points = np.array(sim.source_points)
    given_sources = as_matrix(arguments.get("_source_points_pos", np.zeros((0, 0))), np.int32)
    if given_sources.size:
        np.testing.assert_array_equal(source_points, given_sources)
    assert all(base[x, y] == 1 for x, y in source_points.T)
    wind = as_vector(arguments.get("_wind_speed", np.zeros(0)))
    if wind.size:
        np.testing.assert_array_equal(sim.wind_speed, wind)
    else:
        assert ((-1 <= sim.wind_speed) & (sim.wind_speed < 1)).all()
    particles = as_matrix(arguments.get("_contamination_position", np.zeros((0, 0))), np.float64)
    expected = particles if particles.size else source_points.astype(np.float64)
    np.testing.assert_array_equal(sim.contamination_position, expected)
    for name in ("_u", "_v"):
        field = as_matrix(arguments.get(name, np.zeros((0, 0))), np.float64)
        if field.size:
            np.testing.assert_array_equal(getattr(sim, name[1:]), field)
