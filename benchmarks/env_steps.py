"""Steps per second of the spill-response environments, beside the simulator's own cost per step.

For every map, over the same seeded episode of the default scenario (3 sources, 1000 particles of
fuel, 2 vessels) with the levels' observation (a 23-cell window per vessel, uint8, sources and drift):

- bare: the simulator alone, `step()` then `get_normalized_density()` (what any loop that observes
  the density pays);
- env: one Gymnasium environment (the class itself, without Gymnasium's checking wrappers) with
  random actions; "own" is its cost beyond bare, and "own/bare" is set against the goal (at most
  0.25 on the coastlines, 1 on the bay);
- batched: the batched environment (vector.py) with `--envs` environments (seeds 0, 1, ...): the
  bare simulators of those same episodes stepped in turn (an episode's simulator cost depends on
  its seed), the batch's CPU time per environment step on 1 thread, its own cost beyond that bare
  cost set against the same goal, and its steps per second on 1 thread and on 2, "2/1" set against
  the goal of 1.6. "bare 2/1" is what the same bare simulators give on 2 threads (each its half of
  them, meeting at every step as the batch's threads do): the most the module's calls allow on
  this machine, since every call takes the interpreter lock back when it returns.
- sim: the simulator work the batch itself asks for, timed call by call on 1 thread (steps,
  densities, the resets that remove recovered particles, and at each new episode the simulator's
  construction and first reset); "own/sim" is the batch's CPU time beyond it, against the same goal.

The single-environment figures are the process's CPU time, so that other work on a shared machine
inflates them less; the batched ones are wall time (threads are the point). Each figure is the best
of `--rounds` rounds, the bare and the environment rounds taken in turn.

    .venv/bin/python benchmarks/env_steps.py                    # the bundled maps
    .venv/bin/python benchmarks/env_steps.py --maps synthetic_bay --steps 100 --rounds 3
    .venv/bin/python benchmarks/env_steps.py --overview 3      # with the windows' overview
"""

from __future__ import annotations

import argparse
import json
import os
import time
from pathlib import Path
from types import SimpleNamespace

import numpy as np

from marlinth_tools.envs import SpillResponseEnv, SpillResponseVectorEnv
from marlinth_tools.envs import task as task_module
from marlinth_tools.envs.levels import LEVEL_OBSERVATION
from marlinth_tools.envs.share_threads import ShareThreads

GOALS = {"synthetic_bay": 1.0}   # own / bare; the coastlines: 0.25
COASTLINE_GOAL = 0.25
THREAD_GOAL = 1.6


def options(map_name: str, steps: int, overview: int = 0) -> dict:
    return dict(map=map_name, vessels=2, max_steps=steps, **LEVEL_OBSERVATION, overview=overview)


def per_step(function, steps: int) -> float:
    started = time.process_time()
    for _ in range(steps):
        function()
    return (time.process_time() - started) / steps


def bare_seconds(env, seed: int, steps: int) -> float:
    env.reset(seed=seed)
    sim = env.task.sim

    def bare():
        sim.step()
        sim.get_normalized_density(True)
    return per_step(bare, steps)


def env_seconds(env, seed: int, steps: int) -> float:
    env.reset(seed=seed)
    actions = iter(np.random.RandomState(seed).randint(0, 9, size=(steps, 2)))
    return per_step(lambda: env.step(next(actions)), steps)


def bare_batch_seconds(envs, steps: int) -> float:
    """The bare simulators of the batch's own episodes (seeds 0, 1, ...), stepped in turn: the
    episodes' simulator cost differs from seed to seed, so the batch is set against its own."""
    envs.reset(seed=0)
    sims = [task.sim for task in envs.batch.tasks]

    def bare():
        for sim in sims:
            sim.step()
            sim.get_normalized_density(True)
    return per_step(bare, steps) / len(sims)


def bare_threads_speedup(envs, steps: int) -> float:
    """The bare simulators of the batch's episodes on 2 threads against 1, in wall time."""
    envs.reset(seed=0)
    sims = [task.sim for task in envs.batch.tasks]
    half = len(sims) // 2

    def work(share):
        for sim in sims[share.start:share.stop]:
            sim.step()
            sim.get_normalized_density(True)
    rates = {}
    for threads, shares in ((1, [range(0, len(sims))]), (2, [range(0, half), range(half, len(sims))])):
        pool = ShareThreads(shares)
        started = time.perf_counter()
        for _ in range(steps):
            pool.run(work)
        rates[threads] = 1 / (time.perf_counter() - started)
        pool.close()
    return rates[2] / rates[1]


class TimedSimulator:
    """A simulator whose method calls (step, reset, get_normalized_density) add up their wall time."""

    def __init__(self, sim, timer: list):
        self._sim, self._timer = sim, timer

    def _timed(self, method, *args, **kwargs):
        started = time.perf_counter()
        try:
            return method(*args, **kwargs)
        finally:
            self._timer[0] += time.perf_counter() - started

    def step(self):
        return self._timed(self._sim.step)

    def reset(self, **kwargs):
        return self._timed(self._sim.reset, **kwargs)

    def get_normalized_density(self, gaussian=True):
        return self._timed(self._sim.get_normalized_density, gaussian)

    def __getattr__(self, name):
        return getattr(self._sim, name)


