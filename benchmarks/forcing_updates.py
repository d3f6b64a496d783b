"""What a forcing update costs next to a step: hourly current and wind records, 10-minute steps,
10^5 particles, on each bundled coastline.

    .venv/bin/python benchmarks/forcing_updates.py [--steps 36] [--particles 100000]

An update before a step interpolates the forcing to the middle of the step (a new hourly record
is first interpolated onto the map's cells, once), converts it to cells per step and hands it to
the simulator by a reset that draws nothing. Five updates in six only interpolate in time; the
sixth starts a new pair of records. The goal: the updates of six steps cost less than six steps.
The forcing files (CF NetCDF on a 0.25-degree grid, 25 hourly records) are written to a temporary
folder first; reading them is not timed.
"""

from __future__ import annotations

import argparse
import sys
import tempfile
import time
from pathlib import Path

import marlinth
import numpy as np

from marlinth_tools.geo import load_georeference
from marlinth_tools.geo.field_updates import ForcingSchedule
from marlinth_tools.geo.forcing import NetcdfForcing
from marlinth_tools.geo.units import NO_WIND, REAL_UNIT_DT, REAL_UNIT_KC, REAL_UNIT_KW, CellScaling
from marlinth_tools.maps import read_map_grid, resolve_map

MAPS = ("gulf_of_mexico", "strait_of_gibraltar", "cyclades")
STEP_SECONDS = 600.0
HIGH_CAPACITY = 2**31 - 1  # no free-cell search: the step's own cost


def forcing_file(folder: Path, name: str, geo, kind: str) -> Path:
    import xarray

    lon = np.arange(np.floor(geo.west) - 0.5, np.ceil(geo.east) + 0.51, 0.25)
    lat = np.arange(np.floor(geo.south) - 0.5, np.ceil(geo.north) + 0.51, 0.25)
    hours = np.arange(25.0)
    t, la, lo = np.meshgrid(hours, lat, lon, indexing="ij")
    scale = 0.2 if kind == "currents" else 8.0
    east = (scale * np.sin(t / 6 + lo) * np.cos(la)).astype(np.float32)
    north = (scale * np.cos(t / 5 - la)).astype(np.float32)
    names = (("uo", "vo", "eastward_sea_water_velocity", "northward_sea_water_velocity") if kind == "currents"
             else ("u10", "v10", "eastward_wind", "northward_wind"))
    data = xarray.Dataset(
        {names[0]: (("time", "lat", "lon"), east, {"standard_name": names[2], "units": "m s-1"}),
         names[1]: (("time", "lat", "lon"), north, {"standard_name": names[3], "units": "m s-1"})},
        coords={"time": np.datetime64("2024-03-01") + (hours * 3600).astype("timedelta64[s]"),
                "lat": ("lat", lat, {"standard_name": "latitude"}),
                "lon": ("lon", lon, {"standard_name": "longitude"})})
    path = folder / f"{name}_{kind}.nc"
    data.to_netcdf(path, engine="netcdf4")
    return path


def measure(name: str, folder: Path, steps: int, particles: int) -> dict:
    path = resolve_map(name).path
    grid = read_map_grid(path)
    geo = load_georeference(path, grid.shape)
    schedule = ForcingSchedule(CellScaling(geo, STEP_SECONDS),
                               NetcdfForcing(forcing_file(folder, name, geo, "currents"), "currents", geo, grid),
                               NetcdfForcing(forcing_file(folder, name, geo, "wind"), "wind", geo, grid), 0.03)
    water = np.argwhere(grid == 1)
    picks = water[np.random.default_rng(1).integers(0, len(water), particles)]
    positions = (picks.T + np.random.default_rng(2).uniform(0, 1, (2, particles)))
    sim = marlinth.marlinth(str(path), REAL_UNIT_DT, REAL_UNIT_KW, REAL_UNIT_KC, 0.2, 0.0, 0, HIGH_CAPACITY, 0, 1, False)
    schedule.prepare(steps)
    v, u = schedule.initial_fields()
    sim.reset(_seed=1, _v=v, _u=u, _wind_speed=NO_WIND, _contamination_position=positions)

    plain, new_interval, stepping = [], [], []
    for k in range(steps):
        start = time.perf_counter()
        schedule.before_step(sim, k)
        middle = time.perf_counter()
        sim.step()
        end = time.perf_counter()
        stepping.append(end - middle)
        # The middle of step k passes an hourly record at k = 6, 12, ...: a new pair of records.
        if k:
            (new_interval if k % 6 == 0 else plain).append(middle - start)
    step, update, update_new = (1e3 * float(np.min(times)) for times in (stepping, plain, new_interval))
    return {"map": name, "afloat": sim.contamination_position.shape[1], "step_ms": step,
            "update_ms": update, "new_interval_ms": update_new, "per_step_ms": (5 * update + update_new) / 6}


def best_of(repeats: int, *arguments) -> dict:
    """The lowest of each figure over a few runs: the fastest step and update are the figures least
    disturbed by other work on the machine."""
    runs = [measure(*arguments) for _ in range(repeats)]
    return {key: (min(r[key] for r in runs) if key.endswith("_ms") else runs[-1][key]) for key in runs[0]}


def workload() -> dict:
    """The `forcing_update` workload of scripts/bench.sh: the Gulf of Mexico, the default sizes."""
    with tempfile.TemporaryDirectory() as folder:
        return measure("gulf_of_mexico", Path(folder), steps=36, particles=100_000)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter,
                                     allow_abbrev=False)
    parser.add_argument("--steps", type=int, default=36, help="steps per map: 6 hours of 10 minutes")
    parser.add_argument("--particles", type=int, default=100_000)
    parser.add_argument("--repeat", type=int, default=3, help="runs per map; the lowest figures count")
    args = parser.parse_args()
    met = True
    print(f"{'map':22} {'step':>8} {'update':>8} {'new pair':>9} {'per step':>9}   (ms, fastest of each; per step: "
          "5 updates and 1 new pair of records in 6 steps)")
    with tempfile.TemporaryDirectory() as folder:
        for name in MAPS:
            r = best_of(args.repeat, name, Path(folder), args.steps, args.particles)
            ok = r["per_step_ms"] < r["step_ms"]
            met &= ok
            print(f"{name:22} {r['step_ms']:8.2f} {r['update_ms']:8.2f} {r['new_interval_ms']:9.2f} "
                  f"{r['per_step_ms']:9.2f}   {'below a step' if ok else 'ABOVE A STEP'} "
                  f"({r['afloat']} particles afloat at the end)")
    return 0 if met else 1


if __name__ == "__main__":
    sys.exit(main())
