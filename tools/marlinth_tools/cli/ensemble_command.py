"""`marlinth-sim ensemble`: many members of one scenario, their statistics as files and a summary."""

from __future__ import annotations

import argparse
import sys
from pathlib import Path

from ..maps import resolve_map
from ..scenario import ScenarioError
from ..scenario.notices import capture_notices
from ..usable_cores import usable_cores
from .geo_options import add_geo_options, add_release_options, apply_geo_options
from .oil_options import add_oil_options
from .unit_choice import in_real_units
from .interrupts import raise_if_interrupted
from .options import (
    DEFAULTS,
    add_scenario_options,
    folder,
    int_in,
    nonnegative_float,
    parameters_from,
    positive_float,
    reset_inputs_from,
)
from .output_folder import OutputFolder
from .summary import print_summary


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
    add_geo_options(ensemble)
    add_release_options(ensemble)
    add_oil_options(ensemble)
    ensemble.set_defaults(seed=DEFAULTS.random_seed)  # unused: every member has its own seed
    ensemble.add_argument("--members", type=int_in(1, 10**7), default=100,
                          help="number of members (default: %(default)s)")
    ensemble.add_argument("--steps", type=int_in(1, 10**7), default=100,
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
                        help=f"threads on this machine, at most one per member (default: its cores, "
                             f"{usable_cores() or 1})")
    choice.add_argument("--scheduler", metavar="ADDRESS",
                        help="a Dask scheduler, e.g. tcp://HOST:8786 (needs the ensemble extra)")
    where.add_argument("--connect-timeout", type=positive_float, default=5.0,
                       help="seconds to wait for the scheduler (default: %(default)s)")
    where.add_argument("--members-per-task", type=power_of_two, default=None, metavar="N",
                       help="members a task runs together (in real units on one forcing schedule), a power of "
                            "two; the results do not depend on it (default: as many as still gives every worker "
                            "two tasks or more)")
    output = ensemble.add_argument_group("output")
    output.add_argument("--out", type=folder, default=Path("out/ensemble"),
                        help="output folder (created if missing; files of the same names in it are replaced, "
                             "all together once all are written) (default: %(default)s)")
    output.add_argument("--netcdf", action="store_true", help="also write ensemble.nc (needs xarray and netCDF4)")
    output.add_argument("--no-progress", action="store_true", help="no progress bar on stderr")


def ensemble_command(args: argparse.Namespace) -> int:
    try:
        import tqdm

        from ..ensemble import outputs as ensemble_outputs
        from ..ensemble import run_ensemble
        from ..ensemble.results import netcdf_writer
    except ModuleNotFoundError as missing:
        raise ScenarioError(f"the command line needs {missing.name}: install the tools extra "
                            f"(pip install 'marlinth[tools]')") from None

    if args.wind_spread > 0 and args.wind is None:
        raise ScenarioError("--wind-spread needs --wind, the wind to spread around")
    names = list(ensemble_outputs.OUTPUT_NAMES) + ([ensemble_outputs.NETCDF_NAME] if args.netcdf else [])
    out = OutputFolder(args.out, names)
    out.check()
    if args.netcdf:
        netcdf_writer()  # before the run, not after it
    map_source = resolve_map(args.map)
    if in_real_units(args):
        from .real_units_ensemble import ensemble_in_real_units

        return ensemble_in_real_units(args, map_source, out, names)
    setup = apply_geo_options(args, map_source, parameters_from(args), reset_inputs_from(args))
    workers, ran_on = threads_and_description(args)

    def counted(members: int) -> None:
        bar.update(members)
        raise_if_interrupted()  # members are reported in this thread, between the runs

    with tqdm.tqdm(total=args.members, desc="members", unit="member", delay=1.0, file=sys.stderr, leave=False,
                   dynamic_ncols=True, disable=args.no_progress) as bar, capture_notices() as notices:
        result = run_ensemble(
            map_source, args.members, args.steps, params=setup.params,
            inputs=setup.inputs, base_seed=args.base_seed, wind_spread=args.wind_spread,
            gaussian=not args.plain, workers=workers, scheduler=args.scheduler,
            connect_timeout=args.connect_timeout, on_members=counted,
            **({"task_size": args.members_per_task} if args.members_per_task else {}))
        printed = notices.all_since_start()
    result.georeference = setup.geo
    with out.staging() as staging:
        ensemble_outputs.write_files(result, staging, args.netcdf)
    written = [args.out / name for name in names]
    lines = ensemble_outputs.summary_lines(result, ran_on, written, printed)
    print_summary(lines)
    return 0


def power_of_two(text: str) -> int:
    value = int_in(1, 2**30)(text)
    if value & (value - 1):
        raise argparse.ArgumentTypeError(f"expected a power of two (1, 2, 4, ...), got {value}")
    return value


def threads_and_description(args: argparse.Namespace) -> tuple[int | None, str]:
    """The threads to run on (None on a cluster) and how the summary says where the members ran.
    More threads than members would only idle: the pool is cut to one per member."""
    if args.scheduler:
        return None, f"the Dask cluster at {args.scheduler}"
    asked = args.workers or usable_cores() or 1
    workers = min(asked, args.members)
    ran_on = f"{workers} thread{'s' if workers > 1 else ''}"
    if workers < asked:
        ran_on += f" (one per member; {asked} asked for)"
    return workers, ran_on
