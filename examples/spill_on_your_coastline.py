"""A spill on your coastline
=========================

A spill on a coastline of your choice, in longitude/latitude and real units, with forcing files.

    python examples/spill_on_your_coastline.py [--bbox WEST SOUTH EAST NORTH] [--cell-km KM]
        [--spill LON,LAT] [--currents-nc FILE] [--wind-nc FILE] [--hours H] [--step-minutes M]
        [--out DIR]

1. Cuts a map of the box out of the land mask shipped with global-land-mask (`Map.from_bbox`) and
   writes it with its georeference (DIR/coast.csv and DIR/coast.geo.json).
2. Reads the currents and the wind from CF NetCDF files (`add_currents`, `add_wind`). Without
   --currents-nc / --wind-nc it makes stand-ins (kept in DIR), so that the script runs offline: a
   tidal current turning every 6.2 hours and a steady north-westerly wind. Real files from an ocean
   or weather model work the same way.
3. Releases 2000 particles around LON,LAT over the first hour (`seed`), runs in steps of
   --step-minutes (`prepare`, then `execute`), writes DIR/run.nc (a CF-1.10 trajectory file) and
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

import marlinth_tools as mt
from marlinth_tools.geo.lonlat import LonLatError, parse_lonlat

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


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=(__doc__ or "").partition("\n")[0], allow_abbrev=False)
    parser.add_argument("--bbox", type=number(-180, 180), nargs=4, default=[-9.6, 38.4, -8.9, 38.9],
                        metavar=("WEST", "SOUTH", "EAST", "NORTH"))
    parser.add_argument("--cell-km", type=number(0, above=True), default=0.5)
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
    except (InputError, mt.ModelError) as error:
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

    # 1. The map and its georeference (written once every input has been checked, below).
    area = mt.Map.from_bbox(*args.bbox, cell_km=args.cell_km, name="coast")

    # 2. Forcing: the files given, or stand-ins (written to a scratch folder until the checks are
    # done, then kept beside the run).
    with tempfile.TemporaryDirectory(prefix="stand-in-forcing-") as scratch:
        stand_ins = []
        currents, wind = args.currents_nc, args.wind_nc
        if currents is None or wind is None:
            stand_in_currents, stand_in_wind = write_stand_in_forcing(Path(scratch), args.bbox, args.hours)
            if currents is None:
                currents = stand_in_currents
                stand_ins.append(stand_in_currents)
            if wind is None:
                wind = stand_in_wind
                stand_ins.append(stand_in_wind)
        model = mt.SpillModel(area)
        model.add_currents(currents)
        model.add_wind(wind, windage=args.windage)
        model.seed(lon=args.spill[0], lat=args.spill[1], radius_m=200, number=2000, hours=1)

        # 3. The run, checked whole (the spill point, the files covering it) before it starts.
        prepared = model.prepare(hours=args.hours, step_minutes=args.step_minutes, seed=7)
        args.out.mkdir(parents=True, exist_ok=True)
        area.write(args.out / "coast.csv")
        geo = area.geo
        print(f"map: {area.shape[0]} x {area.shape[1]} cells of {geo.cell_km_north_south():.2f} x "
              f"{float(geo.cell_km_east_west()):.2f} km, {area.water.mean():.0%} water -> {args.out / 'coast.csv'}")
        print(f"forcing: {Path(currents).name} and {Path(wind).name}, from "
              f"{np.datetime_as_string(prepared.start, unit='s')}")
        ds = prepared.execute()
        for stand_in in stand_ins:
            shutil.copyfile(stand_in, args.out / stand_in.name)
    ds.attrs.update({"setting_bbox": " ".join(map(str, args.bbox)), "setting_spill": f"{args.spill[0]},{args.spill[1]}"})
    ds.to_netcdf(args.out / "run.nc")

    print(f"spill at {args.spill[0]:g}, {args.spill[1]:g}, {prepared.settings.steps} steps of "
          f"{args.step_minutes:g} minutes")
    elapsed = (ds["time"].values - ds["time"].values[0]) / np.timedelta64(1, "h")
    every = max(1, len(elapsed) // 6)
    for k in sorted(set(range(0, len(elapsed), every)) | {len(elapsed) - 1}):
        afloat, stranded = int(ds["particles_afloat"][k]), int(ds["particles_stranded"][k])
        if afloat == 0:
            print(f"after {elapsed[k]:5.1f} h: no oil afloat")
            continue
        floating = ds["status"].values[:, k] == 0
        lon = float(np.mean(ds["lon"].values[floating, k]))
        lat = float(np.mean(ds["lat"].values[floating, k]))
        print(f"after {elapsed[k]:5.1f} h: {afloat:5d} particles afloat, {stranded:5d} stranded, centre "
              f"{abs(lon):.4f} {'W' if lon < 0 else 'E'}, {abs(lat):.4f} {'S' if lat < 0 else 'N'}")
    print(f"wrote {args.out / 'run.nc'} ({ds.sizes['time']} frames, read it with xarray.open_dataset)")


if __name__ == "__main__":
    sys.exit(main())
