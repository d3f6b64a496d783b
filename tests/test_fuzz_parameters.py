"""Constructor parameters at their extremes, on maps of every shape, followed by a reset and steps.

The constructors validate no parameter: every value is stored and the simulation follows the rules
with it, however absurd. Whatever the values (0, negative, huge, NaN, infinite) the calls end, the
state keeps its shapes, the counts agree with the positions and every particle stays on the map;
the only failures are the documented ones (a negative number of sources, no water to draw sources on,
stepping before a reset).

Release loops that would never end by the plain rules (an accumulator that no longer falls, or a
negative dt, while no attempt can land on the map) stop the source for the step instead; the tests
here check that they end, and that cases which do end by the plain rules are not changed by it.
"""

import math

import numpy as np
import pytest
from hypothesis import given
from hypothesis import strategies as st

import marlinth
from hypothesis_profile import fuzz_settings
from scenario_checks import ScenarioWatch

NAN, INF = math.nan, math.inf
SPAWNED_OUTSIDE = "something really bad happened with simulator, particle spawned outside map"

EXTREME_FLOATS = [0.0, -0.0, 1.0, -1.0, 0.5, 10.0, -10.0, 1e-300, 5e-324, 1e300, -1e300, 1.7976931348623157e308,
                  NAN, INF, -INF]
# gamma: a jitter so wide that practically no attempt lands stops a source's loop; finite widths whose
# landing share is small but not negligible would only make the test slow, so they stay moderate.
GAMMAS = [0.0, -0.0, 0.25, 1.0, -1.0, 3.0, 1e-300, 1e300, -1e300, NAN, INF, -INF]
FLOWS = [0.0, -0.0, 0.3, 1.0, 50.0, -50.0, 1e30, -1e30, 1e300, NAN, INF, -INF]
SOURCE_COUNTS = [0, 1, 3, -1, -(2**31)]
CAPACITIES = [0, 1, 2, 5, -1, -(2**31), 2**31 - 1]
FUELS = [0, 1, 7, 60, -1, -(2**31)]
SEEDS = [0, 1, -2, 2**31 - 1, -(2**31)]
EMPTY_SHAPES = [(0, 0), (0, 5), (5, 0)]
SHAPES = [(1, 1), (1, 4), (4, 1), (2, 2), (3, 3), (6, 5), (4, 9), (12, 10)]


def mostly(moderate, extreme):
    """Two draws in three from values that keep a run going, one from the extremes: every extreme
    meets the others and still leaves particles to move and fuel to release in many examples."""
    return st.one_of(st.sampled_from(moderate), st.sampled_from(moderate), st.sampled_from(extreme))


@st.composite
def base_matrices(draw):
    rows, cols = draw(mostly(SHAPES, EMPTY_SHAPES + SHAPES))
    values = draw(st.lists(st.sampled_from([1, 1, 1, 1, 0, 2, -1]), min_size=rows * cols, max_size=rows * cols))
    return np.array(values, dtype=np.int32).reshape(rows, cols)


@st.composite
def parameters(draw):
    chosen = {
        "_dt": draw(mostly([0.5, 1.0, 2.0], EXTREME_FLOATS)),
        "_kw": draw(mostly([0.0, 0.1, 0.5], EXTREME_FLOATS)),
        "_kc": draw(mostly([0.0, 0.5, 1.0], EXTREME_FLOATS)),
        "_gamma": draw(mostly([0.25, 0.5, 1.0], GAMMAS)),
        "_flow": draw(mostly([0.5, 2.0, 10.0], FLOWS)),
        "_number_of_sources": draw(mostly([1, 2, 3], SOURCE_COUNTS)),
        "_max_contamination_value": draw(mostly([1, 2, 5], CAPACITIES)),
        "_source_fuel": draw(mostly([5, 20, 60], FUELS)),
        "_random_seed": draw(st.sampled_from(SEEDS)),
        "_triangular": draw(st.booleans()),
    }
    # The largest fuel only with releases bounded by the accumulator (a finite flow added per step
    # and a positive dt), so that a step cannot try to release two billion particles.
    if draw(st.integers(0, 5)) == 0:
        chosen.update(_source_fuel=2**31 - 1, _flow=draw(st.sampled_from([0.0, 1.0, 50.0, NAN])),
                      _dt=draw(st.sampled_from([0.5, 10.0, 1e-300, NAN, -10.0])))
    return chosen


@fuzz_settings(max_examples=300)
@given(base=base_matrices(), kwargs=parameters(), steps=st.integers(0, 6))
def test_extreme_parameters_keep_the_state_sound(capfd, base, kwargs, steps):
    x_size, y_size = base.shape
    if kwargs["_number_of_sources"] < 0:
        with pytest.raises(MemoryError) as raised:
            marlinth.marlinth(base, **kwargs)
        assert str(raised.value) == "bad allocation"
        return

    sim = marlinth.marlinth(base, **kwargs)
    sources = kwargs["_number_of_sources"]
    assert sim.x.shape == (y_size, x_size) and sim.y.shape == (y_size, x_size)
    np.testing.assert_array_equal(sim.source_points, np.zeros((2, sources)))
    for name in ("contamination_position", "density", "u", "v", "wind_speed"):
        assert getattr(sim, name).size == 0
    np.testing.assert_array_equal(sim.get_normalized_density(), np.zeros((x_size, y_size)))
    with pytest.raises(RuntimeError, match="^Environment not initiated!$"):
        sim.step()

    if sources > 0 and not (base == 1).any():
        with pytest.raises(RuntimeError, match="^no visitable cell to place a source on$"):
            sim.reset()
        with pytest.raises(RuntimeError, match="^Environment not initiated!$"):
            sim.step()
        capfd.readouterr()
        return

    watch = ScenarioWatch(base, kwargs["_gamma"], sources)
    sim.reset()
    watch.consistent = True
    watch.particles_replaced(sim)
    assert all(base[x, y] == 1 for x, y in watch.sources)
    assert sim.contamination_position.shape == (2, sources)
    watch.check(sim)
    for _ in range(steps):
        sim.step()
        watch.check(sim)
        assert sim.get_normalized_density(True).shape == (x_size, y_size)
        assert sim.get_normalized_density(False).shape == (x_size, y_size)
    capfd.readouterr()


