"""The oil-mass levels' step cost against the plain levels they are made from.

For every -Oil level and its plain -v2 level, the same episodes (seeds 0, 1, ...) with the same random
moves, in one SpillResponseEnv (the class itself, without Gymnasium's wrappers): the process's CPU
time per step over all the episodes' steps, resets included, and the ratio oil/plain. The oil's
tables (oil_mass.py) are made once per process, at the first episode; that cost is given apart
("tables"), and the per-step figures are taken after it.

    .venv/bin/python benchmarks/env_oil_steps.py
    .venv/bin/python benchmarks/env_oil_steps.py --levels Bay-Easy-Oil-v2 --episodes 5
"""

from __future__ import annotations

import argparse
import time

import numpy as np

from marlinth_tools.envs import LATEST_LEVELS, SpillResponseEnv
from marlinth_tools.envs import level as find_level
from marlinth_tools.envs.oil_mass import fate_tables


def seconds_per_step(env, episodes: int) -> float:
    steps = 0
    started = time.process_time()
    for seed in range(episodes):
        env.reset(seed=seed)
        moves = np.random.RandomState(seed).randint(0, len(env.task.moves), size=(10_000, env.task.settings.vessels))
        for move in moves:
            *_, terminated, truncated, _ = env.step(move)
            steps += 1
            if terminated or truncated:
                break
    return (time.process_time() - started) / steps


def main() -> None:
    parser = argparse.ArgumentParser(description=(__doc__ or "").partition("\n")[0])
    oil_levels = [f"{name}-v2" for name in LATEST_LEVELS if name.endswith("-Oil")]
    parser.add_argument("--levels", nargs="+", default=oil_levels, choices=oil_levels)
    parser.add_argument("--episodes", type=int, default=20)
    parser.add_argument("--rounds", type=int, default=3, help="the best of this many rounds")
    args = parser.parse_args()
    print("| level | plain ms/step | oil ms/step | oil/plain | tables (s, once per process) |")
    print("|---|---|---|---|---|")
    for name in args.levels:
        oil = find_level(name)
        plain = find_level(name.replace("-Oil-", "-"))
        oil_env, plain_env = SpillResponseEnv(**oil.kwargs), SpillResponseEnv(**plain.kwargs)
        fate_tables.cache_clear()
        started = time.process_time()
        oil_env.reset(seed=0)
        tables = time.process_time() - started
        plain_s, oil_s = [], []
        for _ in range(args.rounds):
            plain_s.append(seconds_per_step(plain_env, args.episodes))
            oil_s.append(seconds_per_step(oil_env, args.episodes))
        print(f"| {name} | {min(plain_s) * 1e3:.3f} | {min(oil_s) * 1e3:.3f} | {min(oil_s) / min(plain_s):.2f} "
              f"| {tables:.2f} |", flush=True)


if __name__ == "__main__":
    main()
