"""The oil's fate gives the same bits whichever CPU features NumPy and the C library choose.

NumPy picks SIMD kernels for exp, log and power by the CPU's features (AVX2, AVX-512), glibc its exp
and pow the same way, and the variants differ in the last bit (np.exp of a million numbers does,
here). The fate uses none of them: its exp and log are portable_math's, made of IEEE arithmetic. The
run below is hashed as it is and with NumPy's dispatch above the x86-64-v2 baseline and glibc's
FMA/AVX2 variants switched off, as on an older CPU; on such a CPU both take the same path and the
test holds trivially."""

import os
import subprocess
import sys

import pytest

pytest.importorskip("adios_db")  # the oil extra

SCRIPT = '''
import hashlib
import numpy as np
from marlinth_tools.oil import STRANDED, FateState

digest = hashlib.sha256()
for oil in ("AD01987", "EC00567", "EC00540"):
    fate = FateState(oil)
    fate.release(6, 1500.0)
    for hour in range(12):
        if hour == 4:
            fate.release(5, 800.0, slick_mass_kg=20_000.0)
        if hour == 8:
            fate.end([1], STRANDED)
        count = fate.count
        fate.step(3600.0, np.linspace(1.0, 13.0, count), 273.15 + np.linspace(2.0, 28.0, count),
                  np.linspace(5.0, 36.0, count))
    for values in (fate.mass_oil, fate.water_fraction, fate.evaporated, fate.dispersed, fate.thickness,
                   fate.viscosity, fate.density):
        digest.update(np.ascontiguousarray(values).tobytes())
print(digest.hexdigest())
'''
OLDER_CPU = {"NPY_DISABLE_CPU_FEATURES": "X86_V3 X86_V4 AVX512_ICL AVX512_SPR",
             "GLIBC_TUNABLES": "glibc.cpu.hwcaps=-AVX2,-FMA,-AVX2_Usable,-FMA_Usable"}


def digest(extra):
    env = {key: value for key, value in os.environ.items() if key not in OLDER_CPU}
    env.update(extra)
    done = subprocess.run([sys.executable, "-c", SCRIPT], capture_output=True, text=True, env=env, timeout=300)
    assert done.returncode == 0, done.stderr
    return done.stdout.strip().splitlines()[-1]


@pytest.mark.skipif(not sys.platform.startswith("linux") or os.uname().machine != "x86_64",
                    reason="the features switched off are x86-64's")
def test_the_fate_gives_the_same_bits_on_an_older_cpu():
    usual, older = digest({}), digest(OLDER_CPU)
    assert len(usual) == 64
    assert usual == older
