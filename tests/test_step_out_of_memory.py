"""A step that runs out of memory while its sources release particles.

The step fails with MemoryError, and what it leaves behind is consistent: every counted particle
exists, and fuel went only to particles that exist, so the fuel left is all released later once
memory is there again.

The memory limit (RLIMIT_AS) is set in a child process of its own, a little above what the child
already uses. AddressSanitizer reserves far more address space than any such limit allows, so the
test does not run under it.
"""

import subprocess
import sys
import textwrap

import pytest

PROGRAM = textwrap.dedent(
    """
    import resource
    import numpy as np
    import marlinth

    FUEL = 8_000_000
    x_size, y_size = 50, 40
    # Nothing moves (no wind, current or jitter) and no cell is ever full: every release sits on the
    # source, and a huge flow releases all the fuel in one step unless memory runs out first.
    sim = marlinth.marlinth(np.ones((x_size, y_size), dtype=np.int32), _dt=1.0, _kw=0.0, _kc=0.0, _gamma=0.0,
                            _flow=1e30, _number_of_sources=1, _max_contamination_value=2**31 - 1,
                            _source_fuel=FUEL, _random_seed=1)
    still = np.zeros((y_size, x_size))
    sim.reset(1, np.array([[25], [20]], dtype=np.int32), still, still, np.zeros(2))

    def consistent():
        positions = np.array(sim.contamination_position)
        counts = np.zeros((x_size, y_size), dtype=np.int64)
        np.add.at(counts, (positions[0].astype(int), positions[1].astype(int)), 1)
        assert np.array_equal(counts, sim.density), "the counts do not match the positions"
        return positions.shape[1]

    def address_space():
        with open("/proc/self/status") as status:
            for line in status:
                if line.startswith("VmSize:"):
                    return int(line.split()[1]) * 1024

    soft, hard = resource.getrlimit(resource.RLIMIT_AS)
    resource.setrlimit(resource.RLIMIT_AS, (address_space() + 64 * 2**20, hard))
    try:
        sim.step()
        failed = False
    except MemoryError:
        failed = True
    finally:
        resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
    assert failed, "the step did not run out of memory"
    consistent()
    sim.step()
    print(consistent() - 1 == FUEL)
    """
)


def running_under_address_sanitizer():
    with open("/proc/self/maps") as maps:
        return "libasan" in maps.read()


@pytest.mark.skipif(running_under_address_sanitizer(), reason="AddressSanitizer needs more address space")
def test_a_release_that_runs_out_of_memory_leaves_counts_positions_and_fuel_consistent():
    result = subprocess.run([sys.executable, "-c", PROGRAM], capture_output=True, text=True, timeout=300)
    assert result.returncode == 0, result.stderr
    # The fuel left after the failed step is all released by the next one: the source has released
    # exactly its fuel, on top of the one particle the reset put on it.
    assert result.stdout == "True\n"
