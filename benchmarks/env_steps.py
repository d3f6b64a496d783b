"""Steps per second of the spill-response environment, beside the simulator's own cost per step.

For every map: the bare simulator (`step()` then `get_normalized_density()`, the work any
density-observing loop does) and the Gymnasium environment with random actions, both over the same
seeded episode of the default scenario; the environment's own cost per step is the difference.
Then 2 environments in an AsyncVectorEnv (one process each). The single-environment figures are the
process's CPU time, so that other work on a shared machine inflates them less; the vector figure
is wall time. Each figure is the best of five rounds, the bare and the wrapped rounds taken in turn.

    .venv/bin/python benchmarks/env_steps.py                    # the bundled maps
    .venv/bin/python benchmarks/env_steps.py --maps cyclades --steps 100
"""

from __future__ import annotations

import argparse
import json
import os
import time
from pathlib import Path

import gymnasium
import numpy as np

from marlinth_tools.envs import ENV_ID

ROUNDS = 5


def per_step(function, steps: int) -> float:
    started = time.process_time()
    for _ in range(steps):
        function()
    return (time.process_time() - started) / steps


def bare_seconds(env, seed: int, steps: int) -> float:
    env.reset(seed=seed)
    sim = env.unwrapped.task.sim

    def bare():
        sim.step()
        sim.get_normalized_density(True)
    return per_step(bare, steps)


def env_seconds(env, seed: int, steps: int) -> float:
    env.reset(seed=seed)
    actions = iter(np.random.default_rng(seed).integers(0, env.action_space.nvec, size=(steps, len(env.action_space.nvec))))
    return per_step(lambda: env.step(next(actions)), steps)


def wall_steps_per_second(env, seed: int, steps: int) -> float:
    env.reset(seed=seed)
    env.action_space.seed(seed)
    actions = [env.action_space.sample() for _ in range(steps)]
    started = time.perf_counter()
    for action in actions:
        env.step(action)
    return steps / (time.perf_counter() - started)


def reset_seconds(env, seed: int) -> float:
    started = time.process_time()
    env.reset(seed=seed)
    return time.process_time() - started


def async_steps_per_second(map_name: str, steps: int) -> float:
    envs = gymnasium.vector.AsyncVectorEnv([lambda: gymnasium.make(ENV_ID, map=map_name)] * 2)
    try:
        envs.reset(seed=[0, 1])
        envs.action_space.seed(0)
        actions = [envs.action_space.sample() for _ in range(steps)]
        started = time.perf_counter()
        for action in actions:
            envs.step(action)
        return 2 * steps / (time.perf_counter() - started)
    finally:
        envs.close()


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--maps", nargs="+", default=["synthetic_bay", "strait_of_gibraltar", "gulf_of_mexico",
                                                       "cyclades"])
    parser.add_argument("--steps", type=int, default=200, help="steps per round (one episode: 200 by default)")
    parser.add_argument("--json", type=Path, default=Path("out/env_benchmark.json"))
    args = parser.parse_args()
    load = os.getloadavg()[0]
    print(f"{args.steps} steps per round, best of {ROUNDS} rounds; load average {load:.2f} on {os.cpu_count()} cores")
    print(f"{'':<21}{'CPU time':-^58}{'wall time':-^24}")
    print(f"{'map':<21}{'bare µs/step':>13}{'env µs/step':>12}{'own µs/step':>12}{'own/bare':>9}"
          f"{'reset ms':>12}{'1 env/s':>12}{'2 async/s':>12}")
    results = {}
    for name in args.maps:
        env = gymnasium.make(ENV_ID, map=name, max_steps=args.steps)
        rounds = [(bare_seconds(env, 0, args.steps), env_seconds(env, 0, args.steps)) for _ in range(ROUNDS)]
        bare = min(b for b, _ in rounds)
        stepped = min(e for _, e in rounds)
        reset = min(reset_seconds(env, 0) for _ in range(ROUNDS))
        single = max(wall_steps_per_second(env, 0, args.steps) for _ in range(ROUNDS))
        env.close()
        vector = max(async_steps_per_second(name, args.steps) for _ in range(ROUNDS))
        own = stepped - bare
        results[name] = dict(bare_us=bare * 1e6, env_us=stepped * 1e6, own_us=own * 1e6, own_over_bare=own / bare,
                             reset_ms=reset * 1e3, env_steps_per_s=single, async2_steps_per_s=vector)
        print(f"{name:<21}{bare * 1e6:>13.0f}{stepped * 1e6:>12.0f}{own * 1e6:>12.0f}{own / bare:>9.2f}"
              f"{reset * 1e3:>12.1f}{single:>12.0f}{vector:>12.0f}")
    args.json.parent.mkdir(parents=True, exist_ok=True)
    args.json.write_text(json.dumps(dict(load_average=load, steps=args.steps, maps=results), indent=2))
    print(f"figures written to {args.json}")


if __name__ == "__main__":
    main()
