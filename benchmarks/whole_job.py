"""The whole job against OpenDrift: a modeller's spill on real model output, end to end.

    python3 benchmarks/whole_job.py [--rounds 5] [--cases NAME ...] [--json out/whole_job.json]

Each case is a spill on model output that OpenDrift ships with its source distribution on PyPI
(NorKyst, a ROMS configuration, at 800 m on a polar stereographic grid, at the surface and in 3-D;
ROMS Arctic at 20 km; ROMS Nordic 4 km on its native staggered grid; AROME winds on a Lambert
conformal grid). The files are fetched at benchmark time with pip
into build/peers/data (never part of the repository or the tests). Each side runs in an
environment of its own, built once in build/peers/ by pip from PyPI:

- marlinth: `pip install ".[tools,geo]"` from this checkout (a plain install, as a modeller's; made
  again when the checkout's commit changes);
  the job is `marlinth-sim map` of the box, then `marlinth-sim run` on it with the currents and
  wind files, with the default outputs (final_density.png, spill.gif, final_state.npz);
- OpenDrift: `pip install opendrift`; the job is its whole script: import, the readers of the same
  files, OceanDrift seeded with the same particles at the same point and time, the same windage
  (wind_drift_factor), diffusivity and time step, `run()` for the same duration writing its
  NetCDF output file, then its plot and its animation (fast=True, which needs no downloaded coastline;
  about 60 frames, as marlinth's GIF).

Rounds alternate the two jobs (marlinth, OpenDrift, marlinth, ...), each a fresh process with
nothing cached but the land mask's tile cache (built once, before the first round, in the
benchmark's own cache folder, as on a modeller's machine after the first map). The figures are
medians of the wall times; the ratio is OpenDrift's median over marlinth's. Goal: at least 5 per
case. The ratio against OpenDrift's script without its two pictures (its run and output file
alone) is printed beside it: the least its whole job costs.
"""

from __future__ import annotations

import argparse
import json
import os
import statistics
import subprocess
import sys
import tarfile
import textwrap
import time
from dataclasses import dataclass
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
PEERS = ROOT / "build" / "peers"
DATA = PEERS / "data"
OPENDRIFT_VERSION = "1.14.13"
TEST_DATA = f"opendrift-{OPENDRIFT_VERSION}/tests/test_data"
GOAL = 5.0


@dataclass(frozen=True)
class Case:
    name: str
    currents: str          # a file of OpenDrift's test data
    wind: str | None
    lon: float             # the spill
    lat: float
    start: str             # the model time of the release
    hours: float
    step_minutes: float
    bbox: tuple[float, float, float, float]
    cell_km: float
    particles: int = 1000


CASES = [
    Case("NorKyst 800 m (projected) + AROME, Nov 2015", "16Nov2015_NorKyst_z_surface/norkyst800_subset_16Nov2015.nc",
         "16Nov2015_NorKyst_z_surface/arome_subset_16Nov2015.nc", 4.5, 60.3, "2015-11-16T00:00", 48, 15,
         (3.6, 59.8, 5.4, 60.8), 1.2),
    Case("ROMS Arctic 20 km + AROME, Feb 2016", "2Feb2016_Nordic_sigma_3d/Arctic20_1to5Feb_2016.nc",
         "2Feb2016_Nordic_sigma_3d/AROME_MetCoOp_00_DEF_20160202_subset.nc", 15.8, 69.7, "2016-02-02T12:00", 48, 15,
         (14.5, 69.2, 17.5, 70.2), 2.0),
    Case("ROMS Arctic 20 km (polar stereographic), Feb 2016", "2Feb2016_Nordic_sigma_3d/Arctic20_1to5Feb_2016.nc",
         None, 18.0, 71.0, "2016-02-01T12:00", 72, 30, (15.5, 70.3, 21.5, 71.7), 3.0),
    Case("NorKyst 800 m 3-D + AROME, Jan 2016", "14Jan2016_NorKyst_z_3d/NorKyst-800m_ZDEPTHS_his_00_3Dsubset.nc",
         "14Jan2016_NorKyst_z_3d/AROME_MetCoOp_00_DEF_20160114_subset.nc", 4.6, 61.4, "2016-01-14T00:00", 2, 5,
         (4.3, 61.15, 5.2, 61.65), 0.8),
    Case("ROMS Nordic 4 km (native, staggered) + AROME, Feb 2016",
         "2Feb2016_Nordic_sigma_3d/Nordic-4km_SLEVELS_avg_00_subset2Feb2016.nc",
         "2Feb2016_Nordic_sigma_3d/AROME_MetCoOp_00_DEF_20160202_subset.nc", 13.6, 68.6, "2016-02-02T12:00", 24, 15,
         (12.4, 68.1, 15.2, 69.3), 1.5),
]

