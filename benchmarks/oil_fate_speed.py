"""How long a step of the oil's fate takes per particle.

    .venv/bin/python benchmarks/oil_fate_speed.py [--particles 1000 10000 100000]

A medium crude (AD01987) in an 8 m/s wind at 15 C, 15-minute steps: the mean of three steps of a
slick already an hour old (one piece per step), and the first step of a fresh release (cut into
pieces of at most a quarter of the particles' age, the dearest step of a run). One thread.
"""

import argparse
import os
import time

os.environ.setdefault("OMP_NUM_THREADS", "1")
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

from marlinth_tools.oil import FateState  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--particles", type=int, nargs="+", default=[1_000, 10_000, 100_000])
    args = parser.parse_args()
    for count in args.particles:
        fresh = FateState("AD01987")
        fresh.release(count, 10.0)
        start = time.perf_counter()
        fresh.step(900.0, 8.0, 288.15)
        first = time.perf_counter() - start
        for _ in range(3):
            fresh.step(900.0, 8.0, 288.15)
        start = time.perf_counter()
        for _ in range(3):
            fresh.step(900.0, 8.0, 288.15)
        later = (time.perf_counter() - start) / 3
        print(f"{count:>7} particles: {later * 1e3:7.1f} ms a step ({later / count * 1e6:.1f} us a particle), "
              f"the first step of a fresh release {first * 1e3:.0f} ms")


if __name__ == "__main__":
    main()
