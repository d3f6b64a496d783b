"""A 64-member ensemble on 1 thread and on 2: how well the thread pool scales.

    .venv/bin/python benchmarks/ensemble_threads.py [--members 64] [--steps 150] [--repeat 3]

The members run on the bundled Gulf of Mexico map (150 x 210 cells): three sources south-east of
the Mississippi delta releasing 3000 particles in all, a wind spread around a north-westerly. Each
figure is the fastest of --repeat runs, 1 and 2 threads taking turns so that a busy spell of the
machine hits both; the two results must be the same bits. The goal on a 2-core machine is a
speed-up of at least 1.8. Other programs running meanwhile lower it: the load average is printed,
and so is what the machine gives two separate processes, each running half the members on one
thread (no interpreter lock shared), as the ceiling the threads are measured against.
"""

from __future__ import annotations

import argparse
import os
import time
from concurrent.futures import ProcessPoolExecutor

import numpy as np

from marlinth_tools.ensemble import run_ensemble
from marlinth_tools.scenario import Parameters, ResetInputs
from marlinth_tools.usable_cores import usable_cores

PARAMS = Parameters(dt=2.0, flow=10.0, number_of_sources=3, source_fuel=3000)
INPUTS = ResetInputs(sources=np.array([[105, 100, 110], [156, 150, 160]], dtype=np.int32),
                     wind=np.array([-0.3, -0.5]))


def timed(members: int, steps: int, workers: int | None):
    start = time.perf_counter()
    result = run_ensemble("gulf_of_mexico", members, steps, params=PARAMS, inputs=INPUTS, base_seed=1,
                          wind_spread=0.2, workers=workers)
    return time.perf_counter() - start, result


def half_in_this_process(members: int, steps: int) -> float:
    return timed(members, steps, None)[0]


def two_processes(pool: ProcessPoolExecutor, members: int, steps: int) -> float:
    start = time.perf_counter()
    halves = [pool.submit(half_in_this_process, count, steps) for count in (members // 2, members - members // 2)]
    for half in halves:
        half.result()
    return time.perf_counter() - start


def main() -> None:
    parser = argparse.ArgumentParser(allow_abbrev=False, description=__doc__.splitlines()[0])
    parser.add_argument("--members", type=int, default=64)
    parser.add_argument("--steps", type=int, default=150)
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()

    timed(4, args.steps, 2)  # warm up: imports, the map file in the page cache
    best = {1: float("inf"), 2: float("inf"), "processes": float("inf")}
    results = {}
    with ProcessPoolExecutor(max_workers=2) as pool:
        list(pool.map(half_in_this_process, [2, 2], [args.steps] * 2))  # warm up the processes
        for _ in range(args.repeat):
            for workers in (1, 2):
                seconds, results[workers] = timed(args.members, args.steps, workers)
                best[workers] = min(best[workers], seconds)
            best["processes"] = min(best["processes"], two_processes(pool, args.members, args.steps))
    same = all(array.tobytes() == results[2].arrays()[name].tobytes()
               for name, array in results[1].arrays().items())
    print(f"{args.members} members x {args.steps} steps on gulf_of_mexico "
          f"({int(results[1].member_afloat.mean())} particles afloat at the end on average)")
    print(f"1 thread   {best[1]:.3f} s")
    print(f"2 threads  {best[2]:.3f} s")
    print(f"speed-up   {best[1] / best[2]:.2f} x (goal: at least 1.8 on 2 cores; this machine has "
          f"{usable_cores()} usable cores, load average {os.getloadavg()[0]:.2f})")
    print(f"same bits  {'yes' if same else 'NO'}")
    print(f"ceiling    2 processes with half the members each: {best['processes']:.3f} s, "
          f"{best[1] / best['processes']:.2f} x")


if __name__ == "__main__":
    main()
