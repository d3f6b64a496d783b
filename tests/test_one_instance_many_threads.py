"""One simulator used from several threads at once.

Calls on one instance are serialised: each runs whole, as if the threads had taken turns, and every
attribute read shows the state between two calls. A thread that waits for its turn lets the other
Python threads run meanwhile.
"""

import sys
import threading

import numpy as np
import pytest

import marlinth

X_SIZE, Y_SIZE = 90, 70
PARAMS = dict(_dt=1.0, _kw=0.4, _gamma=1.5, _flow=40.0, _number_of_sources=2, _max_contamination_value=2,
              _source_fuel=6000, _random_seed=11)
SOURCES = np.array([[10, 70], [20, 50]], dtype=np.int32)


def cells():
    base = np.ones((X_SIZE, Y_SIZE), dtype=np.int32)
    base[40:50, 30:40] = 0  # an island: particles stop at it and crowd around it
    return base


def cloud(count=3000):
    rng = np.random.default_rng(5)
    return np.vstack([rng.uniform(0.0, 39.0, count), rng.uniform(0.0, Y_SIZE - 1.0, count)])


def new_simulator():
    sim = marlinth.marlinth(cells(), **PARAMS)
    sim.reset(_seed=11, _source_points_pos=SOURCES, _contamination_position=cloud())
    return sim


def recount(positions):
    counts = np.zeros((X_SIZE, Y_SIZE), dtype=np.int32)
    np.add.at(counts, (positions[0].astype(np.int32), positions[1].astype(np.int32)), 1)
    return counts


def run_in_threads(*jobs):
    """Runs each job in a thread of its own, all starting together; raises the first error."""
    start = threading.Barrier(len(jobs))
    errors = []

    def run(job):
        try:
            start.wait()
            job()
        except BaseException as error:  # reported by the calling thread
            errors.append(error)

    threads = [threading.Thread(target=run, args=(job,)) for job in jobs]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    if errors:
        raise errors[0]


def test_steps_from_two_threads_make_the_run_of_one(capfd):
    shared, alone = new_simulator(), new_simulator()
    steps = 60

    def stepping():
        for _ in range(steps):
            shared.step()

    run_in_threads(stepping, stepping)
    for _ in range(2 * steps):
        alone.step()
    # Every step is the same operation on the state the previous one left, so any order of turns
    # gives the run of one thread.
    np.testing.assert_array_equal(shared.contamination_position, alone.contamination_position)
    np.testing.assert_array_equal(shared.density, alone.density)
    capfd.readouterr()


def test_steps_resets_densities_and_reads_from_four_threads_leave_a_consistent_state(capfd):
    sim = new_simulator()
    rounds = 40
    reads = []

    def stepping():
        for _ in range(rounds):
            sim.step()

    def resetting():
        for k in range(rounds // 4):
            # Every input given and the seed -1: draws nothing, keeps fuel and accumulator.
            sim.reset(-1, SOURCES, np.zeros((Y_SIZE, X_SIZE)), np.zeros((Y_SIZE, X_SIZE)), np.array([0.3, -0.2]),
                      cloud(500 + k))

    def densities():
        for k in range(rounds):
            result = sim.get_normalized_density(k % 2 == 0)
            assert result.shape == (X_SIZE, Y_SIZE) and np.isfinite(result).all()

    def reading():
        for _ in range(rounds * 4):
            positions = sim.contamination_position
            reads.append((positions, positions.copy()))
            assert sim.density.shape == (X_SIZE, Y_SIZE)

    run_in_threads(stepping, resetting, densities, reading)
    positions = np.array(sim.contamination_position)
    np.testing.assert_array_equal(sim.density, recount(positions))
    # An array read from the attribute is never written afterwards: the calls that followed gave
    # the positions new storage.
    for array, copy_when_read in reads:
        np.testing.assert_array_equal(array, copy_when_read)
        assert np.all((array[0] > -1) & (array[0] < X_SIZE) & (array[1] > -1) & (array[1] < Y_SIZE))
    capfd.readouterr()


@pytest.mark.parametrize("wait", ["density", "contamination_position", "step", "get_normalized_density"])
def test_a_thread_waiting_for_its_turn_lets_other_threads_run(capfd, wait):
    """While one thread is inside a long step, the main thread uses the same instance and must wait.

    With a very long switch interval the interpreter never takes the lock away from a thread, so the
    helper thread, woken just before the main thread's call, runs before that call returns only if
    the main thread lets go of the interpreter lock while it waits. Repeated a few times so that a
    slow scheduler cannot fake a failure.
    """
    big = np.ones((600, 600), dtype=np.int32)
    sim = marlinth.marlinth(big, _number_of_sources=0, _random_seed=1, _dt=1.0)
    rng = np.random.default_rng(2)
    sim.reset(1, _contamination_position=rng.uniform(100.0, 500.0, size=(2, 400_000)))
    previous = sys.getswitchinterval()
    sys.setswitchinterval(100.0)
    try:
        for _ in range(3):
            events = []
            inside, go = threading.Event(), threading.Event()

            def long_step():
                inside.set()
                sim.step()

            def helper():
                go.wait()
                events.append("helper")

            threads = [threading.Thread(target=long_step), threading.Thread(target=helper)]
            for thread in threads:
                thread.start()
            # Returns once the stepping thread has let go of the interpreter lock inside step.
            inside.wait()
            go.set()
            attribute = getattr(sim, wait)
            if callable(attribute):
                attribute()
            events.append("main")
            for thread in threads:
                thread.join()
            if events == ["helper", "main"]:
                break
        assert events == ["helper", "main"]
    finally:
        sys.setswitchinterval(previous)
    capfd.readouterr()