WINDAGE = 0.03
DIFFUSIVITY = 1.0  # m²/s


def pip(venv: Path, *args: str) -> None:
    subprocess.run([str(venv / "bin" / "python"), "-m", "pip", "install", "-q", "--disable-pip-version-check", *args],
                   check=True)


def setup(python: str) -> None:
    """Both environments and the data, each built once (delete build/peers to build them again)."""
    marlinth_venv, opendrift_venv = PEERS / "marlinth", PEERS / "opendrift"
    commit = subprocess.run(["git", "-C", str(ROOT), "rev-parse", "HEAD"], capture_output=True, text=True).stdout.strip()
    stamp = marlinth_venv / "installed-from-commit"
    if not (marlinth_venv / "bin" / "marlinth-sim").exists() or not stamp.exists() or stamp.read_text() != commit:
        print(f"installing marlinth {commit[:10]} with its tools and geo extras into build/peers/marlinth ...",
              flush=True)
        subprocess.run([python, "-m", "venv", "--clear", str(marlinth_venv)], check=True)
        pip(marlinth_venv, f"{ROOT}[tools,geo]")
        stamp.write_text(commit)
    if not (opendrift_venv / "bin" / "python").exists() or subprocess.run(
            [str(opendrift_venv / "bin" / "python"), "-c", "import opendrift"], capture_output=True).returncode:
        print("installing OpenDrift into build/peers/opendrift ...", flush=True)
        subprocess.run([python, "-m", "venv", str(opendrift_venv)], check=True)
        pip(opendrift_venv, f"opendrift=={OPENDRIFT_VERSION}")
    if not (DATA / TEST_DATA).is_dir():
        print(f"fetching OpenDrift {OPENDRIFT_VERSION}'s source distribution for its model files ...", flush=True)
        DATA.mkdir(parents=True, exist_ok=True)
        subprocess.run([str(opendrift_venv / "bin" / "python"), "-m", "pip", "download", "-q", "--no-deps",
                        "--no-binary", ":all:", f"opendrift=={OPENDRIFT_VERSION}", "-d", str(DATA)], check=True)
        with tarfile.open(DATA / f"opendrift-{OPENDRIFT_VERSION}.tar.gz") as archive:
            members = [m for m in archive.getmembers() if m.name.startswith(TEST_DATA) and m.name.endswith(".nc")]
            archive.extractall(DATA, members=members, filter="data")


def marlinth_commands(case: Case, folder: Path) -> list[list[str]]:
    sim = str(PEERS / "marlinth" / "bin" / "marlinth-sim")
    map_file = folder / "map.csv"
    steps = round(case.hours * 60 / case.step_minutes)
    run = [sim, "run", str(map_file), f"--source-lonlat={case.lon},{case.lat}", "--step-minutes",
           str(case.step_minutes), "--steps", str(steps), "--start", case.start, "--currents-nc",
           str(DATA / TEST_DATA / case.currents), "--windage", str(WINDAGE), "--diffusivity", str(DIFFUSIVITY),
           "--fuel", str(case.particles), "--seed", "1", "--no-progress",
           "--out", str(folder / "out")]
    if case.wind:
        run += ["--wind-nc", str(DATA / TEST_DATA / case.wind)]
    return [[sim, "map", "--bbox", *map(str, case.bbox), "--cell-km", str(case.cell_km), "--out", str(map_file)], run]


