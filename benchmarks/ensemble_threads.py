"""A 64-member ensemble on 1 thread and on 2: how well the thread pool scales.

    .venv/bin/python benchmarks/ensemble_threads.py [--members 64] [--steps 150] [--repeat 3]

The members run on the bundled Gulf of Mexico map (150 x 210 cells): three sources south-east of
the Mississippi delta releasing 3000 particles in all, a wind spread around a north-westerly. Each
figure is the fastest of --repeat runs, 1 and 2 threads taking turns so that a busy spell of the
machine hits both; the two results must be the same bits. The goal on a 2-core machine is a
speed-up of at least 1.8. Other programs running meanwhile lower it: the load average is printed.
"""

from __future__ import annotations

import argparse
import os
import time

import numpy as np

from marlinth_tools.ensemble import run_ensemble
from marlinth_tools.scenario import Parameters, ResetInputs

PARAMS = Parameters(dt=2.0, flow=10.0, number_of_sources=3, source_fuel=3000)
INPUTS = ResetInputs(sources=np.array([[105, 100, 110], [156, 150, 160]], dtype=np.int32),
                     wind=np.array([-0.3, -0.5]))


def timed(members: int, steps: int, workers: int):
    start = time.perf_counter()
    result = run_ensemble("gulf_of_mexico", members, steps, params=PARAMS, inputs=INPUTS, base_seed=1,
                          wind_spread=0.2, workers=workers)
    return time.perf_counter() - start, result


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--members", type=int, default=64)
    parser.add_argument("--steps", type=int, default=150)
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()

    timed(4, args.steps, 2)  # warm up: imports, the map file in the page cache
    best = {1: float("inf"), 2: float("inf")}
    results = {}
    for _ in range(args.repeat):
        for workers in (1, 2):
            seconds, results[workers] = timed(args.members, args.steps, workers)
            best[workers] = min(best[workers], seconds)
    same = all(array.tobytes() == results[2].arrays()[name].tobytes()
               for name, array in results[1].arrays().items())
    print(f"{args.members} members x {args.steps} steps on gulf_of_mexico "
          f"({int(results[1].member_afloat.mean())} particles afloat at the end on average)")
    print(f"1 thread   {best[1]:.3f} s")
    print(f"2 threads  {best[2]:.3f} s")
    print(f"speed-up   {best[1] / best[2]:.2f} x (goal: at least 1.8 on 2 cores; this machine has "
          f"{os.process_cpu_count()} usable cores, load average {os.getloadavg()[0]:.2f})")
    print(f"same bits  {'yes' if same else 'NO'}")


if __name__ == "__main__":
    main()
