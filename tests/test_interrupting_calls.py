"""Ctrl-C inside a long step or reset.

A call in the main thread stops within a few milliseconds of a signal whose Python handler raises
(KeyboardInterrupt for Ctrl-C) and raises that exception. It leaves the simulator consistent: the
counts match the particles, every particle is on the map, an interrupted step's releases are taken
back and the moves it made are kept. The next call works. Calls in other threads are never stopped.
"""

import _thread
import copy
import os
import signal
import subprocess
import sys
import textwrap
import threading
import time

import numpy as np
import pytest

import marlinth


def assert_consistent(sim):
    positions = np.array(sim.contamination_position)
    x_size, y_size = sim.density.shape
    assert positions.shape[0] == 2
    assert np.all((positions[0] > -1) & (positions[0] < x_size) & (positions[1] > -1) & (positions[1] < y_size))
    counts = np.zeros((x_size, y_size), dtype=np.int64)
    np.add.at(counts, (positions[0].astype(int), positions[1].astype(int)), 1)
    np.testing.assert_array_equal(counts, sim.density)


def endless_release():
    """The issue's case: a huge flow and fuel on a small map, so every release soon searches the whole
    full map and gives up; the step would run for about a day."""
    sim = marlinth.marlinth(np.ones((100, 100), np.int32), _flow=1e30, _source_fuel=2**31 - 1,
                            _number_of_sources=1, _random_seed=1)
    sim.reset(_seed=1)
    return sim


def interrupt_main_after(delay):
    """Sends the main thread a SIGINT (as Ctrl-C does) after `delay` seconds; gives the time it was sent."""
    sent = []

    def send():
        sent.append(time.monotonic())
        _thread.interrupt_main()

    timer = threading.Timer(delay, send)
    timer.start()
    return timer, sent


def test_the_endless_release_stops_at_ctrl_c_and_takes_its_releases_back():
    sim = endless_release()
    for attempt in range(2):  # the step after an interrupted one runs, and stops again
        timer, sent = interrupt_main_after(0.3)
        with pytest.raises(KeyboardInterrupt):
            sim.step()
        stopped = time.monotonic()
        timer.join()
        assert stopped - sent[0] < 1.0
        assert_consistent(sim)
        # Only the particle the reset put on the source is left (or none, had it drifted off the map).
        assert sim.contamination_position.shape[1] <= 1
    clone = copy.deepcopy(sim)  # the state is one a simulator can be in
    assert_consistent(clone)


def test_ctrl_c_from_outside_stops_a_step_in_another_process():
    program = textwrap.dedent(
        """
        import sys, time
        import numpy as np
        import marlinth

        sim = marlinth.marlinth(np.ones((100, 100), np.int32), _flow=1e30, _source_fuel=2**31 - 1,
                                _number_of_sources=1, _random_seed=1)
        sim.reset(_seed=1)
        print("stepping", file=sys.stderr, flush=True)
        try:
            sim.step()
        except KeyboardInterrupt:
            stopped = time.monotonic()
            positions = np.array(sim.contamination_position)
            counts = np.zeros(sim.density.shape, dtype=np.int64)
            np.add.at(counts, (positions[0].astype(int), positions[1].astype(int)), 1)
            consistent = np.array_equal(counts, sim.density) and positions.shape[1] <= 1
            print(f"interrupted {stopped!r} {consistent}", file=sys.stderr, flush=True)
        """
    )
    child = subprocess.Popen([sys.executable, "-c", program], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                             text=True)
    try:
        assert child.stderr.readline() == "stepping\n"
        time.sleep(0.3)
        sent = time.monotonic()
        os.kill(child.pid, signal.SIGINT)
        report = child.stderr.readline().split()
        assert child.wait(timeout=60) == 0
    finally:
        child.kill()
        child.wait()
    assert report[0] == "interrupted" and report[2] == "True", report
    assert float(report[1]) - sent < 1.0


class AlarmRaises:
    """SIGALRM whose handler raises KeyboardInterrupt, only while armed: a signal that comes after the
    call it was meant for is let go."""

    def __enter__(self):
        self.armed = False
        self.previous = signal.signal(signal.SIGALRM, self.handle)
        return self

    def handle(self, signum, frame):
        if self.armed:
            self.armed = False
            raise KeyboardInterrupt

    def call(self, delay, function):
        """Calls function with the alarm set `delay` seconds ahead; True when it was interrupted."""
        self.armed = True
        signal.setitimer(signal.ITIMER_REAL, delay)
        try:
            function()
            return False
        except KeyboardInterrupt:
            return True
        finally:
            self.armed = False
            signal.setitimer(signal.ITIMER_REAL, 0)

    def __exit__(self, *exc):
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, self.previous)


