"""The command line: `marlinth-sim run MAP ...` (also `python -m marlinth_tools run MAP ...`).

Bad input ends with one line on stderr: exit code 2 for arguments argparse rejects, 1 for a map or
scenario that cannot be used, never a traceback."""

from __future__ import annotations

import argparse
import math
import os
import sys
import zipfile
from pathlib import Path

import numpy as np

from .maps import MapError, bundled_map_names, resolve_map
from .ensemble_setup import EnsembleError
from .scenario import Parameters, ResetInputs, ScenarioError

INT32_MIN, INT32_MAX = -(2**31), 2**31 - 1
DEFAULTS = Parameters()


class OneLineErrorParser(argparse.ArgumentParser):
    def error(self, message: str):
        self.exit(2, f"{self.prog}: error: {message} (see --help)\n")


def finite_float(text: str) -> float:
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"expected a number, got {text!r}") from None
    if not math.isfinite(value):
        raise argparse.ArgumentTypeError(f"expected a finite number, got {text!r}")
    return value


def nonnegative_float(text: str) -> float:
    value = finite_float(text)
    if value < 0:
        raise argparse.ArgumentTypeError(f"expected a number of at least 0, got {text!r}")
    return value


def positive_float(text: str) -> float:
    value = finite_float(text)
    if value <= 0:
        raise argparse.ArgumentTypeError(f"expected a number above 0, got {text!r}")
    return value


def int_in(low: int, high: int):
    def parse(text: str) -> int:
        try:
            value = int(text)
        except ValueError:
            raise argparse.ArgumentTypeError(f"expected a whole number, got {text!r}") from None
        if not low <= value <= high:
            raise argparse.ArgumentTypeError(f"expected a whole number from {low} to {high}, got {value}")
        return value
    parse.__name__ = "integer"
    return parse


def pair_of(kind):
    def parse(text: str) -> tuple:
        parts = text.split(",")
        if len(parts) != 2:
            raise argparse.ArgumentTypeError(f"expected two numbers as X,Y, got {text!r}")
        return tuple(kind(part.strip()) for part in parts)
    parse.__name__ = "X,Y pair"
    return parse


def add_scenario_options(command: argparse.ArgumentParser, seed_option: bool) -> None:
    """The map, the simulator's parameters and the reset's inputs, shared by `run` and `ensemble`."""
    command.add_argument("map", help="a map file (lines of 1 = water, 0 = land, separated by ',', ' ' or ';') "
                                     f"or a bundled map: {', '.join(bundled_map_names())}")

    sim = command.add_argument_group("simulator parameters (the module's defaults)")
    sim.add_argument("--dt", type=finite_float, default=DEFAULTS.dt, help="length of one time step (default: %(default)s)")
    sim.add_argument("--kw", type=finite_float, default=DEFAULTS.kw, help="wind factor (default: %(default)s)")
    sim.add_argument("--kc", type=finite_float, default=DEFAULTS.kc, help="sea-current factor (default: %(default)s)")
    sim.add_argument("--gamma", type=finite_float, default=DEFAULTS.gamma,
                     help="scale of the random jitter of every move and release (default: %(default)s)")
    sim.add_argument("--flow", type=finite_float, default=DEFAULTS.flow,
                     help="release rate of every source (added to the shared budget per source and step) (default: %(default)s)")
    sim.add_argument("--sources", type=int_in(0, INT32_MAX), default=None,
                     help=f"number of sources (default: the number of --source points if given, "
                          f"else {DEFAULTS.number_of_sources})")
    sim.add_argument("--capacity", type=int_in(1, INT32_MAX), default=DEFAULTS.max_contamination_value,
                     help="particles a cell holds before it is full (max_contamination_value) (default: %(default)s)")
    sim.add_argument("--fuel", type=int_in(0, INT32_MAX), default=DEFAULTS.source_fuel,
                     help="particles all sources together may release (default: %(default)s)")
    if seed_option:
        sim.add_argument("--seed", type=int_in(INT32_MIN, INT32_MAX), default=DEFAULTS.random_seed,
                         help="random seed of construction and reset; -1 draws a fresh one (not repeatable) (default: %(default)s)")
    sim.add_argument("--triangular", action="store_true",
                     help="generate currents flowing away from the first source instead of the "
                          "sinusoidal pattern")

    reset = command.add_argument_group("scenario (whatever is left out, the simulator draws at random)")
    reset.add_argument("--source", dest="source_points", type=pair_of(int_in(INT32_MIN, INT32_MAX)),
                       action="append", metavar="X,Y",
                       help="a source cell (water); repeat once per source (default: drawn among the water cells)")
    reset.add_argument("--wind", type=finite_float, nargs=2, metavar=("WX", "WY"),
                       help="wind along x and along y (default: drawn, each in [-1, 1))")
    reset.add_argument("--particle", dest="particles", type=pair_of(finite_float), action="append",
                       metavar="X,Y", help="an initial particle position; repeat per particle "
                                           "(default: one particle on every source)")
    reset.add_argument("--currents", type=Path, metavar="FILE.npz",
                       help="sea currents: an .npz with float arrays 'v' (along x) and 'u' (along y), "
                            "y_size x x_size, element [y, x] for cell (x, y) (default: generated; "
                            "see --triangular)")


