"""The methods step, reset and get_normalized_density as Python sees them."""

import re
import sys
import threading

import numpy as np
import pytest

import marlinth
from reference_model import normalized_density
from step_scenario import Scenario, notices

X_SIZE, Y_SIZE = 5, 7  # non-square, so that the orientation of every array shows


def new_simulator(**params):
    return marlinth.marlinth(np.ones((X_SIZE, Y_SIZE), dtype=np.int32), _random_seed=9, **params)


def state(sim):
    return {name: getattr(sim, name).copy()
            for name in ("source_points", "contamination_position", "density", "u", "v", "wind_speed")}


def assert_same_state(a, b):
    assert a.keys() == b.keys()
    for name in a:
        assert a[name].dtype == b[name].dtype and np.array_equal(a[name], b[name]), name


def test_reset_signature_names_and_defaults():
    doc = marlinth.marlinth.reset.__doc__
    names = re.findall(r"(\w+): ", doc.split("->")[0])
    assert names == ["self", "_seed", "_source_points_pos", "_v", "_u", "_wind_speed", "_contamination_position"]
    assert "_seed: " in doc and re.search(r"_seed: [^,]*= -1,", doc)
    assert doc.count("array([], shape=(0, 0), dtype=int32)") == 1
    assert doc.count("array([], shape=(0, 0), dtype=float64)") == 3
    assert doc.count("array([], dtype=float64)") == 1
    assert re.search(r"gaussian: bool = True", marlinth.marlinth.get_normalized_density.__doc__)


def test_reset_without_arguments_passes_seed_minus_one_and_empty_inputs():
    by_default, spelled_out = new_simulator(), new_simulator()
    by_default.reset()
    spelled_out.reset(-1, np.zeros((0, 0), np.int32), np.zeros((0, 0)), np.zeros((0, 0)), np.zeros(0),
                      np.zeros((0, 0)))
    assert_same_state(state(by_default), state(spelled_out))
    assert by_default.contamination_position.shape == (2, 3)  # one particle on each drawn source


def currents():
    a = np.arange(Y_SIZE * X_SIZE, dtype=np.float64).reshape(Y_SIZE, X_SIZE) / 100.0
    return a, -a - 1.0


def test_reset_by_position_hands_the_third_argument_to_v_and_the_fourth_to_u():
    a, b = currents()
    sources = np.array([[0, 1, 2], [3, 4, 5]], dtype=np.int32)
    sim = new_simulator()
    sim.reset(3, sources, a, b)
    assert np.array_equal(sim.v, a) and np.array_equal(sim.u, b)
    assert np.array_equal(sim.source_points, sources)
    by_keyword = new_simulator()
    by_keyword.reset(_u=b, _seed=3, _v=a, _source_points_pos=sources)
    assert_same_state(state(sim), state(by_keyword))


def test_reset_with_only_u_by_keyword_fails_the_currents_check(capfd):
    a, _ = currents()
    sim = new_simulator()
    message = f"bad u or v shape {X_SIZE}x{Y_SIZE}  0x0 when it should be {X_SIZE}x{Y_SIZE}"
    with pytest.raises(RuntimeError, match="^" + re.escape(message) + "$"):
        sim.reset(_u=a)
    assert notices(capfd) == [message]


@pytest.mark.parametrize("wind", [[1.0, 0.5], np.array([[1.0], [0.5]]), (1, 0.5), np.array([1.0, 0.5], np.float32)])
def test_wind_accepted_as_a_vector_of_two(wind):
    sim = new_simulator()
    sim.reset(_wind_speed=wind)
    assert sim.wind_speed.shape == (2,) and sim.wind_speed.tolist() == [1.0, 0.5]


def test_wind_of_shape_1_by_2_is_refused_before_the_simulator_runs(capfd):
    sim = new_simulator()
    sim.reset(4)
    before = state(sim)
    notices(capfd)
    with pytest.raises(TypeError):
        sim.reset(5, _wind_speed=np.array([[1.0, 0.5]]))
    assert notices(capfd) == []
    assert_same_state(state(sim), before)  # not even the seed was applied: nothing was called


def test_wind_of_three_values_reaches_the_simulator_and_is_rejected(capfd):
    sim = new_simulator()
    with pytest.raises(RuntimeError, match=r"^bad wind speed shape 1x3 when it should be 2x1$"):
        sim.reset(_wind_speed=np.array([1.0, 0.5, 0.25]))
    assert notices(capfd) == ["bad wind speed shape 1x3 when it should be 2x1"]


@pytest.mark.parametrize("name", ["_source_points_pos", "_v", "_u", "_wind_speed", "_contamination_position"])
def test_three_dimensional_arrays_are_refused(name, capfd):
    sim = new_simulator()
    sim.reset(4)
    before = state(sim)
    notices(capfd)
    with pytest.raises(TypeError):
        sim.reset(**{name: np.zeros((2, 3, 2))})
    assert notices(capfd) == []
    assert_same_state(state(sim), before)


def test_float_sources_are_converted_to_int32():
    sim = new_simulator()
    sim.reset(_source_points_pos=np.array([[1.0, 2.0, 4.0], [6.0, 0.0, 3.0]]))
    assert sim.source_points.dtype == np.int32
    assert sim.source_points.tolist() == [[1, 2, 4], [6, 0, 3]]


def test_arguments_are_copied_not_kept():
    a, b = currents()
    wind = np.array([0.25, -0.5])
    sim = new_simulator()
    sim.reset(1, _v=a, _u=b, _wind_speed=wind)
    a[:] = 7.0
    wind[:] = 7.0
    assert sim.v[0, 0] == 0.0 and sim.wind_speed.tolist() == [0.25, -0.5]


