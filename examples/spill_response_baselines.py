"""Two baselines on the spill-response environment: random moves, and a greedy heuristic.

Greedy: every vessel takes the move after which its sweep covers the most oil (as the observation
shows it); a vessel with no oil within reach heads for the densest oil on the map. Vessels choose
in turn, and the oil a vessel will sweep is taken off the picture for the vessels after it, so two
vessels do not chase the same patch. Both policies see only the observation.

    .venv/bin/python examples/spill_response_baselines.py            # 20 episodes on two bundled maps
    .venv/bin/python examples/spill_response_baselines.py --episodes 3 --maps synthetic_bay

Episode e uses the seed e for the environment (and for the random policy's draws), so every run
prints the same figures.
"""

import argparse
import time

import gymnasium
import numpy as np

from marlinth_tools.envs.vessels import in_sweep, move_vessels
from marlinth_tools.maps import MapError, resolve_map


class GreedyPolicy:
    def __init__(self, env):
        task = env.unwrapped.task
        settings = task.settings
        self.moves = task.moves
        self.speed = settings.vessel_speed
        self.radius = settings.sweep_radius
        self.shape = settings.sweep_shape

    def __call__(self, observation: np.ndarray) -> np.ndarray:
        oil = observation[0].astype(np.float64)
        water = observation[1] == 0
        vessels = np.argwhere(observation[2:] == 1)            # rows (vessel, x, y), vessel order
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


def run_episode(env, policy, seed):
    observation, info = env.reset(seed=seed)
    env.action_space.seed(seed)
    total = 0.0
    while True:
        action = policy(observation) if policy else env.action_space.sample()
        observation, reward, terminated, truncated, info = env.step(action)
        total += reward
        if terminated or truncated:
            break
    task = env.unwrapped.task
    spilled = task.initial + task.released_total
    return total, task.recovered_total / max(spilled, 1), task.arrived_total


def whole_number(low, high):
    def parse(text):
        try:
            value = int(text)
        except ValueError:
            raise argparse.ArgumentTypeError(f"expected a whole number, got {text!r}") from None
        if not low <= value <= high:
            raise argparse.ArgumentTypeError(f"expected a whole number from {low} to {high}, got {value}")
        return value
    return parse


def map_name(text):
    """A bundled map's name or a map file, checked before any episode runs."""
    try:
        resolve_map(text)
    except MapError as error:
        raise argparse.ArgumentTypeError(str(error)) from None
    return text


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--episodes", type=whole_number(1, 10**6), default=20)
    parser.add_argument("--maps", type=map_name, nargs="+", default=["gulf_of_mexico", "strait_of_gibraltar"])
    parser.add_argument("--max-steps", type=whole_number(1, 10**7), default=200)
    args = parser.parse_args(argv)
    print(f"{args.episodes} episodes per row, seeds 0..{args.episodes - 1}, {args.max_steps} steps at most")
    print(f"{'map':<22}{'policy':<8}{'return':>18}{'recovered':>12}{'at shore':>10}{'s/episode':>11}")
    for name in args.maps:
        env = gymnasium.make("marlinth/SpillResponse-v0", map=name, max_steps=args.max_steps)
        for label, policy in (("random", None), ("greedy", GreedyPolicy(env))):
            started = time.perf_counter()
            results = np.array([run_episode(env, policy, seed) for seed in range(args.episodes)])
            seconds = (time.perf_counter() - started) / args.episodes
            returns, shares, arrived = results.T
            print(f"{name:<22}{label:<8}{returns.mean():>10.1f} ± {returns.std():<5.1f}"
                  f"{100 * shares.mean():>11.1f}%{arrived.mean():>10.0f}{seconds:>11.2f}")
        env.close()


if __name__ == "__main__":
    main()
