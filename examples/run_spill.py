"""One spill with a summary
========================

Runs one oil spill end to end and prints a short summary.

    python examples/run_spill.py [--steps N] [--seed S] [--map path/to/map.csv | --map gulf_of_mexico]

Without --map the spill runs on a small synthetic bay: open sea along one side, a coastline around
the others and an island in the middle. --map takes a map file, or the name of a map bundled with
marlinth_tools. Sources, wind and sea currents are drawn from the seed, so the same seed always
prints the same summary.
"""

import argparse
import os
import sys

import numpy as np

import marlinth


def synthetic_bay(x_size=40, y_size=60):
    """Water (1) inside a coastline of land (0), open to the sea at x = x_size - 1, with an island."""
    base = np.ones((x_size, y_size), dtype=np.int32)
    base[:3, :] = 0  # the shore opposite the open sea
    base[:, :2] = 0
    base[:, -2:] = 0
    xs, ys = np.meshgrid(np.arange(x_size), np.arange(y_size), indexing="ij")
    base[(xs - x_size // 2) ** 2 + (ys - y_size // 2) ** 2 < 25] = 0
    return base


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


def map_path(name):
    """A map file as given, or the file of a map bundled with marlinth_tools when one has that name."""
    if os.path.exists(name):
        return name
    try:
        from marlinth_tools.maps import MapError, resolve_map
    except ImportError:
        return name
    try:
        return str(resolve_map(name).path)
    except MapError:
        return name


def main(argv=None):
    parser = argparse.ArgumentParser(description=(__doc__ or "").partition("\n")[0], allow_abbrev=False)
    parser.add_argument("--steps", type=whole_number(1, 10**6), default=40)
    parser.add_argument("--seed", type=whole_number(0, 2**31 - 1), default=7)
    parser.add_argument("--map", help="a map text file or a bundled map's name; the synthetic bay when omitted")
    args = parser.parse_args(argv)

    parameters = dict(_dt=1.0, _kw=0.5, _kc=1.0, _gamma=0.8, _flow=4.0, _number_of_sources=2,
                      _max_contamination_value=5, _source_fuel=400, _random_seed=args.seed)
    try:
        if args.map:
            sim = marlinth.marlinth(map_path(args.map), **parameters)
        else:
            sim = marlinth.marlinth(synthetic_bay(), **parameters)
        sim.reset()  # everything drawn from the seed given at construction
    except (RuntimeError, IndexError, MemoryError) as error:
        sys.stdout.flush()
        print(f"{parser.prog}: error: {args.map or 'the synthetic bay'}: {error}", file=sys.stderr)
        return 1

    x_size, y_size = sim.density.shape
    print(f"map: {x_size} x {y_size} cells")
    print("sources:", ", ".join(f"({x}, {y})" for x, y in sim.source_points.T))
    print(f"wind: ({sim.wind_speed[0]:+.3f}, {sim.wind_speed[1]:+.3f})")

    afloat = []
    for _ in range(args.steps):
        sim.step()
        afloat.append(sim.contamination_position.shape[1])

    density = sim.density
    smoothed = sim.get_normalized_density()
    peak = np.unravel_index(np.argmax(smoothed), smoothed.shape)
    print(f"steps: {args.steps}")
    print(f"particles on the map: {afloat[-1]} (most at once: {max(afloat)})")
    print(f"contaminated cells: {int((density > 0).sum())}, fullest cell holds {int(density.max())}")
    print(f"peak smoothed density: {smoothed[peak]:.3f} at cell ({peak[0]}, {peak[1]})")
    return 0


if __name__ == "__main__":
    # Exits only on a failure: the documentation's gallery runs the script in its own process.
    status = main()
    if status:
        sys.exit(status)
