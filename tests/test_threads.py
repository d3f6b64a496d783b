"""Two simulators used by two threads at once.

Each simulator owns its map, matrices and random engine, and step, reset and get_normalized_density
release the interpreter lock, so two threads really do run two simulations at the same time. Each run
must come out bit for bit as it does alone, and the notices both print must all be there.
"""

import threading

import numpy as np
import pytest

import marlinth

NOTICES = ["something really bad happened with simulator, particle spawned outside map", "looked for too long",
           "something weird happened"]


def coast(x_size, y_size):
    cells = np.ones((x_size, y_size), dtype=np.int32)
    cells[:, y_size * 2 // 3 :] = 0
    cells[x_size // 3 : x_size // 2, 5:12] = 2
    return cells


# Capacity 1 and 2 with dense clouds (many free-cell searches), sources on the edge with wide jitter
# (attempts off the map), triangular and sinusoidal currents.
RUNS = [
    dict(cells=coast(160, 120), kwargs=dict(_dt=1.0, _kw=0.3, _gamma=1.5, _flow=30.0, _number_of_sources=3,
                                            _max_contamination_value=1, _source_fuel=12000, _random_seed=31)),
    dict(cells=coast(120, 180), kwargs=dict(_dt=0.5, _kw=0.2, _gamma=2.0, _flow=60.0, _number_of_sources=4,
                                            _max_contamination_value=2, _source_fuel=20000, _random_seed=32,
                                            _triangular=True)),
]


def simulate(run, steps=150):
    """Builds, resets and steps one simulator, reading attributes and densities along the way."""
    sim = marlinth.marlinth(run["cells"], **run["kwargs"])
    x_size = run["cells"].shape[0]
    sources = np.array([[0, x_size - 1, x_size // 2, 1][: run["kwargs"]["_number_of_sources"]],
                        [3, 10, 0, 20][: run["kwargs"]["_number_of_sources"]]], dtype=np.int32)
    cloud = np.vstack([np.linspace(10, x_size - 10, 4000), np.linspace(2, 40, 4000)])
    sim.reset(_seed=run["kwargs"]["_random_seed"], _source_points_pos=sources, _contamination_position=cloud)
    densities = []
    for step in range(steps):
        sim.step()
        if step % 10 == 0:
            densities.append(sim.get_normalized_density(step % 20 == 0))
            assert sim.density.sum() == sim.contamination_position.shape[1]
        if step == steps // 2:
            sim.reset(_source_points_pos=sources)  # a new scenario on the same fuel, without reseeding
    return np.array(sim.contamination_position), np.array(sim.density), densities


def count_notices(output):
    return {notice: output.count(notice) for notice in NOTICES}


@pytest.mark.parametrize("rounds", [3])
def test_two_threads_two_simulators_run_as_they_do_alone(capfd, rounds):
    capfd.readouterr()
    alone = [simulate(run) for run in RUNS]
    alone_notices = count_notices(capfd.readouterr().out)
    assert alone_notices[NOTICES[0]] > 0

    for _ in range(rounds):
        results, errors = [None, None], []
        start = threading.Barrier(2)

        def work(index):
            try:
                start.wait()
                results[index] = simulate(RUNS[index])
            except BaseException as error:  # reported by the main thread
                errors.append(error)

        threads = [threading.Thread(target=work, args=(index,)) for index in range(2)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        assert not errors, errors
        for together, single in zip(results, alone):
            np.testing.assert_array_equal(together[0], single[0])
            np.testing.assert_array_equal(together[1], single[1])
            for density_together, density_alone in zip(together[2], single[2]):
                np.testing.assert_array_equal(density_together, density_alone)
        assert count_notices(capfd.readouterr().out) == alone_notices


def test_a_thread_steps_while_another_reads_its_own_simulator(capfd):
    """One thread steps a simulator while the main thread builds, resets and reads another one."""
    stepping = marlinth.marlinth(RUNS[0]["cells"], **RUNS[0]["kwargs"])
    stepping.reset(_seed=5)
    reference = marlinth.marlinth(RUNS[0]["cells"], **RUNS[0]["kwargs"])
    reference.reset(_seed=5)
    for _ in range(80):
        reference.step()

    done = threading.Event()

    def step_it():
        for _ in range(80):
            stepping.step()
        done.set()

    thread = threading.Thread(target=step_it)
    thread.start()
    reads = 0
    while not done.is_set() or reads == 0:
        other = marlinth.marlinth(RUNS[1]["cells"], _random_seed=reads)
        other.reset()
        assert other.density.sum() == other.contamination_position.shape[1]
        other.get_normalized_density()
        reads += 1
    thread.join()
    np.testing.assert_array_equal(stepping.contamination_position, reference.contamination_position)
    np.testing.assert_array_equal(stepping.density, reference.density)
    capfd.readouterr()


def test_notices_of_two_simulators_in_two_threads_stay_whole_lines(capfd):
    """Two simulators print thousands of notices at the same time; each notice is one whole line."""
    notice = "something really bad happened with simulator, particle spawned outside map"

    def spill():
        # A source on the edge of a small map with a jitter far wider than the map: nearly every
        # release attempt lands off the map and prints its notice.
        sim = marlinth.marlinth(np.ones((4, 4), dtype=np.int32), _dt=1.0, _gamma=1e6, _flow=1000.0,
                                _number_of_sources=1, _source_fuel=10, _random_seed=1)
        sim.reset(_seed=1, _source_points_pos=np.array([[0], [0]], dtype=np.int32))
        for _ in range(60):
            sim.step()

    capfd.readouterr()
    start = threading.Barrier(2)
    threads = [threading.Thread(target=lambda: (start.wait(), spill())) for _ in range(2)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    lines = capfd.readouterr().out.split("\n")
    assert lines.pop() == ""  # the output ends with a newline
    assert len(lines) > 100_000
    assert set(lines) == {notice}