def edge_source_map():
    """8 x 8 cells: water in rows 0 to 2, land of value 0 elsewhere. A particle given at (5.5, 5.5) can
    only be offered land cells (its jitter reaches cells 3 to 7), so it never moves."""
    cells = np.zeros((8, 8), dtype=np.int32)
    cells[0:3, :] = 1
    return cells


def edge_source_run(flow, dt, gamma=1.0, fuel=40, steps=1):
    """kw and kc are 0, so dt only plays a part in the release loop."""
    sim = marlinth.marlinth(edge_source_map(), _dt=dt, _kw=0.0, _kc=0.0, _gamma=gamma, _flow=flow,
                            _number_of_sources=1, _max_contamination_value=100, _source_fuel=fuel, _random_seed=5)
    sim.reset(_seed=5, _source_points_pos=np.array([[0], [3]]), _contamination_position=np.array([[5.5], [5.5]]))
    for _ in range(steps):
        sim.step()
    return sim


@pytest.mark.parametrize("flow, dt", [(INF, 10.0), (1e300, 10.0), (1e30, 10.0), (-50.0, -10.0), (-INF, -1.0)])
def test_a_loop_that_ends_by_the_rules_keeps_its_outcome(capfd, flow, dt):
    """A source on the edge with gamma 1: a quarter of the attempts land off the map, the rest land.
    By the plain rules the loop goes on until the fuel is spent, since the accumulator never stops it
    (it no longer falls, or with dt < 0 each attempt only raises accumulator x dt), so all 40 units of
    fuel are released in the first step. A large finite flow with a positive dt, which the accumulator
    cannot stop either within 40 releases and the off-map attempts, gives the same run draw for draw."""
    capfd.readouterr()
    sim = edge_source_run(flow, dt)
    notices = capfd.readouterr().out.splitlines()
    reference = edge_source_run(1e6, 10.0)
    reference_notices = capfd.readouterr().out.splitlines()

    positions = np.array(sim.contamination_position)
    assert positions.shape == (2, 41)
    np.testing.assert_array_equal(positions[:, 0], [5.5, 5.5])  # the given particle stayed
    np.testing.assert_array_equal(sim.density.sum(), 41)
    released = positions[:, 1:]
    assert (np.abs(released[0] - 0) <= 2).all() and (np.abs(released[1] - 3) <= 2).all()
    off_map = notices.count(SPAWNED_OUTSIDE)
    assert off_map > 0 and notices == [SPAWNED_OUTSIDE] * off_map
    np.testing.assert_array_equal(positions, reference.contamination_position)
    assert notices == reference_notices

    # Nothing is left to release: later steps make no attempt at all.
    sim.step()
    assert SPAWNED_OUTSIDE not in capfd.readouterr().out


@pytest.mark.parametrize("gamma", [NAN, INF, -INF, 1e300])
@pytest.mark.parametrize("flow, dt", [(INF, 10.0), (1e300, 10.0), (3e38, 1.0), (-50.0, -10.0), (-1.0, -INF)])
def test_a_loop_that_no_attempt_can_end_stops_once_per_source(capfd, gamma, flow, dt):
    """No attempt lands (the jitter is not finite, or spans some 1e300 cells) and the accumulator cannot
    end the loop: each source makes one attempt per step, reports it, and gives up for that step. No
    fuel is spent; the particles, offered positions that are not numbers or far off the map, leave."""
    sim = marlinth.marlinth(np.ones((6, 6), dtype=np.int32), _dt=dt, _gamma=gamma, _flow=flow,
                            _number_of_sources=3, _source_fuel=10, _random_seed=9)
    sim.reset(_seed=9)
    capfd.readouterr()
    for _ in range(4):
        sim.step()
        assert capfd.readouterr().out.splitlines() == [SPAWNED_OUTSIDE] * 3
        assert sim.contamination_position.shape == (2, 0)
        assert sim.density.sum() == 0


@pytest.mark.parametrize("gamma", [NAN, 1e300])
def test_infinite_dt_ends_by_the_accumulator(capfd, gamma):
    """With dt infinite and flow 50 the loop runs while the accumulator is positive; every attempt lands
    off the map and costs 1, so each source makes exactly 50 attempts per step, as the rules say."""
    sim = marlinth.marlinth(np.ones((6, 6), dtype=np.int32), _dt=INF, _gamma=gamma, _flow=50.0,
                            _number_of_sources=3, _source_fuel=10, _random_seed=9)
    sim.reset(_seed=9)
    capfd.readouterr()
    for _ in range(2):
        sim.step()
        assert capfd.readouterr().out.splitlines() == [SPAWNED_OUTSIDE] * 150
