"""The interpreter exits while daemon threads are inside the simulator's methods.

Once the interpreter has begun to shut down, a daemon thread that comes back from a method and asks
for the interpreter lock is ended on the spot; the process must still exit normally, as it does for
a daemon thread busy in NumPy.
"""

import subprocess
import sys
import textwrap

import pytest

PROGRAM = textwrap.dedent(
    """
    import sys, threading, time
    import numpy as np
    import marlinth

    sim = marlinth.marlinth(np.ones((400, 400), dtype=np.int32), _number_of_sources=2, _random_seed=1, _dt=1.0)
    rng = np.random.default_rng(1)
    particles = rng.uniform(50.0, 350.0, size=(2, 100_000))
    # Sources far from the edges: no release lands off the map, so no notice follows "leaving".
    sources = np.array([[150, 250], [150, 250]], dtype=np.int32)
    sim.reset(1, _source_points_pos=sources, _contamination_position=particles)
    calls = {
        "step": sim.step,
        "reset": lambda: sim.reset(-1, _source_points_pos=sources, _contamination_position=particles),
        "get_normalized_density": sim.get_normalized_density,
        "density": lambda: sim.density,
    }
    busy = threading.Barrier(len(sys.argv))

    def loop(call):
        busy.wait()
        while True:
            call()

    # Two threads per call on the one instance: while one is inside, the other waits for its turn.
    for name in sys.argv[1:]:
        threading.Thread(target=loop, args=(calls[name],), daemon=True).start()
    busy.wait()
    time.sleep(0.2)
    print("leaving", flush=True)
    """
)


@pytest.mark.parametrize(
    "calls",
    [["step"], ["reset"], ["get_normalized_density"], ["step", "step"], ["step", "density", "density"],
     ["reset", "get_normalized_density", "step"]],
)
def test_exit_with_daemon_threads_inside_methods(calls):
    for _ in range(3):
        result = subprocess.run([sys.executable, "-c", PROGRAM, *calls], capture_output=True, text=True, timeout=120)
        assert result.returncode == 0, result.stderr
        assert result.stdout.endswith("leaving\n")
        assert "terminate" not in result.stderr