def test_an_interrupted_transport_keeps_the_moves_made_and_the_next_step_moves_every_particle():
    """Every particle moves by exactly 0.25 along x per step (wind only, no jitter, currents 0, no
    sources), in column order: after an interrupted step a leading run of particles has moved and the
    rest has not, and the next step moves them all once more."""
    x_size, y_size, count = 600, 50, 1_000_000
    k = np.arange(count)
    start = np.vstack([100 + (k % 2048) / 8, (k % 49) + 0.5])
    sim = marlinth.marlinth(np.ones((x_size, y_size), np.int32), _dt=1.0, _kw=1.0, _kc=1.0, _gamma=0.0,
                            _flow=0.0, _number_of_sources=0, _max_contamination_value=2**31 - 1,
                            _source_fuel=0, _random_seed=1)
    still = np.zeros((y_size, x_size))

    def lay_out():
        sim.reset(_seed=1, _v=still, _u=still, _wind_speed=np.array([0.25, 0.0]), _contamination_position=start)

    lay_out()
    began = time.perf_counter()
    sim.step()
    duration = time.perf_counter() - began
    with AlarmRaises() as alarm:
        for attempt in range(6):
            lay_out()
            if alarm.call(duration / 3, sim.step):
                positions = np.array(sim.contamination_position)
                moved = positions[0] != start[0]
                done = int(np.argmin(moved)) if not moved.all() else count
                if 0 < done < count:
                    break
        else:
            pytest.fail("no step was interrupted part-way")
    assert_consistent(sim)
    np.testing.assert_array_equal(positions[0, :done], start[0, :done] + 0.25)
    np.testing.assert_array_equal(positions[0, done:], start[0, done:])
    np.testing.assert_array_equal(positions[1], start[1])
    sim.step()
    after = np.array(sim.contamination_position)
    np.testing.assert_array_equal(after[0, :done], start[0, :done] + 0.5)
    np.testing.assert_array_equal(after[0, done:], start[0, done:] + 0.25)
    assert_consistent(sim)


def test_an_interrupted_reset_leaves_the_previous_scenario():
    """Checking thousands of given sources against a million water cells, one linear search each,
    takes seconds; interrupted, the reset has replaced nothing yet."""
    size, sources = 1000, 20_000
    sim = marlinth.marlinth(np.ones((size, size), np.int32), _number_of_sources=sources, _random_seed=2)
    sim.reset(_seed=2)
    before = [np.array(sim.source_points), np.array(sim.contamination_position), np.array(sim.wind_speed)]
    far = np.array([[size - 1] * sources, [size - 1] * sources], dtype=np.int32)  # the last cell searched
    with AlarmRaises() as alarm:
        assert alarm.call(0.2, lambda: sim.reset(_source_points_pos=far))
    for value, name in zip(before, ("source_points", "contamination_position", "wind_speed")):
        np.testing.assert_array_equal(getattr(sim, name), value)
    assert_consistent(sim)
    sim.step()
    assert_consistent(sim)


def test_steps_in_other_threads_run_to_the_end_through_ctrl_c():
    def run():
        sim = marlinth.marlinth(np.ones((200, 200), np.int32), _dt=1.0, _gamma=1.0, _flow=100.0,
                                _number_of_sources=2, _max_contamination_value=2, _source_fuel=20_000,
                                _random_seed=5)
        sim.reset(_seed=5)
        for _ in range(40):
            sim.step()
        return np.array(sim.contamination_position)

    expected = run()
    result = []
    worker = threading.Thread(target=lambda: result.append(run()))
    worker.start()
    interrupts = 0
    while worker.is_alive():
        try:
            _thread.interrupt_main()
            time.sleep(0.01)
        except KeyboardInterrupt:
            interrupts += 1
    worker.join()
    assert interrupts > 0
    np.testing.assert_array_equal(result[0], expected)


def test_a_signal_handler_that_uses_the_interrupted_simulator_is_refused_not_left_waiting():
    sim = endless_release()
    seen = []

    def handler(signum, frame):
        seen.append(signum)
        sim.density  # the step holds the simulator: refused, rather than waiting for the step forever

    previous = signal.signal(signal.SIGALRM, handler)
    try:
        signal.setitimer(signal.ITIMER_REAL, 0.2)
        with pytest.raises(RuntimeError, match="a signal handler cannot use the simulator whose call it interrupted"):
            sim.step()
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
    assert seen == [signal.SIGALRM]
    assert_consistent(sim)
    assert sim.contamination_position.shape[1] <= 1