def simulator_calls_share(envs, steps: int) -> tuple[float, float]:
    """One thread's wall time per environment step of the batch (slowed by the timing), and the part
    of it spent in the simulators' own work: their steps, the resets that remove the particles
    recovered, their densities, and at each new episode the simulator's construction and first reset
    (attribute reads count as the batch's own)."""
    timer = [0.0]
    real = task_module.marlinth

    def timed_simulator(*args):
        started = time.perf_counter()
        sim = real.marlinth(*args)
        timer[0] += time.perf_counter() - started
        return TimedSimulator(sim, timer)

    task_module.marlinth = SimpleNamespace(marlinth=timed_simulator)
    try:
        envs.reset(seed=0)
        timer[0] = 0.0
        seconds = 1 / batched_steps_per_second(envs, steps)
        return seconds, timer[0] / (envs.num_envs * steps)
    finally:
        task_module.marlinth = real


def batched_steps_per_second(envs, steps: int, clock=time.perf_counter) -> float:
    envs.reset(seed=0)
    actions = np.random.RandomState(0).randint(0, 9, size=(steps, envs.num_envs, 2))
    started = clock()
    for action in actions:
        envs.step(action)
    return envs.num_envs * steps / (clock() - started)


def main() -> None:
    parser = argparse.ArgumentParser(allow_abbrev=False, description=__doc__.split("\n")[0])
    parser.add_argument("--maps", nargs="+", default=["synthetic_bay", "strait_of_gibraltar", "gulf_of_mexico",
                                                       "cyclades"])
    parser.add_argument("--steps", type=int, default=200, help="steps per round (one episode: 200 by default)")
    parser.add_argument("--envs", type=int, default=16, help="environments in the batched runs")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--overview", type=int, default=0, help="the windows' overview of k x k blocks (0: none)")
    parser.add_argument("--json", type=Path, default=Path("out/env_benchmark.json"))
    args = parser.parse_args()
    load = os.getloadavg()[0]
    print(f"{args.steps} steps per round, best of {args.rounds} rounds; load average {load:.2f} on "
          f"{os.cpu_count()} cores" + (f"; overview {args.overview}" if args.overview else ""))
    print(f"{'':<21}{'CPU time, one environment':-^38}{f'{args.envs} batched, 1 thread':-^52}"
          f"{f'wall time, {args.envs} batched':-^50}")
    print(f"{'map':<21}{'bare µs':>9}{'env µs':>9}{'own/bare':>10}{'goal':>7}{'':>3}"
          f"{'bare µs':>9}{'env µs':>9}{'own/bare':>10}{'sim µs':>9}{'own/sim':>9}{'':>6}"
          f"{'1 thread/s':>12}{'2 threads/s':>13}{'2/1':>7}{'goal':>8}{'bare 2/1':>10}")
    results = {}
    for name in args.maps:
        env = SpillResponseEnv(**options(name, args.steps, args.overview))
        rounds = [(bare_seconds(env, 0, args.steps), env_seconds(env, 0, args.steps)) for _ in range(args.rounds)]
        bare = min(b for b, _ in rounds)
        stepped = min(e for _, e in rounds)
        env.close()
        threaded = {}
        for threads in (1, 2):
            envs = SpillResponseVectorEnv(args.envs, threads=threads, **options(name, args.steps, args.overview))
            threaded[threads] = max(batched_steps_per_second(envs, args.steps) for _ in range(args.rounds))
            if threads == 1:
                pairs = [(bare_batch_seconds(envs, args.steps),
                          1 / batched_steps_per_second(envs, args.steps, time.process_time))
                         for _ in range(args.rounds)]
                bare_batch = min(b for b, _ in pairs)
                batched = min(e for _, e in pairs)
                bare_speedup = max(bare_threads_speedup(envs, args.steps) for _ in range(args.rounds))
                calls = min((simulator_calls_share(envs, args.steps) for _ in range(args.rounds)),
                            key=lambda pair: pair[0])
            envs.close()
        own = stepped - bare
        goal = GOALS.get(name, COASTLINE_GOAL)
        speedup = threaded[2] / threaded[1]
        batched_own = (batched - bare_batch) / bare_batch
        # The timing proxies slow the batch's calls down, so its own cost is the untimed batch's.
        own_over_calls = (batched - calls[1]) / calls[1]
        results[name] = dict(bare_us=bare * 1e6, env_us=stepped * 1e6, own_us=own * 1e6, own_over_bare=own / bare,
                             own_goal=goal, batched_bare_us=bare_batch * 1e6, batched_us=batched * 1e6,
                             batched_own_over_bare=batched_own,
                             batched_1_thread_steps_per_s=threaded[1],
                             batched_2_threads_steps_per_s=threaded[2], thread_speedup=speedup,
                             bare_thread_speedup=bare_speedup, timed_batched_us=calls[0] * 1e6,
                             simulator_calls_us=calls[1] * 1e6,
                             own_over_simulator_calls=own_over_calls)
        print(f"{name:<21}{bare * 1e6:>9.0f}{stepped * 1e6:>9.0f}{own / bare:>10.2f}{'≤' + format(goal, 'g'):>7}"
              f"{'':>3}{bare_batch * 1e6:>9.0f}{batched * 1e6:>9.0f}{batched_own:>10.2f}{calls[1] * 1e6:>9.0f}"
              f"{own_over_calls:>9.2f}{'':>6}{threaded[1]:>12.0f}{threaded[2]:>13.0f}{speedup:>7.2f}"
              f"{'≥' + format(THREAD_GOAL, 'g'):>8}{bare_speedup:>10.2f}")
    args.json.parent.mkdir(parents=True, exist_ok=True)
    args.json.write_text(json.dumps(dict(load_average=load, steps=args.steps, envs=args.envs, overview=args.overview,
                                         maps=results),
                                    indent=2))
    print(f"figures written to {args.json}")


if __name__ == "__main__":
    main()
