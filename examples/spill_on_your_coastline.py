"""A spill on your coastline
=========================

A spill on a coastline of your choice, in longitude/latitude and real units, with forcing files.

    python examples/spill_on_your_coastline.py [--bbox WEST SOUTH EAST NORTH] [--cell-deg D]
        [--spill LON,LAT] [--currents-nc FILE] [--wind-nc FILE] [--hours H] [--step-minutes M]
        [--out DIR]

1. Cuts a map of the box out of the land mask shipped with global-land-mask and writes it with its
   georeference (DIR/coast.csv and DIR/coast.geo.json).
2. Reads the currents and the wind from CF NetCDF files (eastward/northward components on a regular
   lon/lat grid, with a time axis or without). Without --currents-nc / --wind-nc it makes stand-ins
   (kept in DIR), so that the script runs offline: a tidal current turning every 6.2 hours and a
   steady north-westerly wind. Real files from an ocean or weather model work the same way.
3. Runs the spill from LON,LAT in steps of --step-minutes, the fields updated before every step,
   and writes DIR/run.nc (CF-1.8: density on lat/lon, particles in lon/lat, every setting), then
   prints where the oil is every few hours.

Defaults: the mouth of the Tagus off Lisbon, 24 hours in 10-minute steps. Every input (the box, the
spill point, the forcing files and whether they cover the run, the output folder) is checked before
anything is written; one that cannot be used ends in one line and exit code 1 (2 for a malformed
option).
"""

from __future__ import annotations

import argparse
import math
import os
import shutil
import sys
import tempfile
from pathlib import Path

import numpy as np

from marlinth_tools.geo.diffusion import DEFAULT_DIFFUSIVITY, gamma_for_diffusivity
from marlinth_tools.geo.field_updates import ForcingSchedule
from marlinth_tools.geo.forcing import ForcingError, NetcdfForcing
from marlinth_tools.geo.land_mask import MapBuildError, build_map, write_map_files
from marlinth_tools.geo.lonlat import LonLatError, cell_of_lonlat, parse_lonlat
from marlinth_tools.geo.run_netcdf import RunFrames, write_run_netcdf
from marlinth_tools.geo.units import NO_WIND, REAL_UNIT_DT, REAL_UNIT_KC, REAL_UNIT_KW, CellScaling
from marlinth_tools.maps import MapSource
from marlinth_tools.scenario import Parameters, ResetInputs, run_scenario

START = np.datetime64("2024-03-01T00:00:00")


def write_stand_in_forcing(folder: Path, bbox, hours: float) -> tuple[Path, Path]:
    """CF files covering the box and the run: a tidal current and a north-westerly wind."""
    import xarray

    west, south, east, north = bbox
    lon = np.arange(west - 0.25, east + 0.26, 0.125)
    lat = np.arange(south - 0.25, north + 0.26, 0.125)
    times = np.arange(0.0, np.ceil(hours) + 1.0)
    t = np.meshgrid(times, lat, lon, indexing="ij")[0]
    tide = np.cos(2 * np.pi * t / 12.42)  # the semidiurnal tide
    files = []
    for name, components, values in (
            ("currents", ("uo", "vo", "eastward_sea_water_velocity", "northward_sea_water_velocity"),
             (0.4 * tide, 0.15 * tide)),
            ("wind", ("u10", "v10", "eastward_wind", "northward_wind"),
             (np.full_like(t, 6.0), np.full_like(t, -6.0)))):
        dataset = xarray.Dataset(
            {components[0]: (("time", "lat", "lon"), values[0].astype(np.float32),
                             {"standard_name": components[2], "units": "m s-1"}),
             components[1]: (("time", "lat", "lon"), values[1].astype(np.float32),
                             {"standard_name": components[3], "units": "m s-1"})},
            coords={"time": START + (times * 3600).astype("timedelta64[s]"),
                    "lat": ("lat", lat, {"standard_name": "latitude", "units": "degrees_north"}),
                    "lon": ("lon", lon, {"standard_name": "longitude", "units": "degrees_east"})},
            attrs={"Conventions": "CF-1.8", "title": f"stand-in {name} for the example"})
        path = folder / f"stand_in_{name}.nc"
        dataset.to_netcdf(path, engine="netcdf4")
        files.append(path)
    return files[0], files[1]


