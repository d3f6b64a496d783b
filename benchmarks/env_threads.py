"""The batched environment's default thread count against one thread, on every level, and the v0
task batched against the bare simulators' step and observation.

- Levels: for every level of the given versions, `--envs` environments (seeds 0, 1, ...) with
  random moves, stepped with the default thread count and with `threads=1`, in alternate rounds;
  steps per second (wall time) of each, and their ratio. Goal: default / one ≥ 1 on every level
  (within the rounds' noise: the best of `--rounds` rounds of each).
- v0: `marlinth/SpillResponse-v0` on the Gulf's map (its default observation: the whole map,
  float32) with 8 environments on one thread, against the bare simulators of the same episodes:
  `step()`, `get_normalized_density()` and that observation written with NumPy into an array of the
  batch's shape (the least any loop that observes the whole map pays). CPU time per environment
  step; goal: batched / bare ≤ 1.25.

    .venv/bin/python benchmarks/env_threads.py
    .venv/bin/python benchmarks/env_threads.py --versions 1 2 --rounds 3 --steps 100
"""

from __future__ import annotations

import argparse
import json
import os
import time
from pathlib import Path

import numpy as np

from marlinth_tools.envs import SpillResponseVectorEnv
from marlinth_tools.envs.levels import LEVELS_BY_VERSION
from marlinth_tools.usable_cores import usable_cores

THREAD_GOAL = 1.0
V0_GOAL = 1.25


def steps_per_second(envs, steps: int, seed: int) -> float:
    envs.reset(seed=seed)
    moves = np.random.RandomState(seed).randint(0, envs.moves, size=(steps, envs.num_envs, envs.vessels))
    started = time.perf_counter()
    for move in moves:
        envs.step(move)
    return envs.num_envs * steps / (time.perf_counter() - started)


def level_rates(level, envs_count: int, steps: int, rounds: int) -> dict:
    default = SpillResponseVectorEnv(envs_count, **level.kwargs)
    one = SpillResponseVectorEnv(envs_count, threads=1, **level.kwargs)
    try:
        # The default batch measures its threads in its first steps: a round of warming up first.
        steps_per_second(default, steps, 0)
        rates = {"default": [], "one": []}
        for r in range(rounds):
            rates["default"].append(steps_per_second(default, steps, r))
            rates["one"].append(steps_per_second(one, steps, r))
        return dict(default_threads=default.threads, default=max(rates["default"]), one=max(rates["one"]))
    finally:
        default.close()
        one.close()


def v0_costs(envs_count: int, steps: int, rounds: int) -> tuple[float, float]:
    """CPU seconds per environment step: the batched v0 task on one thread, and the bare simulators
    of the same episodes with the same observation written by NumPy."""
    envs = SpillResponseVectorEnv(envs_count, threads=1, map="gulf_of_mexico")  # 200 steps: no restart
    try:
        batched, bare = [], []
        for r in range(rounds):
            envs.reset(seed=r)
            moves = np.random.RandomState(r).randint(0, envs.moves, size=(steps, envs_count, envs.vessels))
            started = time.process_time()
            for move in moves:
                envs.step(move)
            batched.append((time.process_time() - started) / (envs_count * steps))
            envs.reset(seed=r)
            tasks = [envs.batch.tasks[i] for i in range(envs_count)]
            sims = [task.sim for task in tasks]
            out = np.zeros(envs.observation_space.shape, np.float32)
            land = tasks[0].land
            vessels = envs.batch.vessels
            started = time.process_time()
            for _ in range(steps):
                for i, sim in enumerate(sims):
                    sim.step()
                    density = sim.get_normalized_density(True)
                    row = out[i]
                    np.clip(density, 0.0, 1.0, out=row[0], casting="same_kind")
                    row[1] = land
                    row[2:] = 0.0
                    row[2 + np.arange(len(vessels[i])), vessels[i][:, 0], vessels[i][:, 1]] = 1.0
            bare.append((time.process_time() - started) / (envs_count * steps))
        return min(batched), min(bare)
    finally:
        envs.close()


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--versions", nargs="+", type=int, default=[2], choices=sorted(LEVELS_BY_VERSION))
    parser.add_argument("--envs", type=int, default=16, help="environments per batch on the levels")
    parser.add_argument("--steps", type=int, default=200, help="steps per round")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--json", type=Path, default=Path("out/env_threads.json"))
    args = parser.parse_args()
    print(f"{args.envs} environments, {args.steps} steps per round, best of {args.rounds} rounds; load average "
          f"{os.getloadavg()[0]:.2f}; {usable_cores()} usable cores")
    print(f"{'level':<28}{'default threads':>16}{'default steps/s':>17}{'1 thread steps/s':>18}{'default/1':>11}"
          f"{'goal':>7}")
    results = {"levels": {}}
    for version in args.versions:
        for level in LEVELS_BY_VERSION[version].values():
            if not level.batched:  # the coastline levels run as single environments
                continue
            rates = level_rates(level, args.envs, args.steps, args.rounds)
            ratio = rates["default"] / rates["one"]
            results["levels"][level.key] = dict(rates, ratio=ratio)
            # Measured one thread: the same setting twice, so the ratio shows only the rounds' noise.
            same = " (the same setting)" if rates["default_threads"] == 1 else ""
            print(f"{level.key:<28}{rates['default_threads']:>16}{rates['default']:>17.0f}{rates['one']:>18.0f}"
                  f"{ratio:>11.2f}{'≥' + format(THREAD_GOAL, 'g'):>7}{same}", flush=True)
    batched, bare = v0_costs(8, args.steps, args.rounds)
    results["v0"] = dict(batched_us=batched * 1e6, bare_us=bare * 1e6, ratio=batched / bare)
    print(f"\nv0 on gulf_of_mexico, 8 environments, 1 thread: batched {batched * 1e6:.0f} µs, bare step + observation "
          f"{bare * 1e6:.0f} µs per environment step: {batched / bare:.2f} (goal ≤ {V0_GOAL:g})")
    args.json.parent.mkdir(parents=True, exist_ok=True)
    args.json.write_text(json.dumps(results, indent=2))
    print(f"figures written to {args.json}")


if __name__ == "__main__":
    main()
