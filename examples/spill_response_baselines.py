"""Baselines of the spill-response levels
======================================

The reference policies on the spill-response levels, by the evaluation protocol: random moves, the
greedy heuristic, and the rollout planners (marlinth_tools.envs.baselines), each with its paired
difference from greedy.

Greedy: every vessel takes the move after which its sweep covers the most oil; a vessel with no oil
within reach heads for the densest oil on the map. It reads the whole map's oil from the simulator,
more than a level's window shows. The planners try every move on copies of the episode and play
greedy on from there to a horizon: "rollout" on copies with fresh noise (they cannot see the
episode's future jitter; the level's -v2 threshold is its mean on the validation seeds), and
"clairvoyant" on exact copies, which know it (the upper reference). Runs::

    .venv/bin/python examples/spill_response_baselines.py                    # every level, 100 episodes
    .venv/bin/python examples/spill_response_baselines.py --levels Bay-Easy-v2 --episodes 10
    .venv/bin/python examples/spill_response_baselines.py --versions 2 --seeds test --processes 6 \\
        --policies random greedy rollout clairvoyant                          # the published table

Each row is a Markdown table row: the level, the policy, the mean return ± its standard error, the
95 % bootstrap interval, the paired difference from greedy on the same seeds (with its interval and
the wins / ties / losses against greedy), the level's reward threshold and the wall time per episode.
Episode i runs on seed i of the level's validation (or test) seeds, and every random choice comes
from a portable stream, so every run prints the same figures, however many processes share the work.
"""

import argparse
import time

from marlinth_tools.cli.options import int_in
from marlinth_tools.envs import ALL_LEVELS, LEVELS, compare, evaluate
from marlinth_tools.envs.baselines import GreedyPolicy, RolloutPlanner
from marlinth_tools.envs.levels import EVALUATION_EPISODES, LEVELS_BY_VERSION, SEED_SETS

POLICIES = ("random", "greedy", "rollout", "clairvoyant")


def make_policy(name: str, args):
    if name == "random":
        return "random"
    if name == "greedy":
        return GreedyPolicy()
    return RolloutPlanner(horizon=args.horizon, samples=args.samples, clairvoyant=name == "clairvoyant")


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0], allow_abbrev=False)
    parser.add_argument("--levels", nargs="+", default=None, choices=list(LEVELS) + list(ALL_LEVELS),
                        metavar="LEVEL", help="levels by name (version 1) or name-vN (default: those of --versions)")
    parser.add_argument("--versions", nargs="+", type=int, default=[1], choices=sorted(LEVELS_BY_VERSION),
                        help="the level versions to run when no --levels are named")
    parser.add_argument("--policies", nargs="+", default=["random", "greedy"], choices=POLICIES)
    parser.add_argument("--episodes", type=int_in(1, EVALUATION_EPISODES), default=100,
                        help=f"evaluation seeds per level (at most {EVALUATION_EPISODES})")
    parser.add_argument("--seeds", default="validation", choices=SEED_SETS,
                        help="the levels' validation seeds, or the test seeds kept for the published table")
    parser.add_argument("--processes", type=int_in(1, 256), default=1, help="processes sharing the episodes")
    parser.add_argument("--horizon", type=int_in(1, 1000), default=10, help="the planners' steps after each move")
    parser.add_argument("--samples", type=int_in(1, 1000), default=2,
                        help="fresh-noise copies per move (the clairvoyant planner needs one)")
    args = parser.parse_args(argv)
    levels = args.levels or [level.key for version in args.versions for level in LEVELS_BY_VERSION[version].values()]
    print(f"{args.episodes} episodes per row, on each level's first {args.episodes} {args.seeds} seeds; planners: "
          f"horizon {args.horizon}, {args.samples} fresh-noise copies per move\n")
    print("| level | policy | return (mean ± s.e.) | 95 % interval | − greedy (paired) | wins/ties/losses "
          "| threshold | s/episode |")
    print("|---|---|---|---|---|---|---|---|")
    for name in levels:
        chosen = ALL_LEVELS.get(name) or LEVELS[name]
        results, seconds = {}, {}
        # Greedy first, whatever the order of the rows: the others are set against it.
        for label in sorted(set(args.policies) | {"greedy"}, key=lambda p: p != "greedy"):
            started = time.perf_counter()
            results[label] = evaluate(make_policy(label, args), chosen.id, episodes=args.episodes, seeds=args.seeds,
                                      processes=args.processes if label in ("rollout", "clairvoyant") else 1)
            seconds[label] = (time.perf_counter() - started) / args.episodes
        for label in args.policies:
            result = results[label]
            low, high = result.interval
            paired = record = ""
            if label != "greedy":
                difference = compare(result, results["greedy"])
                paired = f"{difference.mean:+.1f} [{difference.interval[0]:+.1f}, {difference.interval[1]:+.1f}]"
                record = f"{difference.wins}/{difference.ties}/{difference.losses}"
            print(f"| {name} | {label} | {result.mean:.1f} ± {result.standard_error:.1f} | [{low:.1f}, {high:.1f}] "
                  f"| {paired} | {record} | {chosen.reward_threshold:g} | {seconds[label]:.2f} |", flush=True)

if __name__ == "__main__":
    main()