def number(low: float, high: float = math.inf, *, above: bool = False):
    """An argparse type: a finite number from `low` (or above it) to `high`."""
    def parse(text: str) -> float:
        try:
            value = float(text)
        except ValueError:
            raise argparse.ArgumentTypeError(f"expected a number, got {text!r}") from None
        if not math.isfinite(value) or value < low or (above and value == low) or value > high:
            bound = f"above {low:g}" if above else f"from {low:g}"
            raise argparse.ArgumentTypeError(f"expected a finite number {bound}"
                                             f"{'' if high == math.inf else f' to {high:g}'}, got {text!r}")
        return value
    parse.__name__ = "number"
    return parse


def lonlat(text: str) -> tuple[float, float]:
    try:
        return parse_lonlat(text)
    except LonLatError as error:
        raise argparse.ArgumentTypeError(str(error)) from None


class InputError(Exception):
    """An input that cannot be used; the message is for the user."""


def check_output_folder(folder: Path) -> None:
    for place in (folder, *folder.parents):
        if place.exists():
            if not place.is_dir():
                raise InputError(f"output folder {str(folder)!r}: {str(place)!r} is a file")
            if not os.access(place, os.W_OK | os.X_OK):
                raise InputError(f"output folder {str(folder)!r}: no permission to write in {str(place)!r}")
            return


def open_forcing(path: Path, kind: str, geo, grid) -> NetcdfForcing:
    try:
        return NetcdfForcing(path, kind, geo, grid)
    except ForcingError as error:
        raise InputError(str(error)) from None


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=(__doc__ or "").partition("\n")[0])
    parser.add_argument("--bbox", type=number(-180, 180), nargs=4, default=[-9.6, 38.4, -8.9, 38.9],
                        metavar=("WEST", "SOUTH", "EAST", "NORTH"))
    parser.add_argument("--cell-deg", type=number(0, above=True), default=0.005)
    parser.add_argument("--spill", type=lonlat, default=(-9.3, 38.62), metavar="LON,LAT")
    parser.add_argument("--currents-nc", type=Path)
    parser.add_argument("--wind-nc", type=Path)
    parser.add_argument("--hours", type=number(0, above=True), default=24.0)
    parser.add_argument("--step-minutes", type=number(0, above=True), default=10.0)
    parser.add_argument("--windage", type=number(0), default=0.03)
    parser.add_argument("--out", type=Path, default=Path("out/coastline"))
    args = parser.parse_args(argv)
    try:
        run(args)
    except (InputError, MapBuildError, LonLatError) as error:
        print(f"{parser.prog}: error: {error}", file=sys.stderr)
        return 1
    except OSError as error:
        print(f"{parser.prog}: error: {error.strerror or error}: {error.filename or ''}".rstrip(": "), file=sys.stderr)
        return 1
    return 0


