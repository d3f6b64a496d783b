"""Ensembles in real units on the model layer: memory that does not grow with the run, and members
per second on threads and on a local Dask cluster.

    .venv/bin/python benchmarks/ensemble_model.py [--cells 1000] [--particles 20000] [--workers 8]

On an all-water map of --cells x --cells cells of 0.01 degree, forcing that changes every hour (a
current turning with the tide, from a CF file on a 0.1-degree grid):

1. memory: 8 members of 24 hourly steps, then of 500, each ensemble in a process of its own on
   --workers threads; the peak resident memory of the two (the goal: within 10 %);
2. threads: members of --particles particles over 48 hourly steps (heavy members), on 1 thread and
   on --workers threads, taking turns, the fastest of --repeat runs each; the results must be the
   same bits (the goal: --workers threads at least 5 times one on 8 cores);
3. Dask: the same on a local cluster of 1 worker process and of --workers (one thread each).

Every figure is printed with the machine's load average, which lowers what threads can give."""

from __future__ import annotations

import argparse
import json
import os
import resource
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import numpy as np

HERE = Path(__file__).resolve().parent


def make_case(folder: Path, cells: int, hours: int) -> tuple[Path, Path]:
    """The map and a tidal current file covering it for `hours` hours."""
    import xarray

    from marlinth_tools.geo import Georeference
    from marlinth_tools.model import Map

    geo = Georeference(west=0.0, south=40.0, east=cells * 0.01, north=40.0 + cells * 0.01, cell_deg=0.01,
                       x_size=cells, y_size=cells)
    area = Map.from_array(np.ones((cells, cells), dtype=np.int32), geo, name="open sea")
    map_path = area.write(folder / "sea.csv")
    lon = np.arange(-0.2, geo.east + 0.21, 0.1)
    lat = np.arange(geo.south - 0.2, geo.north + 0.21, 0.1)
    t = np.arange(0.0, hours + 1.0)
    tide = np.cos(2 * np.pi * t / 12.42)[:, None, None] * np.ones((1, lat.size, lon.size))
    currents = xarray.Dataset(
        {"uo": (("time", "lat", "lon"), (0.3 * tide + 0.05).astype(np.float32),
                {"standard_name": "eastward_sea_water_velocity", "units": "m s-1"}),
         "vo": (("time", "lat", "lon"), (0.15 * tide).astype(np.float32),
                {"standard_name": "northward_sea_water_velocity", "units": "m s-1"})},
        coords={"time": np.datetime64("2024-03-01T00:00") + (t * 3600).astype("timedelta64[s]"),
                "lat": ("lat", lat, {"standard_name": "latitude", "units": "degrees_north"}),
                "lon": ("lon", lon, {"standard_name": "longitude", "units": "degrees_east"})})
    currents_path = folder / "currents.nc"
    currents.to_netcdf(currents_path)
    return map_path, currents_path


def model_of(map_path: Path, currents_path: Path, particles: int):
    import marlinth_tools as mt

    model = mt.SpillModel(mt.Map.read(map_path))
    model.add_currents(currents_path)
    model.add_wind(ms=(5.0, 2.0))
    geo = model.map.geo
    model.seed(lon=(geo.west + geo.east) / 2, lat=(geo.south + geo.north) / 2, radius_m=5000, number=particles)
    return model


def memory_child(map_path: str, currents_path: str, steps: int, workers: int) -> None:
    """Runs one ensemble and prints its peak resident memory (MB) as JSON, with the allocator set as
    marlinth-sim sets it for its commands."""
    from marlinth_tools.cli.allocator import return_large_buffers
    from marlinth_tools.ensemble import run_model_ensemble

    return_large_buffers()
    model = model_of(Path(map_path), Path(currents_path), 2000)
    run_model_ensemble(model, 8, steps=steps, step_hours=1, base_seed=1, workers=workers, diffusivity=1.0)
    print(json.dumps({"peak_mb": resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024}))


def peak_memory(map_path: Path, currents_path: Path, steps: int, workers: int) -> float:
    done = subprocess.run([sys.executable, __file__, "--memory-child", str(map_path), str(currents_path), str(steps),
                           str(workers)], capture_output=True, text=True, check=True)
    return json.loads(done.stdout.strip().splitlines()[-1])["peak_mb"]


