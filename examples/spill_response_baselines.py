"""Baselines of the spill-response levels
======================================

Two baselines on the spill-response levels, by the evaluation protocol: random moves, and a greedy
heuristic.

Greedy: every vessel takes the move after which its sweep covers the most oil; a vessel with no oil
within reach heads for the densest oil on the map. Vessels choose in turn, and the oil a vessel will
sweep is taken off the picture for the vessels after it, so two vessels do not chase the same patch.
Greedy reads the whole map's oil from the simulator, more than a level's window shows: it is a
strong reference, not a policy restricted to the observation.

    .venv/bin/python examples/spill_response_baselines.py                    # every level, 100 episodes
    .venv/bin/python examples/spill_response_baselines.py --levels Bay-Easy --episodes 10

Each row is a Markdown table row: the level, the policy, the mean return ± its standard error, the
95 % bootstrap interval and the level's reward threshold. Episode i runs on the level's evaluation
seed i, and the random policy draws from a portable stream, so every run prints the same figures.
"""

import argparse
import time

import numpy as np

from marlinth_tools.cli.options import int_in
from marlinth_tools.envs import LEVELS, evaluate
from marlinth_tools.envs.levels import EVALUATION_EPISODES
from marlinth_tools.envs.vessels import in_sweep, move_vessels


class GreedyPolicy:
    def bind(self, env) -> None:
        task = env.unwrapped.task
        settings = task.settings
        self.task = task
        self.moves = task.moves
        self.speed = settings.vessel_speed
        self.radius = settings.sweep_radius
        self.shape = settings.sweep_shape

    def __call__(self, observation) -> np.ndarray:
        return self.act(self.task.picture())

    def act(self, picture: np.ndarray) -> np.ndarray:
        """The moves from a whole-map picture: oil, land, then one channel per vessel."""
        oil = picture[0].astype(np.float64)
        water = picture[1] == 0
        vessels = np.argwhere(picture[2:] == 1)            # rows (vessel, x, y), vessel order
        positions = vessels[np.argsort(vessels[:, 0]), 1:]
        actions = np.zeros(len(positions), dtype=np.int64)
        for k, position in enumerate(positions):
            candidates = move_vessels(np.repeat(position[None], len(self.moves), axis=0),
                                      np.arange(len(self.moves)), self.moves, water, self.speed)
            scores = np.array([self._swept(oil, cell) for cell in candidates])
            if scores.max() > 0:
                best = int(np.argmax(scores))
            else:
                # Nothing within reach: the move that brings the vessel closest to the densest oil.
                target = np.unravel_index(int(np.argmax(oil)), oil.shape)
                distance = np.abs(candidates - np.array(target)).max(axis=1)
                best = int(np.argmin(distance))
            actions[k] = best
            window, swept = self._sweep(oil, candidates[best])
            window[swept] = 0.0
        return actions

    def _swept(self, oil: np.ndarray, cell: np.ndarray) -> float:
        window, swept = self._sweep(oil, cell)
        return float(window[swept].sum())

    def _sweep(self, oil: np.ndarray, cell: np.ndarray) -> tuple[np.ndarray, np.ndarray]:
        """The window of `oil` around `cell` (a view) and which of its cells a sweep from `cell` covers."""
        x0, y0 = max(cell[0] - self.radius, 0), max(cell[1] - self.radius, 0)
        window = oil[x0:cell[0] + self.radius + 1, y0:cell[1] + self.radius + 1]
        xs, ys = np.indices(window.shape)
        return window, in_sweep(xs + x0, ys + y0, cell, self.radius, self.shape)


def main(argv=None):
    parser = argparse.ArgumentParser(description=(__doc__ or "").partition("\n")[0])
    parser.add_argument("--levels", nargs="+", default=list(LEVELS), choices=list(LEVELS), metavar="LEVEL")
    parser.add_argument("--episodes", type=int_in(1, EVALUATION_EPISODES), default=100,
                        help=f"evaluation seeds per level (at most {EVALUATION_EPISODES})")
    args = parser.parse_args(argv)
    print(f"{args.episodes} episodes per row, on each level's first {args.episodes} evaluation seeds\n")
    print("| level | policy | return (mean ± s.e.) | 95 % interval | threshold | s/episode |")
    print("|---|---|---|---|---|---|")
    for name in args.levels:
        for label, policy in (("random", "random"), ("greedy", GreedyPolicy())):
            started = time.perf_counter()
            result = evaluate(policy, name, episodes=args.episodes)
            seconds = (time.perf_counter() - started) / args.episodes
            low, high = result.interval
            print(f"| {name} | {label} | {result.mean:.1f} ± {result.standard_error:.1f} | [{low:.1f}, {high:.1f}] "
                  f"| {LEVELS[name].reward_threshold:g} | {seconds:.2f} |", flush=True)


if __name__ == "__main__":
    main()
