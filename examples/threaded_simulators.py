"""Simulators in parallel threads
==============================

Several simulators stepped in parallel threads, one simulator per thread.

`step`, `reset` and `get_normalized_density` release the interpreter lock, so the threads really run
at the same time. One simulator per thread is what runs in parallel: calls on an instance shared
between threads are safe, but they take turns.

    .venv/bin/python examples/threaded_simulators.py
"""

import time
from concurrent.futures import ThreadPoolExecutor

import numpy as np

import marlinth
from marlinth_tools.maps import read_map_grid, resolve_map

MAP = resolve_map("gulf_of_mexico").path
STEPS = 300
SOURCES = 3

# Candidate source cells: water at least 3 cells from the map's edge, so no release falls off it.
water = read_map_grid(MAP) == 1
inner = np.zeros_like(water)
inner[3:-3, 3:-3] = True
CANDIDATES = np.argwhere(water & inner)


def run(seed: int) -> tuple[int, int, float]:
    cells = CANDIDATES[np.random.default_rng(seed).choice(len(CANDIDATES), SOURCES)].T.astype(np.int32)
    sim = marlinth.marlinth(str(MAP), _dt=2.0, _flow=10.0, _source_fuel=3000,
                            _number_of_sources=SOURCES, _random_seed=seed)  # owned by this thread
    sim.reset(_seed=seed, _source_points_pos=cells)
    for _ in range(STEPS):
        sim.step()
    return seed, sim.contamination_position.shape[1], float(sim.get_normalized_density().max())


seeds = list(range(1, 9))
start = time.perf_counter()
with ThreadPoolExecutor(max_workers=4) as pool:
    results = list(pool.map(run, seeds))
elapsed = time.perf_counter() - start
for seed, afloat, peak in results:
    print(f"seed {seed}: {afloat:5d} particles afloat, peak smoothed density {peak:.2f}")
print(f"{len(seeds)} runs of {STEPS} steps in {elapsed:.2f} s on 4 threads")

# A seed gives the same run whichever thread runs it and whatever runs beside it.
print("same results one by one:", [run(seed) for seed in seeds] == results)
