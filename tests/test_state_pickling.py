"""Copying and pickling a simulator mid-run.

A copy (copy.copy, copy.deepcopy, pickle at any protocol, or in another process) must go on bit for
bit as the original does: the same positions, counts, draws and notices, through releases, exits and
free-cell searches. A state that is damaged, cut short or describes no possible simulator is refused
with ValueError, never run.
"""

import copy
import pickle
import subprocess
import sys
import textwrap
import threading

import numpy as np
import pytest
from hypothesis import given
from hypothesis import strategies as st

import marlinth
from hypothesis_profile import fuzz_settings
from state_format import decode, encode


def coast(x_size=40, y_size=30):
    cells = np.ones((x_size, y_size), dtype=np.int32)
    cells[:, y_size * 2 // 3 :] = 0
    cells[x_size // 3 : x_size // 2, 5:9] = 2
    return cells


def busy_simulator(seed=11, triangular=False):
    """Capacity 2 and a source on the edge with a wide jitter: every step moves, removes and releases
    particles, searches free cells and prints notices."""
    sim = marlinth.marlinth(coast(), _dt=1.0, _kw=0.4, _gamma=1.5, _flow=20.0, _number_of_sources=2,
                            _max_contamination_value=2, _source_fuel=3000, _random_seed=seed,
                            _triangular=triangular)
    sim.reset(_seed=seed, _source_points_pos=np.array([[0, 20], [3, 10]], dtype=np.int32))
    for _ in range(5):
        sim.step()
    return sim


def snapshot(sim):
    return [np.array(getattr(sim, name)) for name in
            ("contamination_position", "density", "source_points", "wind_speed", "u", "v", "x", "y")]


def assert_same(a, b):
    for left, right in zip(snapshot(a), snapshot(b)):
        assert left.dtype == right.dtype and left.shape == right.shape
        assert left.tobytes() == right.tobytes()


def run_on(sim, steps, capfd):
    """Steps and returns the states and the notices printed along the way."""
    capfd.readouterr()
    states = []
    for step in range(steps):
        sim.step()
        states.append(snapshot(sim))
        if step == steps // 2:
            sim.reset()  # a new scenario drawn from the engine as it stands
    return states, capfd.readouterr().out


COPIES = {f"pickle protocol {p}": (lambda p: lambda sim: pickle.loads(pickle.dumps(sim, protocol=p)))(p)
          for p in range(pickle.HIGHEST_PROTOCOL + 1)}
COPIES["copy.copy"] = copy.copy
COPIES["copy.deepcopy"] = copy.deepcopy


@pytest.mark.parametrize("make_copy", COPIES.values(), ids=COPIES.keys())
def test_a_copy_goes_on_exactly_as_the_original(make_copy, capfd):
    original = busy_simulator()
    clone = make_copy(original)
    assert type(clone) is marlinth.marlinth and clone is not original
    assert_same(clone, original)
    expected, expected_notices = run_on(original, 40, capfd)
    got, notices = run_on(clone, 40, capfd)
    for left, right in zip(expected, got):
        for a, b in zip(left, right):
            assert a.tobytes() == b.tobytes()
    assert notices == expected_notices
    # The run did what the comparison is meant to cover.
    assert "particle spawned outside map" in notices


def test_a_state_restored_in_another_process_goes_on_identically(tmp_path, capfd):
    original = busy_simulator(seed=4, triangular=True)
    path = tmp_path / "sim.pickle"
    path.write_bytes(pickle.dumps(original))
    program = textwrap.dedent(
        """
        import pickle, sys
        import numpy as np
        sim = pickle.loads(open(sys.argv[1], "rb").read())
        for _ in range(30):
            sim.step()
        np.save(sys.argv[2], np.array(sim.contamination_position))
        np.save(sys.argv[3], np.array(sim.density))
        """
    )
    result = subprocess.run([sys.executable, "-c", program, str(path), str(tmp_path / "p.npy"), str(tmp_path / "d.npy")],
                            capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    capfd.readouterr()
    for _ in range(30):
        original.step()
    assert np.load(tmp_path / "p.npy").tobytes() == np.array(original.contamination_position).tobytes()
    assert np.load(tmp_path / "d.npy").tobytes() == np.array(original.density).tobytes()
    assert result.stdout == capfd.readouterr().out


def test_views_of_the_original_and_of_the_copy_do_not_share_storage():
    original = busy_simulator()
    views = [original.contamination_position, original.density, original.wind_speed, original.u]
    kept = [np.array(view) for view in views]
    clone = copy.deepcopy(original)
    for _ in range(3):
        clone.step()
    clone.reset(_seed=99)
    for view, value in zip(views, kept):
        assert view.tobytes() == value.tobytes()
    clone_views = [clone.contamination_position, clone.density]
    clone_kept = [np.array(view) for view in clone_views]
    for _ in range(3):
        original.step()
    for view, value in zip(clone_views, clone_kept):
        assert view.tobytes() == value.tobytes()
    assert not np.shares_memory(clone.density, original.density)


def test_a_copy_before_the_first_reset_needs_a_reset_and_then_draws_as_the_original(capfd):
    original = marlinth.marlinth(coast(), _random_seed=-1)  # a seed of its own: only the engine tells it
    capfd.readouterr()
    clone = pickle.loads(pickle.dumps(original))
    assert "no seed specified" not in capfd.readouterr().out  # restoring seeds nothing
    with pytest.raises(RuntimeError, match="Environment not initiated!"):
        clone.step()
    original.reset()
    clone.reset()
    assert_same(clone, original)


def test_a_copy_keeps_the_fuel_and_release_budget():
    original = busy_simulator()
    for _ in range(100):  # the fuel runs out
        original.step()
    clone = copy.deepcopy(original)
    clone.reset(_seed=3)
    original.reset(_seed=3)
    for _ in range(3):
        clone.step()
        original.step()
    assert_same(clone, original)


def test_copies_taken_while_another_thread_steps_are_whole():
    """The state is taken as one call among the others on the instance, never half a step."""
    sim = busy_simulator()
    done = threading.Event()

    def step_on():
        while not done.is_set():
            sim.step()

    thread = threading.Thread(target=step_on)
    thread.start()
    try:
        for _ in range(40):
            clone = copy.deepcopy(sim)  # a torn state would not count its particles right, and be refused
            assert clone.density.sum() == clone.contamination_position.shape[1]
    finally:
        done.set()
        thread.join()


def test_getstate_gives_bytes_and_setstate_takes_only_bytes():
    sim = busy_simulator()
    state = sim.__getstate__()
    assert type(state) is bytes and state[:8] == b"MARLINTH"
    blank = marlinth.marlinth.__new__(marlinth.marlinth)
    with pytest.raises(TypeError):
        blank.__setstate__(bytearray(state))
    blank.__setstate__(state)
    assert_same(blank, sim)


def test_setstate_on_a_live_simulator_makes_it_the_saved_one():
    """As pickle expects of __setstate__: the instance takes the saved state whole (another map,
    parameters, engine and scenario) and goes on as the saved simulator does. Views read before keep
    the arrays they showed."""
    saved = busy_simulator(seed=3, triangular=True)
    live = marlinth.marlinth(np.ones((9, 7), dtype=np.int32), _random_seed=5)
    live.reset(_seed=5)
    live.step()
    before = np.array(live.density)
    view = live.density
    live.__setstate__(saved.__getstate__())
    assert live.__getstate__() == saved.__getstate__()
    assert np.array_equal(view, before)
    for _ in range(3):
        live.step()
        saved.step()
    assert_same(live, saved)


def test_setstate_refused_on_a_live_simulator_leaves_it_as_it_was():
    live = busy_simulator()
    state = live.__getstate__()
    with pytest.raises(ValueError, match="invalid simulator state: .*negative step count"):
        live.__setstate__(changed(step_count=-1))
    with pytest.raises(TypeError):
        live.__setstate__(bytearray(state))
    assert live.__getstate__() == state


def test_the_step_that_would_pass_the_largest_step_count_is_refused():
    """The step count is 32 bits: a state at its largest value is one a long run reaches, and is
    taken; its next step is refused, changing nothing, until a reset counts from 0 again."""
    sim = restore(changed(step_count=2**31 - 2))
    sim.step()
    state = sim.__getstate__()
    assert decode(state)["step_count"] == 2**31 - 1
    with pytest.raises(OverflowError, match="the step count cannot pass 2147483647"):
        sim.step()
    assert sim.__getstate__() == state
    assert pickle.loads(pickle.dumps(sim)).__getstate__() == state
    sim.reset()
    sim.step()
    assert decode(sim.__getstate__())["step_count"] == 1


# --- refused states -------------------------------------------------------------------------------


def small_state():
    sim = marlinth.marlinth(coast(8, 6), _number_of_sources=1, _max_contamination_value=2, _random_seed=2)
    sim.reset(_seed=2, _source_points_pos=np.array([[2], [1]], dtype=np.int32))
    sim.step()
    return sim.__getstate__()


def restore(state):
    sim = marlinth.marlinth.__new__(marlinth.marlinth)
    sim.__setstate__(state)
    return sim


def changed(**fields):
    state = decode(small_state())
    state.update(fields)
    return encode(state)


def with_matrix(name, change):
    state = decode(small_state())
    rows, cols, values = state[name]
    state[name] = change(rows, cols, values.copy())
    return encode(state)


def counts_off_by_one(rows, cols, values):
    values[0] += 1
    return rows, cols, values


def particle_at(x):
    def change(rows, cols, values):
        values[0] = x
        return rows, cols, values
    return change


def land_under_source():
    state = decode(small_state())
    state["cells"][2 + 1 * state["x_size"]] = 0  # cell (2, 1), the source's
    return encode(state)


REFUSED = {
    "other magic": (lambda: b"XARLINTH" + small_state()[8:], "not a saved marlinth simulator"),
    "later version": (lambda: changed(version=2), "format version 2"),
    "flag neither true nor false": (lambda: changed(initiated=2), "initiated"),
    "negative step count": (lambda: changed(step_count=-1), "negative step count"),
    "sources and their count differ": (lambda: changed(number_of_sources=2), "source_points"),
    "engine position beyond its words": (lambda: changed(engine_position=625), "position"),
    "engine words all zero": (lambda: changed(engine_words=np.zeros(624, np.uint32)), "all zero"),
    "counts that do not count the particles": (lambda: with_matrix("density", counts_off_by_one), "density"),
    "a particle off the map": (lambda: with_matrix("contamination_position", particle_at(-3.0)), "outside the map"),
    "a particle at NaN": (lambda: with_matrix("contamination_position", particle_at(np.nan)), "outside the map"),
    "a source on land": (land_under_source, "not on a water cell"),
    "currents of the wrong shape": (
        lambda: with_matrix("u", lambda rows, cols, values: (cols, rows, values)), "u or v"),
    "wind of three elements": (
        lambda: with_matrix("wind_speed", lambda rows, cols, values: (3, 1, np.append(values, 0.0))), "wind_speed"),
    "density of another size": (
        lambda: with_matrix("density", lambda rows, cols, values: (rows * cols, 1, values)), "density"),
    "a negative size": (lambda: with_matrix("v", lambda rows, cols, values: (-rows, -cols, values[:0])), "negative"),
    "a size beyond the bytes": (lambda: with_matrix("u", lambda rows, cols, values: (2**62, 4, values)), "cut short"),
    "bytes after the end": (lambda: small_state() + b"\0", "follow the end"),
}


@pytest.mark.parametrize("make_state, reason", REFUSED.values(), ids=REFUSED.keys())
def test_a_bad_state_is_refused_with_a_reason(make_state, reason):
    with pytest.raises(ValueError, match="invalid simulator state: .*" + reason):
        restore(make_state())


def test_every_truncation_of_a_state_is_refused():
    state = small_state()
    for length in range(len(state)):
        with pytest.raises(ValueError, match="invalid simulator state"):
            restore(state[:length])


@fuzz_settings(300)
@given(st.data())
def test_a_damaged_state_is_refused_or_runs_soundly(data):
    """Bytes overwritten anywhere: the state is refused, or it is a state a simulator can be in, and
    then it steps and resets without fault (the sanitizer build checks every access)."""
    state = bytearray(small_state())
    for _ in range(data.draw(st.integers(1, 4))):
        at = data.draw(st.integers(0, len(state) - 1))
        state[at] = data.draw(st.integers(0, 255))
    try:
        sim = restore(bytes(state))
    except ValueError as error:
        assert str(error).startswith("invalid simulator state: ")
        return
    try:
        for _ in range(3):
            sim.step()
    except RuntimeError as error:
        assert str(error) == "Environment not initiated!"
        return
    assert sim.density.sum() == sim.contamination_position.shape[1]


INT32_EDGES = [-(2**31), -1, 0, 1, 2**31 - 2, 2**31 - 1]
REAL_EDGES = [np.nan, np.inf, -np.inf, 0.0, -0.0, 5e-324, 1e-310, 1e308, -1e308]
FLOAT32_EDGES = [np.nan, np.inf, -np.inf, 0.0, -0.0, 1.4e-45, 3.4e38, -3.4e38, 16777216.0]


def edge_value(data, fmt, name):
    """A value for a scalar of the state, drawn mostly from the edges of its type. The fuel stays
    small: a budget that releases two billion particles is a run that needs 32 GB, not a fault."""
    if name == "source_fuel":
        return data.draw(st.integers(-5, 5000))
    if fmt == "i":
        return data.draw(st.sampled_from(INT32_EDGES) | st.integers(-(2**31), 2**31 - 1))
    if fmt == "d":
        return data.draw(st.sampled_from(REAL_EDGES) | st.floats(-1e6, 1e6))
    if fmt == "f":
        return data.draw(st.sampled_from(FLOAT32_EDGES) | st.floats(-1e6, 1e6, width=32))
    return data.draw(st.integers(0, 255))


@fuzz_settings(200)
@given(st.data())
def test_a_state_with_scalars_at_their_edges_is_refused_or_runs_soundly(data):
    """Counters, parameters and flags set to the edges of their types, and particles at the edges of
    their cells: the state is refused, or it steps, resets and steps again without fault (the
    sanitizer build checks every access and every signed overflow), the counts matching the
    particles throughout."""
    from state_format import SCALARS

    state = decode(small_state())
    for name, fmt in data.draw(st.lists(st.sampled_from(SCALARS), min_size=1, max_size=4, unique=True)):
        state[name] = edge_value(data, fmt, name)
    rows, cols, values = state["contamination_position"]
    values = values.copy()
    for k in data.draw(st.lists(st.integers(0, values.size - 1), max_size=3)):
        extent = state["x_size"] if k % 2 == 0 else state["y_size"]
        values[k] = data.draw(st.sampled_from([-0.999999, 0.0, extent - 1e-9, extent - 1.0]))
    state["contamination_position"] = (rows, cols, values)
    counts = np.zeros((state["x_size"], state["y_size"]), dtype=np.int64)
    for x, y in values.reshape(cols, rows):
        if -1 < x < state["x_size"] and -1 < y < state["y_size"]:
            counts[int(x), int(y)] += 1
    state["density"] = (state["x_size"], state["y_size"], counts.T.ravel().astype(np.int32))
    try:
        sim = restore(encode(state))
    except ValueError as error:
        assert str(error).startswith("invalid simulator state: ")
        return
    for _ in range(2):
        try:
            for _ in range(3):
                sim.step()
        except RuntimeError as error:
            assert str(error) == "Environment not initiated!"
        except OverflowError as error:
            assert str(error).startswith("the step count cannot pass")
        assert sim.density.sum() == sim.contamination_position.shape[1]
        sim.reset()