def density_simulator():
    """Particles spread over a 9 x 11 water map with some land: plain and smoothed differ."""
    rng = np.random.default_rng(2)
    base = rng.choice([1, 1, 1, 0], size=(9, 11)).astype(np.int32)
    positions = rng.uniform(0.0, 1.0, size=(2, 60)) * np.array([[9.0], [11.0]])
    sim = marlinth.marlinth(base, _number_of_sources=0, _random_seed=1)
    sim.reset(1, _contamination_position=positions)
    return sim, base


@pytest.mark.parametrize(
    "call, gaussian",
    [
        (lambda sim: sim.get_normalized_density(), True),
        (lambda sim: sim.get_normalized_density(True), True),
        (lambda sim: sim.get_normalized_density(gaussian=True), True),
        (lambda sim: sim.get_normalized_density(False), False),
        (lambda sim: sim.get_normalized_density(gaussian=False), False),
        (lambda sim: sim.get_normalized_density(None), False),
        (lambda sim: sim.get_normalized_density(np.bool_(False)), False),
    ],
)
def test_get_normalized_density_arguments(call, gaussian):
    sim, base = density_simulator()
    expected = normalized_density(base, sim.density, 5, gaussian)
    assert not np.array_equal(expected, normalized_density(base, sim.density, 5, not gaussian))
    assert np.array_equal(call(sim), expected)


def test_get_normalized_density_result_is_a_new_writeable_array_that_the_caller_owns():
    sim, _ = density_simulator()
    result = sim.get_normalized_density()
    assert result.dtype == np.float64 and result.shape == (9, 11)
    assert result.flags.f_contiguous and result.flags.writeable
    kept = result.copy()
    sim.step()
    assert np.array_equal(result, kept)  # a later step leaves it alone
    result[:] = -1.0  # and writing into it changes nothing in the simulator
    again = sim.get_normalized_density()
    assert (again >= 0.0).all() and again is not result


def moving_scenario(wind):
    # Three particles with gamma 0: the wind decides who leaves; one source releases every step.
    return Scenario(base=np.ones((6, 8)), sources=[[3], [4]], positions=[[1.5, 2.5, 4.5], [1.5, 6.5, 3.5]],
                    wind=wind, params={"gamma": 0.0, "dt": 1.0, "flow": 2.0, "kw": 0.5})


def test_views_read_before_a_step_that_appends_keep_their_values():
    sim = moving_scenario((0.0, 0.0)).simulator()
    view = sim.contamination_position
    density_view = sim.density
    old = view.copy()
    sim.step()  # accumulator 2: one release, nobody moves
    assert sim.contamination_position.shape == (2, 4)
    assert np.array_equal(view, old)
    assert density_view[3, 4] == 1 and sim.density[3, 4] == 1  # counts are updated in place


def test_views_read_before_a_step_that_only_moves_keep_their_values():
    scenario = moving_scenario((1.0, 0.0))
    scenario.params["source_fuel"] = 0
    sim = scenario.simulator()
    view = sim.contamination_position
    old = view.copy()
    sim.step()
    assert sim.contamination_position.tolist() == [[2.0, 3.0, 5.0], [1.5, 6.5, 3.5]]
    assert np.array_equal(view, old)


def test_views_read_before_a_step_that_removes_keep_their_values():
    sim = moving_scenario((0.0, 3.0)).simulator()  # +1.5 in y: the particle at y 6.5 leaves
    view = sim.contamination_position
    old = view.copy()
    sim.step()
    assert sim.contamination_position[:, :2].tolist() == [[1.5, 4.5], [3.0, 5.0]]
    assert np.array_equal(view, old)
    del sim
    assert np.array_equal(view, old)  # the view keeps its storage alive on its own


def runs_with_the_lock_released(call):
    """Whether another Python thread runs while `call` is inside the extension.

    With a very long switch interval the interpreter never takes the lock away from a thread; the
    helper thread, woken just before the call, can then only run during the call if the call
    itself lets go of the lock. Repeated a few times so that a slow scheduler cannot fake a failure.
    """
    previous = sys.getswitchinterval()
    sys.setswitchinterval(100.0)
    try:
        for _ in range(3):
            events = []
            go = threading.Event()

            def helper():
                go.wait()
                events.append("helper")

            thread = threading.Thread(target=helper)
            thread.start()
            events.append("before")
            go.set()
            call()
            events.append("after")
            thread.join()
            if events == ["before", "helper", "after"]:
                return True
        return False
    finally:
        sys.setswitchinterval(previous)


def test_the_three_methods_release_the_interpreter_lock(tmp_path):
    # Control: construction from a map file keeps the lock all through, and the check says so.
    path = tmp_path / "big.csv"
    path.write_text(("1," * 899 + "1\n") * 900)
    assert not runs_with_the_lock_released(lambda: marlinth.marlinth(str(path), _random_seed=1))

    big = np.ones((1000, 1000), dtype=np.int32)
    sim = marlinth.marlinth(big, _number_of_sources=0, _random_seed=1, _dt=1.0)
    assert runs_with_the_lock_released(lambda: sim.reset(1))
    rng = np.random.default_rng(1)
    sim.reset(1, _contamination_position=rng.uniform(100.0, 900.0, size=(2, 200_000)))
    assert runs_with_the_lock_released(sim.step)
    assert runs_with_the_lock_released(sim.get_normalized_density)


def test_an_error_inside_a_method_arrives_with_the_lock_held():
    sim = new_simulator()
    with pytest.raises(RuntimeError, match="^Environment not initiated!$"):
        sim.step()
    # The interpreter carries on normally: another thread can run and the object is still usable.
    thread = threading.Thread(target=lambda: None)
    thread.start()
    thread.join()
    sim.reset(1)
    sim.step()