def build_parser() -> argparse.ArgumentParser:
    parser = OneLineErrorParser(
        prog="marlinth-sim",
        description="Oil-spill scenarios with the marlinth simulator: pictures, an animation and arrays.")
    commands = parser.add_subparsers(dest="command", required=True, metavar="COMMAND")
    run = commands.add_parser(
        "run", help="run one scenario and write a PNG, a GIF and an .npz",
        description="Build a simulator on a map, reset a scenario, step it and write the final "
                    "smoothed density as a PNG, the spill over time as a GIF and the final arrays as "
                    "an .npz; then print how many particles are afloat, were released, left the map, "
                    "and how much fuel is left.",
        epilog="Coordinates are cells: x is the line (row) of the map file, y the position in the "
               "line (column); row 0 is drawn at the top. Example: marlinth-sim run gulf_of_mexico "
               "--steps 120 --seed 7 --source 105,156 --out out/gulf",
    )
    add_scenario_options(run, seed_option=True)
    run.add_argument("--steps", type=int_in(1, 10**7), default=100, help="number of time steps (default: %(default)s)")
    run.add_argument("--out", type=Path, default=Path("out/run"),
                     help="output folder (created if missing; files in it are overwritten) (default: %(default)s)")

    output = run.add_argument_group("output")
    output.add_argument("--frames", type=int_in(2, 10_000), default=60,
                        help="animation frames, evenly spaced from the reset to the last step (default: %(default)s)")
    output.add_argument("--fps", type=finite_float, default=10.0, help="animation frames per second (default: %(default)s)")
    output.add_argument("--no-progress", action="store_true", help="no progress bar on stderr")
    add_ensemble_command(commands)
    return parser


def add_ensemble_command(commands) -> None:
    ensemble = commands.add_parser(
        "ensemble", help="run many members of a scenario and map the probability of oil",
        description="Run an ensemble: many members of one scenario, each with its own seeds (and, with "
                    "--wind-spread, its own wind), on threads or on a Dask cluster. Writes the per-cell "
                    "statistics as an .npz, the probability that oil reached each cell and the mean "
                    "first-arrival step on the coastline as PNGs, and prints a summary. The same options "
                    "give the same bits on any number of threads and on a cluster.",
        epilog="What a member's reset leaves out (sources, wind, currents) it draws from its own seed. "
               "Example: marlinth-sim ensemble gulf_of_mexico --members 200 --steps 120 --source 105,156 "
               "--wind -0.3 -0.5 --wind-spread 0.2 --base-seed 7 --out out/gulf_ensemble",
    )
    add_scenario_options(ensemble, seed_option=False)
    ensemble.set_defaults(seed=DEFAULTS.random_seed)  # unused: every member has its own seed
    ensemble.add_argument("--members", type=int_in(1, 10**7), default=100,
                          help="number of members (default: %(default)s)")
    ensemble.add_argument("--steps", type=int_in(0, 10**7), default=100,
                          help="time steps per member (default: %(default)s)")
    ensemble.add_argument("--base-seed", type=int_in(0, 2**32 - 1), default=0,
                          help="member i's seeds come from (base seed, i) alone (default: %(default)s)")
    ensemble.add_argument("--wind-spread", type=nonnegative_float, default=0.0,
                          help="with --wind: each member's wind is drawn uniformly from the disc of this "
                               "radius around it (default: %(default)s, the same wind for all)")
    ensemble.add_argument("--plain", action="store_true",
                          help="end-of-run density statistics from the plain normalized density "
                               "(default: the smoothed one)")
    where = ensemble.add_argument_group("where the members run (the results are the same)")
    choice = where.add_mutually_exclusive_group()
    choice.add_argument("--workers", type=int_in(1, 1024), default=None,
                        help=f"threads on this machine (default: its cores, {os.process_cpu_count() or 1})")
    choice.add_argument("--scheduler", metavar="ADDRESS",
                        help="a Dask scheduler, e.g. tcp://HOST:8786 (needs the ensemble extra)")
    where.add_argument("--connect-timeout", type=positive_float, default=5.0,
                       help="seconds to wait for the scheduler (default: %(default)s)")
    output = ensemble.add_argument_group("output")
    output.add_argument("--out", type=Path, default=Path("out/ensemble"),
                        help="output folder (created if missing; files in it are overwritten) (default: %(default)s)")
    output.add_argument("--netcdf", action="store_true", help="also write ensemble.nc (needs xarray and netCDF4)")
    output.add_argument("--no-progress", action="store_true", help="no progress bar on stderr")


def parameters_from(args: argparse.Namespace) -> Parameters:
    sources = args.sources
    if sources is None:
        sources = len(args.source_points) if args.source_points else DEFAULTS.number_of_sources
    return Parameters(dt=args.dt, kw=args.kw, kc=args.kc, gamma=args.gamma, flow=args.flow,
                      number_of_sources=sources, max_contamination_value=args.capacity,
                      source_fuel=args.fuel, random_seed=args.seed, triangular=args.triangular)