OPENDRIFT_SCRIPT = textwrap.dedent("""
    import json, sys, time
    from datetime import datetime, timedelta
    from opendrift.models.oceandrift import OceanDrift
    from opendrift.readers import reader_netCDF_CF_generic, reader_ROMS_native

    currents, wind, lon, lat, start, hours, step_minutes, particles, windage, diffusivity, out = sys.argv[1:]
    o = OceanDrift(loglevel=50)
    ocean = (reader_ROMS_native if "SLEVELS" in currents else reader_netCDF_CF_generic).Reader(currents)
    o.add_reader([ocean] + ([reader_netCDF_CF_generic.Reader(wind)] if wind != "-" else []))
    o.set_config("environment:constant:horizontal_diffusivity", float(diffusivity))
    o.seed_elements(lon=float(lon), lat=float(lat), number=int(particles), radius=0,
                    time=datetime.fromisoformat(start), wind_drift_factor=float(windage))
    step = timedelta(minutes=float(step_minutes))
    duration = timedelta(hours=float(hours))
    # about 60 frames in the animation, as marlinth's GIF has
    output_step = step * max(1, round(duration / step / 60))
    o.run(duration=duration, time_step=step, time_step_output=output_step, outfile=out + ".nc")
    ran = time.perf_counter()
    o.plot(fast=True, filename=out + ".png")
    o.animation(fast=True, filename=out + ".gif")
    print(json.dumps({"pictures_s": time.perf_counter() - ran}))
""")


def opendrift_command(case: Case, folder: Path) -> list[str]:
    return [str(PEERS / "opendrift" / "bin" / "python"), "-c", OPENDRIFT_SCRIPT, str(DATA / TEST_DATA / case.currents),
            str(DATA / TEST_DATA / case.wind) if case.wind else "-", str(case.lon), str(case.lat), case.start,
            str(case.hours), str(case.step_minutes), str(case.particles), str(WINDAGE), str(DIFFUSIVITY),
            str(folder / "opendrift")]


def timed(commands: list[list[str]], env: dict) -> tuple[float, str]:
    """Wall seconds of the commands one after the other, and the last one's output."""
    begin = time.perf_counter()
    for command in commands:
        done = subprocess.run(command, env=env, capture_output=True, text=True)
        if done.returncode:
            raise RuntimeError(f"{' '.join(command[:3])} ... failed:\n{done.stderr[-2000:]}")
    return time.perf_counter() - begin, done.stdout


def main() -> int:
    parser = argparse.ArgumentParser(description="The whole job against OpenDrift, case by case.")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--cases", nargs="*", type=int, help="case numbers (from 1), default all")
    parser.add_argument("--python", default=sys.executable, help="the Python both environments are made with")
    parser.add_argument("--json", type=Path)
    args = parser.parse_args()
    setup(args.python)
    cache = PEERS / "cache"  # the benchmark's own land-mask cache folder
    env = dict(os.environ, MARLINTH_CACHE_DIR=str(cache), OMP_NUM_THREADS="1", MPLBACKEND="Agg")
    env.pop("PYTHONPATH", None)
    chosen = [CASES[k - 1] for k in args.cases] if args.cases else CASES
    print(f"load average {os.getloadavg()[0]:.1f}; {args.rounds} rounds, medians of wall time")
    figures = []
    work = PEERS / "work"
    for case in chosen:
        folder = work / f"case{CASES.index(case) + 1}"
        folder.mkdir(parents=True, exist_ok=True)
        timed(marlinth_commands(case, folder), env)  # the tile cache, built once on a first map
        ours, theirs, without_pictures = [], [], []
        for _ in range(args.rounds):
            ours.append(timed(marlinth_commands(case, folder), env)[0])
            seconds, output = timed([opendrift_command(case, folder)], env)
            theirs.append(seconds)
            without_pictures.append(seconds - json.loads(output.strip().splitlines()[-1])["pictures_s"])
        row = {"case": case.name, "marlinth_s": statistics.median(ours), "opendrift_s": statistics.median(theirs),
               "opendrift_without_pictures_s": statistics.median(without_pictures)}
        row["ratio"] = row["opendrift_s"] / row["marlinth_s"]
        row["ratio_without_pictures"] = row["opendrift_without_pictures_s"] / row["marlinth_s"]
        figures.append(row)
        print(f"{case.name:50s} marlinth {row['marlinth_s']:5.2f} s | OpenDrift {row['opendrift_s']:5.2f} s, "
              f"ratio {row['ratio']:5.2f} (goal >= {GOAL:g}) | OpenDrift without its pictures "
              f"{row['opendrift_without_pictures_s']:5.2f} s, ratio {row['ratio_without_pictures']:5.2f}", flush=True)
    if args.json:
        args.json.parent.mkdir(parents=True, exist_ok=True)
        args.json.write_text(json.dumps(figures, indent=2))
    return 0 if all(row["ratio"] >= GOAL for row in figures) else 1


if __name__ == "__main__":
    sys.exit(main())