def timed(model, members: int, steps: int, **where) -> tuple[float, object]:
    from marlinth_tools.ensemble import run_model_ensemble

    start = time.perf_counter()
    result = run_model_ensemble(model, members, steps=steps, step_hours=1, base_seed=2, **where)
    return time.perf_counter() - start, result


def same_bits(a, b) -> bool:
    return all(array.tobytes() == b.arrays()[name].tobytes() for name, array in a.arrays().items())


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cells", type=int, default=1000)
    parser.add_argument("--particles", type=int, default=20000)
    parser.add_argument("--workers", type=int, default=8)
    parser.add_argument("--members", type=int, default=32)
    parser.add_argument("--repeat", type=int, default=2)
    parser.add_argument("--memory-child", nargs=4, metavar=("MAP", "CURRENTS", "STEPS", "WORKERS"),
                        help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.memory_child:
        map_path, currents_path, steps, workers = args.memory_child
        memory_child(map_path, currents_path, int(steps), int(workers))
        return
    import warnings

    warnings.simplefilter("ignore")
    with tempfile.TemporaryDirectory() as scratch:
        map_path, currents_path = make_case(Path(scratch), args.cells, 510)
        print(f"map {args.cells} x {args.cells} cells, hourly currents; load average {os.getloadavg()[0]:.1f} "
              f"on {os.cpu_count()} cores")

        short, long = (peak_memory(map_path, currents_path, steps, args.workers) for steps in (24, 500))
        print(f"memory     8 members, {args.workers} threads: peak {short:.0f} MB for 24 steps, {long:.0f} MB for "
              f"500 steps: ratio {long / short:.2f} (goal: within 1.10)")

        model = model_of(map_path, currents_path, args.particles)
        timed(model, 2, 4, workers=2)  # warm up: imports, the files in the page cache
        best = {}
        results = {}
        for _ in range(args.repeat):
            for workers in (1, args.workers):
                seconds, result = timed(model, args.members, 48, workers=workers)
                best[workers] = min(best.get(workers, float("inf")), seconds)
                results[workers] = result
        ratio = best[1] / best[args.workers]
        print(f"threads    {args.members} members of {args.particles} particles, 48 steps: "
              f"{args.members / best[1]:.2f} members/s on 1 thread, {args.members / best[args.workers]:.2f} on "
              f"{args.workers}: {ratio:.2f} x (same bits: {same_bits(results[1], results[args.workers])}); "
              f"load {os.getloadavg()[0]:.1f}")
        # The same members in a steady current: no fields to hand over between steps.
        import marlinth_tools as mt

        steady = mt.SpillModel(model.map)
        steady.add_currents(ms=(0.2, 0.1))
        steady.add_wind(ms=(5.0, 2.0))
        steady.seeds = list(model.seeds)
        steady_best = {}
        for _ in range(args.repeat):
            for workers in (1, args.workers):
                seconds, _ = timed(steady, args.members, 48, workers=workers)
                steady_best[workers] = min(steady_best.get(workers, float("inf")), seconds)
        print(f"steady     the same in a steady current: {args.members / steady_best[1]:.2f} members/s on 1 thread, "
              f"{args.members / steady_best[args.workers]:.2f} on {args.workers}: "
              f"{steady_best[1] / steady_best[args.workers]:.2f} x; load {os.getloadavg()[0]:.1f}")

        try:
            import distributed
        except ModuleNotFoundError:
            print("dask       not installed (the ensemble extra)")
            return
        dask_best = {}
        for workers in (1, args.workers):
            with distributed.LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, host="127.0.0.1",
                                          dashboard_address=None) as cluster:
                timed(model, workers, 4, scheduler=cluster.scheduler_address)  # warm the workers up
                for _ in range(args.repeat):
                    seconds, result = timed(model, args.members, 48, scheduler=cluster.scheduler_address)
                    dask_best[workers] = min(dask_best.get(workers, float("inf")), seconds)
                    assert same_bits(result, results[1]), "a cluster gave other bits"
        print(f"dask       {args.members} members: {args.members / dask_best[1]:.2f} members/s on 1 worker, "
              f"{args.members / dask_best[args.workers]:.2f} on {args.workers}: "
              f"{dask_best[1] / dask_best[args.workers]:.2f} x (the same bits as the threads); "
              f"load {os.getloadavg()[0]:.1f}")


if __name__ == "__main__":
    main()
