"""Memory held for forcing read from files, against the run's length: it must not grow with the
number of steps.

    .venv/bin/python benchmarks/forcing_memory.py [--size 1000] [--steps 2 12 60]

An all-water map of SIZE x SIZE cells of 0.01 degrees, hourly currents and wind on a 0.25-degree
grid (the same files, with records for the longest run, for every length), hourly steps. Each
length runs in a process of its own and walks the run as `marlinth-sim run`
does (the fields of every step handed over in turn); the figure is the peak of the memory Python
and NumPy allocated (tracemalloc) during the walk, and the process's peak resident memory.

Records are read a few at a time (see geo/forcing.py), so the peak rises until the run has moved
from its first block of records to the next (the record before a block is kept with it) and is flat
from then on. The goal: the longest run's peak within 10 % of the peak of a run of 12 steps, which
has passed that point on any map (blocks hold at most 8 records).
"""

from __future__ import annotations

import argparse
import json
import resource
import subprocess
import sys
import tempfile
import tracemalloc
from pathlib import Path

import numpy as np

from marlinth_tools.geo import Georeference
from marlinth_tools.geo.field_updates import ForcingSchedule
from marlinth_tools.geo.forcing import NetcdfForcing
from marlinth_tools.geo.units import CellScaling

CELL_DEG = 0.01
STEP_SECONDS = 3600.0


def forcing_file(path: Path, geo: Georeference, kind: str, records: int) -> Path:
    import xarray

    lon = np.arange(np.floor(geo.west) - 0.5, np.ceil(geo.east) + 0.51, 0.25)
    lat = np.arange(np.floor(geo.south) - 0.5, np.ceil(geo.north) + 0.51, 0.25)
    hours = np.arange(float(records))
    t, la, lo = np.meshgrid(hours, lat, lon, indexing="ij")
    east = (0.2 * np.sin(t / 6 + lo) * np.cos(la)).astype(np.float32)
    north = (0.2 * np.cos(t / 5 - la)).astype(np.float32)
    names = ("uo", "vo") if kind == "currents" else ("u10", "v10")
    xarray.Dataset(
        {names[0]: (("time", "lat", "lon"), east, {"units": "m s-1"}),
         names[1]: (("time", "lat", "lon"), north, {"units": "m s-1"})},
        coords={"time": np.datetime64("2024-03-01") + (hours * 3600).astype("timedelta64[s]"),
                "lat": ("lat", lat, {"standard_name": "latitude"}),
                "lon": ("lon", lon, {"standard_name": "longitude"})}).to_netcdf(path)
    return path


def measure(size: int, steps: int, records: int) -> dict:
    geo = Georeference(west=0.0, south=40.0, east=size * CELL_DEG, north=40.0 + size * CELL_DEG,
                       cell_deg=CELL_DEG, x_size=size, y_size=size)
    water = np.ones((size, size), dtype=np.int32)
    with tempfile.TemporaryDirectory() as folder:
        currents = forcing_file(Path(folder) / "currents.nc", geo, "currents", records)
        wind = forcing_file(Path(folder) / "wind.nc", geo, "wind", records)
        tracemalloc.start()
        schedule = ForcingSchedule(CellScaling(geo, STEP_SECONDS), NetcdfForcing(currents, "currents", geo, water),
                                   NetcdfForcing(wind, "wind", geo, water), 0.03)
        schedule.prepare(steps)
        fields = schedule.initial_fields()
        for k in range(1, steps):
            fields = schedule.fields_of_step(k)  # what `before_step` hands the simulator
        _, peak = tracemalloc.get_traced_memory()
        tracemalloc.stop()
        del fields
    return {"size": size, "steps": steps, "peak_mib": peak / 2**20,
            "max_rss_mib": resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024,
            "field_mib": size * size * 8 / 2**20}


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter,
                                     allow_abbrev=False)
    parser.add_argument("--size", type=int, default=1000, help="cells along each side of the map")
    parser.add_argument("--steps", type=int, nargs="+", default=[2, 12, 60], help="run lengths in hourly steps; "
                        "the goal compares the last two")
    parser.add_argument("--one", type=int, help=argparse.SUPPRESS)  # a single length, in this process
    parser.add_argument("--records", type=int, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.one is not None:
        print(json.dumps(measure(args.size, args.one, args.records)))
        return 0
    if len(args.steps) < 2:
        parser.error("--steps needs at least two run lengths to compare")
    results = []
    records = max(args.steps) + 1
    for steps in args.steps:
        out = subprocess.run([sys.executable, __file__, "--size", str(args.size), "--one", str(steps),
                              "--records", str(records)], check=True, capture_output=True, text=True).stdout
        results.append(json.loads(out))
    print(f"{'steps':>6} {'peak (tracemalloc)':>19} {'max RSS':>9}   map {args.size} x {args.size}, one field "
          f"{results[0]['field_mib']:.1f} MiB")
    for r in results:
        print(f"{r['steps']:6d} {r['peak_mib']:15.1f} MiB {r['max_rss_mib']:5.0f} MiB")
    grows = results[-1]["peak_mib"] > 1.1 * results[-2]["peak_mib"]
    print("memory grows with the run's length" if grows else "memory does not grow with the run's length")
    return 1 if grows else 0


if __name__ == "__main__":
    sys.exit(main())
