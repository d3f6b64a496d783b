"""Seeded currents and the smoothed density do not depend on which CPU features the C library uses.

glibc picks its sin, cos, exp and pow at run time by CPU features (FMA/AVX2 variants or plain SSE2),
and those variants can differ in the last bit. The core computes these functions itself, so the same
seed must give the same bits whichever variant the C library would pick. The glibc tunable below
hides FMA and AVX2 from the library's dispatch, as on a CPU without them; on such a CPU both runs
take the same path anyway and the test holds trivially.
"""

import os
import subprocess
import sys

# Builds simulators on water maps, resets them with a seed and a dense particle cloud, and hashes
# the generated currents and the smoothed density (which goes through the smoothing kernel).
SCRIPT = '''
import hashlib
import numpy as np
import marlinth

digest = hashlib.sha256()
k = np.arange(20_000)
cloud = np.vstack([5.0 + (k * 7919 % 290) + (k % 100) / 100.0,
                   5.0 + (k * 104729 % 290) + (k % 37) / 37.0])
for seed in range(20):
    sim = marlinth.marlinth(np.ones((300, 300), dtype=np.int32), _number_of_sources=3,
                            _random_seed=seed, _triangular=bool(seed % 2))
    for positions in (np.zeros((0, 0)), cloud):
        sim.reset(seed, _contamination_position=positions)
        digest.update(sim.u.tobytes())
        digest.update(sim.v.tobytes())
        digest.update(sim.get_normalized_density().tobytes())
print(digest.hexdigest())
'''

WITHOUT_FMA = "glibc.cpu.hwcaps=-AVX2,-FMA,-AVX2_Usable,-FMA_Usable"


def run_digest(tunables):
    env = {key: value for key, value in os.environ.items() if key != "GLIBC_TUNABLES"}
    if tunables:
        env["GLIBC_TUNABLES"] = tunables
    done = subprocess.run([sys.executable, "-c", SCRIPT], capture_output=True, text=True, env=env, timeout=300)
    assert done.returncode == 0, done.stderr
    return done.stdout.strip()


def test_seeded_currents_and_density_are_the_same_without_fma():
    default, without_fma = run_digest(None), run_digest(WITHOUT_FMA)
    assert len(default) == 64
    assert default == without_fma