def run(args) -> None:
    # 0. Every input is checked before anything is written (the mask takes some seconds to load).
    for path in (args.currents_nc, args.wind_nc):
        if path is not None and not path.is_file():
            raise InputError(f"forcing file {str(path)!r} does not exist" if not path.exists()
                             else f"forcing file {str(path)!r} is not a file")
    check_output_folder(args.out)
    step_seconds = args.step_minutes * 60.0
    steps = int(round(args.hours * 3600.0 / step_seconds))
    if steps < 1:
        raise InputError(f"{args.hours:g} hours are less than one step of {args.step_minutes:g} minutes")

    # 1. The map and its georeference (written once every input has been checked, below).
    grid, geo = build_map(*args.bbox, args.cell_deg)
    source = cell_of_lonlat(geo, grid, *args.spill, "spill")

    # 2. Forcing: the files given, or stand-ins (written to a scratch folder until the checks are
    # done, then kept beside the run).
    with tempfile.TemporaryDirectory(prefix="stand-in-forcing-") as scratch:
        currents = open_forcing(args.currents_nc, "currents", geo, grid) if args.currents_nc else None
        wind = open_forcing(args.wind_nc, "wind", geo, grid) if args.wind_nc else None
        stand_ins = []
        if currents is None or wind is None:
            stand_in_currents, stand_in_wind = write_stand_in_forcing(Path(scratch), args.bbox, args.hours)
            if currents is None:
                currents = open_forcing(stand_in_currents, "currents", geo, grid)
                stand_ins.append(stand_in_currents)
            if wind is None:
                wind = open_forcing(stand_in_wind, "wind", geo, grid)
                stand_ins.append(stand_in_wind)
        schedule = ForcingSchedule(CellScaling(geo, step_seconds), currents, wind, args.windage)
        try:
            schedule.prepare(steps)  # fails here, before the run, when a file does not cover it
            v, u = schedule.initial_fields()
        except ForcingError as error:
            raise InputError(str(error)) from None

        args.out.mkdir(parents=True, exist_ok=True)
        map_path = args.out / "coast.csv"
        write_map_files(grid, geo, map_path)
        print(f"map: {grid.shape[0]} x {grid.shape[1]} cells of {geo.cell_deg:g} degrees "
              f"({geo.cell_km_north_south():.2f} x {float(geo.cell_km_east_west()):.2f} km), "
              f"{grid.mean():.0%} water -> {map_path}")
        print(f"forcing: {currents.path.name} and {wind.path.name}, "
              f"from {np.datetime_as_string(schedule.start, unit='s')}")

        # 3. The run: the module's dt, kw and kc are 1 and the fields are each step's displacement;
        # the jitter is a diffusivity of 1 m²/s for this step and these cells, and no cell cap moves
        # the oil.
        gamma = gamma_for_diffusivity(DEFAULT_DIFFUSIVITY, step_seconds, geo)
        params = Parameters(dt=REAL_UNIT_DT, kw=REAL_UNIT_KW, kc=REAL_UNIT_KC, gamma=gamma, flow=6.0,
                            number_of_sources=1, max_contamination_value=2**31 - 1, source_fuel=2000,
                            random_seed=7)
        inputs = ResetInputs(sources=np.array([[source[0]], [source[1]]], dtype=np.int32), wind=NO_WIND.copy(),
                             v=v, u=u)
        hourly = max(1, int(round(3600.0 / step_seconds)))
        result = run_scenario(MapSource(path=map_path, name="coast", description=""), params, inputs, steps,
                              frames=steps // hourly + 1, before_step=schedule.before_step, keep_positions=True,
                              coast="strand", cell_area_km2=geo.cell_area_km2())
        for dataset in (currents, wind):
            dataset.close()
        for stand_in in stand_ins:
            shutil.copyfile(stand_in, args.out / stand_in.name)

    frames = RunFrames(grid=result.grid, steps=result.frame_steps, density=result.frames,
                       positions=result.frame_positions, per_area=True,
                       stranded_per_step=result.stranded_per_step, stranded_step=result.stranded_step,
                       stranded_position=result.stranded_position)
    settings = {"bbox": " ".join(map(str, args.bbox)), "cell_deg": args.cell_deg, "spill": f"{args.spill[0]},{args.spill[1]}",
                "currents_nc": currents.path.name, "wind_nc": wind.path.name, "windage": args.windage,
                "step_minutes": args.step_minutes, "hours": args.hours, "seed": params.random_seed}
    write_run_netcdf(args.out / "run.nc", frames, geo, settings, step_seconds=step_seconds, start=schedule.start)

    print(f"spill at {args.spill[0]:g}, {args.spill[1]:g} (cell {source[0]},{source[1]}), "
          f"{steps} steps of {args.step_minutes:g} minutes")
    every = max(1, len(frames.steps) // 6)
    shown = sorted(set(range(0, len(frames.steps), every)) | {len(frames.steps) - 1})
    for step, positions in ((frames.steps[k], frames.positions[k]) for k in shown):
        hours = step * step_seconds / 3600.0
        if positions.shape[1] == 0:
            print(f"after {hours:5.1f} h: no oil afloat")
            continue
        lon, lat = geo.lonlat_of_positions(positions).mean(axis=1)
        stranded = int((result.stranded_step <= step).sum())
        print(f"after {hours:5.1f} h: {positions.shape[1]:5d} particles afloat, {stranded:5d} stranded, centre "
              f"{abs(lon):.4f} {'W' if lon < 0 else 'E'}, {abs(lat):.4f} {'S' if lat < 0 else 'N'}")
    print(f"wrote {args.out / 'run.nc'} ({len(frames.steps)} frames, read it with xarray.open_dataset)")


if __name__ == "__main__":
    # Exits only on a failure: the documentation's gallery runs the script in its own process.
    status = main()
    if status:
        sys.exit(status)