def reset_inputs_from(args: argparse.Namespace) -> ResetInputs:
    sources = np.array(args.source_points, dtype=np.int32).T if args.source_points else None
    wind = np.array(args.wind, dtype=np.float64) if args.wind else None
    particles = np.array(args.particles, dtype=np.float64).T if args.particles else None
    u = v = None
    if args.currents is not None:
        try:
            with np.load(args.currents) as fields:
                u = np.asarray(fields["u"], dtype=np.float64)
                v = np.asarray(fields["v"], dtype=np.float64)
        except KeyError as missing:
            raise ScenarioError(f"currents file {str(args.currents)!r} has no array {missing}") from None
        except OSError as error:
            raise ScenarioError(f"cannot read currents file {str(args.currents)!r}: "
                                f"{error.strerror or error}") from None
        except (ValueError, zipfile.BadZipFile):
            raise ScenarioError(f"currents file {str(args.currents)!r} is not an .npz of arrays") from None
    return ResetInputs(sources=sources, wind=wind, particles=particles, v=v, u=u)


def progress_bar(description: str, unit: str, enabled: bool):
    """A tqdm wrapper that shows only on runs lasting over a second, on stderr."""
    if not enabled:
        return iter
    from tqdm import tqdm

    return lambda iterable: tqdm(iterable, desc=description, unit=unit, delay=1.0, file=sys.stderr,
                                 leave=False, dynamic_ncols=True)


def run_command(args: argparse.Namespace) -> int:
    try:
        import tqdm  # noqa: F401  (imported here so that a missing extra is one clear error)

        from . import outputs, plotting
        from .scenario import run_scenario
    except ModuleNotFoundError as missing:
        raise ScenarioError(f"the command line needs {missing.name}: install the tools extra "
                            f"(pip install 'marlinth[tools]')") from None

    map_source = resolve_map(args.map)
    params = parameters_from(args)
    inputs = reset_inputs_from(args)
    if args.out.exists() and not args.out.is_dir():
        raise ScenarioError(f"output folder {str(args.out)!r} is a file")
    show = not args.no_progress

    result = run_scenario(map_source, params, inputs, args.steps, args.frames,
                          progress=progress_bar("simulating", "step", show))
    args.out.mkdir(parents=True, exist_ok=True)
    written = [args.out / outputs.PNG_NAME, args.out / outputs.GIF_NAME, args.out / outputs.NPZ_NAME]
    plotting.save_final_png(result, written[0])
    plotting.save_animation_gif(result, written[1], args.fps, progress=progress_bar("animating", "frame", show))
    outputs.save_arrays(result, written[2])
    sys.stdout.flush()
    print("\n".join(outputs.summary_lines(result, params, written)))
    return 0


def ensemble_command(args: argparse.Namespace) -> int:
    try:
        import tqdm

        from . import ensemble_outputs
        from .ensemble import run_ensemble
        from .ensemble_results import netcdf_writer
    except ModuleNotFoundError as missing:
        raise ScenarioError(f"the command line needs {missing.name}: install the tools extra "
                            f"(pip install 'marlinth[tools]')") from None

    if args.wind_spread > 0 and args.wind is None:
        raise ScenarioError("--wind-spread needs --wind, the wind to spread around")
    if args.out.exists() and not args.out.is_dir():
        raise ScenarioError(f"output folder {str(args.out)!r} is a file")
    if args.netcdf:
        netcdf_writer()  # before the run, not after it
    workers = None if args.scheduler else (args.workers or os.process_cpu_count() or 1)
    ran_on = (f"the Dask cluster at {args.scheduler}" if args.scheduler
              else f"{workers} thread{'s' if workers > 1 else ''}")
    with tqdm.tqdm(total=args.members, desc="members", unit="member", delay=1.0, file=sys.stderr, leave=False,
                   dynamic_ncols=True, disable=args.no_progress) as bar:
        result = run_ensemble(
            resolve_map(args.map), args.members, args.steps, params=parameters_from(args),
            inputs=reset_inputs_from(args), base_seed=args.base_seed, wind_spread=args.wind_spread,
            gaussian=not args.plain, workers=workers, scheduler=args.scheduler,
            connect_timeout=args.connect_timeout, on_members=bar.update)
    written = ensemble_outputs.write_files(result, args.out, args.netcdf)
    sys.stdout.flush()
    print("\n".join(ensemble_outputs.summary_lines(result, ran_on, written)))
    return 0


def main(argv: list[str] | None = None) -> int:
    parser = build_parser()
    args = parser.parse_args(argv)
    try:
        if args.command == "run":
            return run_command(args)
        if args.command == "ensemble":
            return ensemble_command(args)
    except (MapError, ScenarioError, EnsembleError) as error:
        print(f"{parser.prog}: error: {error}", file=sys.stderr)
    except OSError as error:
        print(f"{parser.prog}: error: {error.strerror or error}: {error.filename or ''}".rstrip(": "),
              file=sys.stderr)
    except KeyboardInterrupt:
        print(f"{parser.prog}: interrupted", file=sys.stderr)
        return 130
    return 1
