"""A seed reproduces a whole run: in one process, in two processes, and in two threads at once."""

import subprocess
import sys
import threading

import numpy as np

import marlinth

# A run with everything drawn from the seed: sources, wind and currents. The map is not square and
# has an island and a land bar, the capacity is tight and particles leave across the open edges.
RUN = '''
import hashlib
import numpy as np
import marlinth

def island_map():
    base = np.ones((30, 45), dtype=np.int32)
    yy, xx = np.meshgrid(np.arange(45), np.arange(30))
    base[(xx - 14) ** 2 + (yy - 20) ** 2 < 30] = 0
    base[22:24, 5:30] = 2
    return base

def seeded_run(seed, steps):
    sim = marlinth.marlinth(island_map(), _dt=1.0, _kw=0.5, _kc=1.0, _gamma=1.0, _flow=3.0,
                            _number_of_sources=3, _max_contamination_value=2, _source_fuel=1500,
                            _random_seed=seed)
    sim.reset()
    digest = hashlib.sha256()
    counts = []
    for _ in range(steps):
        sim.step()
        digest.update(sim.contamination_position.tobytes())
        digest.update(sim.density.tobytes())
        counts.append(sim.contamination_position.shape[1])
    digest.update(sim.get_normalized_density().tobytes())
    return digest.hexdigest(), counts
'''

namespace = {}
exec(RUN, namespace)
seeded_run = namespace["seeded_run"]


def test_two_simulators_with_one_seed_run_identically():
    first, counts = seeded_run(31, 300)
    second, _ = seeded_run(31, 300)
    assert first == second
    # The run is a real one: particles arrive, crowd and leave.
    assert max(counts) > 50 and counts[-1] < max(counts)
    assert seeded_run(32, 300)[0] != first


def test_two_processes_reproduce_the_run():
    script = RUN + "\nprint('digest', seeded_run(31, 300)[0])\n"
    digests = []
    for _ in range(2):
        done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120)
        assert done.returncode == 0, done.stderr
        digests.append(done.stdout.splitlines()[-1])
    assert digests[0] == digests[1] == "digest " + seeded_run(31, 300)[0]


def busy_simulator(seed):
    """Many particles, so that one step takes a while."""
    sim = marlinth.marlinth(np.ones((400, 500), dtype=np.int32), _dt=1.0, _gamma=1.0, _flow=20.0,
                            _max_contamination_value=3, _random_seed=seed)
    rng = np.random.default_rng(seed)
    sim.reset(seed, _contamination_position=rng.uniform(50.0, 350.0, size=(2, 60_000)))
    return sim


def final_state(sim):
    return sim.contamination_position.copy(), sim.density.copy()


def test_two_simulators_stepped_in_two_threads_overlap_and_match_a_sequential_run():
    steps = 15
    sequential = {}
    for seed in (1, 2):
        sim = busy_simulator(seed)
        for _ in range(steps):
            sim.step()
        sequential[seed] = final_state(sim)

    simulators = {seed: busy_simulator(seed) for seed in (1, 2)}
    events = []  # list.append is atomic: the order of entries is the order in which they happened
    start = threading.Barrier(2)

    def run(seed):
        sim = simulators[seed]
        start.wait()
        for step in range(steps):
            events.append((seed, step, "in"))
            sim.step()
            events.append((seed, step, "out"))

    # With this switch interval the interpreter never takes the lock from a thread on its own, so
    # the other thread runs while one is inside step only because step let the lock go.
    previous = sys.getswitchinterval()
    sys.setswitchinterval(100.0)
    try:
        threads = [threading.Thread(target=run, args=(seed,)) for seed in (1, 2)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
    finally:
        sys.setswitchinterval(previous)

    for seed in (1, 2):
        positions, density = final_state(simulators[seed])
        assert np.array_equal(positions, sequential[seed][0]) and np.array_equal(density, sequential[seed][1])

    def entered_while_other_inside(seed):
        other = 3 - seed
        inside = False
        for who, _, what in events:
            if who == other:
                inside = what == "in"
            elif what == "in" and inside:
                return True
        return False

    assert entered_while_other_inside(1) and entered_while_other_inside(2)
