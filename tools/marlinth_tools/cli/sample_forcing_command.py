"""`marlinth-sim sample-forcing`: CF NetCDF currents and wind for any box (see geo.sample_forcing),
so that a run with forcing files needs no model's files."""

from __future__ import annotations

import argparse
from pathlib import Path

import numpy as np

from ..scenario import ScenarioError
from .option_types import finite_float, positive_float
from .output_folder import OutputFolder
from .summary import print_summary

NAMES = ("currents.nc", "wind.nc")


def add_sample_forcing_command(commands) -> None:
    sample = commands.add_parser(
        "sample-forcing", help="write sample CF current and wind files for any box",
        description="Write currents.nc (uo, vo: eastward/northward_sea_water_velocity) and wind.nc (u10, v10: "
                    "eastward/northward_wind at 10 m) into DIR: CF NetCDF on a regular longitude/latitude grid "
                    "a little larger than the box, one record every --every-hours from --start. The fields "
                    "are made up, not a forecast: a mean drift with a tide and an eddy, and a wind that "
                    "turns through the day; they let a run with --currents-nc and --wind-nc go without a "
                    "model's files.",
        epilog="Example: marlinth-sim sample-forcing --bbox -9.6 38.4 -8.9 38.9 --out forcing, then marlinth-sim "
               "run maps/lisbon.csv --currents-nc forcing/currents.nc --wind-nc forcing/wind.nc "
               "--step-minutes 15 --steps 96 --source-lonlat=-9.3,38.6",
    )
    sample.add_argument("--bbox", type=finite_float, nargs=4, required=True,
                        metavar=("WEST", "SOUTH", "EAST", "NORTH"), help="the box in degrees (longitude -180..180)")
    sample.add_argument("--out", type=Path, required=True, metavar="DIR",
                        help="the folder to write currents.nc and wind.nc into (created if missing; files of "
                             "those names are replaced, both together)")
    sample.add_argument("--start", default="2024-03-01T00:00", metavar="TIME",
                        help="the time of the first record, UTC (default: %(default)s)")
    sample.add_argument("--hours", type=positive_float, default=72.0, metavar="H",
                        help="hours covered from the start (default: %(default)s)")
    sample.add_argument("--every-hours", type=positive_float, default=1.0, metavar="H",
                        help="hours between records (default: %(default)s)")
    sample.add_argument("--cell-deg", type=positive_float, metavar="D",
                        help="grid spacing in degrees (default: the box's longer side / 40)")


def sample_forcing_command(args: argparse.Namespace) -> int:
    try:
        import netCDF4  # noqa: F401  (the files' writer: one clear error when the extra is missing)
        import xarray  # noqa: F401
    except ModuleNotFoundError as missing:
        raise ScenarioError(f"sample-forcing needs {missing.name}: install the geo extra "
                            "(pip install 'marlinth[geo]')") from None
    from ..geo.sample_forcing import SampleForcingError, sample_grid, write_sample_forcing

    try:
        grid = sample_grid(*args.bbox, start=args.start, hours=args.hours, every_hours=args.every_hours,
                           cell_deg=args.cell_deg)
    except SampleForcingError as error:
        raise ScenarioError(str(error)) from None
    out = OutputFolder(args.out, NAMES)
    out.check()
    with out.staging() as staging:
        write_sample_forcing(grid, staging)
    last = grid.start + np.timedelta64(int(round(grid.hours[-1] * 3600)), "s")
    west, south, east, north = grid.box
    print_summary([
        f"box                  lon {west:g} .. {east:g}, lat {south:g} .. {north:g} (grid {grid.lat.size} x "
        f"{grid.lon.size} points, {grid.lon[1] - grid.lon[0]:.4g} degrees apart, a little beyond the box)",
        f"records              {grid.hours.size}, from {grid.start} to {last} UTC, every {args.every_hours:g} h",
        "currents             mean 0.08 m/s east, 0.03 m/s north; an M2 tide of 0.12 m/s east-west; an eddy of "
        "up to 0.06 m/s",
        "wind                 about 4 to 8 m/s at 10 m toward WNW, swinging 40 degrees either side once a day",
        "note                 made-up fields for trying the tools, not a forecast",
        "wrote                " + "\n                     ".join(str(args.out / name) for name in NAMES),
    ])
    return 0
