"""Large runs: what the outputs cost beside the simulation they record.

    .venv/bin/python benchmarks/large_runs.py [--particles 10000000] [--size 4000] [--repeat 3]
                                              [--only particles|reader|big_map|big_map_real]

Four figures, each the fastest of --repeat runs:

1. particles: a run of 10 steps with --particles particles spread over an all-water 2000 x 2000
   map (the scenario layer, as `marlinth-sim run` calls it): the steps and frames against writing
   `final_state.npz`; goal: the .npz costs no more than the run it records (ratio <= 1). The
   compressed archive the command wrote before is timed beside it.
2. map file: reading a --size x --size map file with the tools' reader (the simulator's rules)
   against the simulator's construction from the same file; goal: about the same (ratio near 1).
3. big map: `marlinth-sim run` on that map with its default outputs (100 steps, 60 frames, PNG,
   GIF, .npz) against the same scenario through the module (construction from the file, reset,
   100 steps, the final density), each in a process of its own; wall time and peak memory; goal:
   run within 3 times the module.
4. big map in real units: `marlinth-sim run` on the same map georeferenced (cells of 0.001 degrees),
   100 steps of 15 minutes from one point, uniform currents and wind, its default outputs, against
   the model layer's simulation of the same spill alone (SpillModel, prepare, simulate: its record,
   no outputs), each in a process of its own; what the outputs and the command add to the
   simulation (no goal: the figure shows what bounds such a run).

Exit code 1 when a goal is missed."""

from __future__ import annotations

import argparse
import json
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import numpy as np

STEPS = 10


def fastest(function, repeat: int) -> float:
    times = []
    for _ in range(repeat):
        begin = time.perf_counter()
        function()
        times.append(time.perf_counter() - begin)
    return min(times)


def write_map(path: Path, rows: int, cols: int, water_share: float = 1.0, seed: int = 0) -> Path:
    grid = np.ones((rows, cols), dtype=np.int32)
    if water_share < 1:
        grid = (np.random.default_rng(seed).random((rows, cols)) < water_share).astype(np.int32)
        grid[rows // 2 - 5:rows // 2 + 5, cols // 2 - 5:cols // 2 + 5] = 1
    text = np.full((rows, 2 * cols), ord(","), dtype=np.uint8)
    text[:, 0::2] = grid + ord("0")
    text[:, -1] = ord("\n")
    path.write_bytes(text.tobytes())
    return path


def particles_case(folder: Path, particles: int, repeat: int) -> dict:
    from marlinth_tools.maps import MapSource
    from marlinth_tools.scenario import Parameters, ResetInputs, outputs, run_scenario

    size = 2000
    path = write_map(folder / "open_2000.csv", size, size)
    positions = np.random.default_rng(1).random((2, particles)) * (size - 2) + 1
    params = Parameters(number_of_sources=1, source_fuel=0, max_contamination_value=2**31 - 1,
                        random_seed=1, gamma=1.0, dt=1.0)
    inputs = ResetInputs(sources=np.array([[size // 2], [size // 2]], np.int32), wind=np.array([0.1, -0.1]),
                         particles=positions)
    holder = {}

    def run():
        holder["result"] = run_scenario(MapSource(path, path.name, ""), params, inputs, STEPS, 60)

    def save():
        outputs.save_arrays(holder["result"], folder / "final_state.npz", {})

    def save_compressed():
        result = holder["result"]
        np.savez_compressed(folder / "compressed.npz", **result.final, frames=result.frames.stack())

    run_seconds = fastest(run, repeat)
    save_seconds = fastest(save, repeat)
    compressed_seconds = fastest(save_compressed, 1)
    return {"particles": particles, "steps": STEPS, "run_s": run_seconds, "npz_s": save_seconds,
            "npz_mb": (folder / "final_state.npz").stat().st_size / 1e6,
            "compressed_npz_s": compressed_seconds, "ratio": save_seconds / run_seconds}


def reader_case(path: Path, repeat: int) -> dict:
    import marlinth
    from marlinth_tools.maps.reader import read_map_file

    reader = fastest(lambda: read_map_file(path), repeat)
    core = fastest(lambda: marlinth.marlinth(str(path), _number_of_sources=0, _random_seed=1), repeat)
    return {"reader_s": reader, "core_s": core, "ratio": reader / core}


# Peak memory of the process itself: VmHWM, which starts afresh with the program, where ru_maxrss
# would also count the parent's pages it was forked with (the benchmark's own, after the particles).
PEAK = """
def peak_bytes():
    try:
        with open("/proc/self/status") as status:
            return next(int(line.split()[1]) * 1024 for line in status if line.startswith("VmHWM:"))
    except OSError:
        import resource
        return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
"""

API_SCRIPT = PEAK + """
import sys, time, marlinth
begin = time.perf_counter()
sim = marlinth.marlinth(sys.argv[1], _random_seed=1)
sim.reset(_seed=1)
for _ in range(int(sys.argv[2])):
    sim.step()
sim.get_normalized_density()
print(time.perf_counter() - begin, peak_bytes())
"""

PEAK_SCRIPT = PEAK + """
import runpy, sys, time
begin = time.perf_counter()
sys.argv = ["marlinth-sim", *sys.argv[1:]]
try:
    runpy.run_module("marlinth_tools", run_name="__main__")
finally:
    print(time.perf_counter() - begin, peak_bytes(), file=sys.stderr)
"""


def timed_process(arguments: list[str], on_stderr: bool) -> tuple[float, float]:
    """(seconds, peak bytes) that a process prints as its last line."""
    done = subprocess.run([sys.executable, *arguments], capture_output=True, text=True, check=True)
    seconds, peak = (float(v) for v in (done.stderr if on_stderr else done.stdout).strip().splitlines()[-1].split())
    return seconds, peak


def compared(run_arguments: list[str], other_arguments: list[str], repeat: int) -> dict:
    """The command (PEAK_SCRIPT) against another process, in turn, the fastest of each."""
    best_run, best_other = None, None
    for _ in range(repeat):
        run = timed_process(["-c", PEAK_SCRIPT, *run_arguments], on_stderr=True)
        best_run = run if best_run is None or run[0] < best_run[0] else best_run
        other = timed_process(other_arguments, on_stderr=False)
        best_other = other if best_other is None or other[0] < best_other[0] else best_other
    return {"run_s": best_run[0], "run_peak_mb": best_run[1] / 2**20, "api_s": best_other[0],
            "api_peak_mb": best_other[1] / 2**20, "ratio": best_run[0] / best_other[0]}


def big_map_case(path: Path, folder: Path, repeat: int) -> dict:
    steps = 100
    case = compared(["run", str(path), "--steps", str(steps), "--seed", "1", "--no-progress", "--out",
                     str(folder / "out")], ["-c", API_SCRIPT, str(path), str(steps)], repeat)
    return {"steps": steps, **case}


MODEL_SCRIPT = PEAK + """
import sys, time
begin = time.perf_counter()
from marlinth_tools.model import Map, SpillModel
model = SpillModel(Map.read(sys.argv[1]))
model.add_currents(ms=(0.2, 0.1))
model.add_wind(ms=(3.0, 1.0))
model.seed(lon=float(sys.argv[2]), lat=float(sys.argv[3]), number=1000)
model.prepare(steps=int(sys.argv[4]), step_minutes=15, seed=1).simulate()
print(time.perf_counter() - begin, peak_bytes())
"""


def big_map_real_case(path: Path, folder: Path, repeat: int) -> dict:
    from marlinth_tools.geo import Georeference

    steps, size = 100, int(path.stem.rsplit("_", 1)[1])
    real = folder / f"sea_{size}.csv"
    real.write_bytes(path.read_bytes())
    geo = Georeference(west=10.0, south=40.0, east=10.0 + size * 0.001, north=40.0 + size * 0.001, cell_deg=0.001,
                       x_size=size, y_size=size)
    geo.save(real.with_suffix(".geo.json"))
    lon, lat = 10.0 + size * 0.0005, 40.0 + size * 0.0005  # the middle, which write_map leaves water
    case = compared(["run", str(real), "--step-minutes", "15", f"--source-lonlat={lon},{lat}", "--current-ms", "0.2",
                     "0.1", "--wind-ms", "3", "1", "--steps", str(steps), "--seed", "1", "--no-progress", "--out",
                     str(folder / "out_real")],
                    ["-c", MODEL_SCRIPT, str(real), str(lon), str(lat), str(steps)], repeat)
    return {"steps": steps, **case}


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--particles", type=int, default=10_000_000)
    parser.add_argument("--size", type=int, default=4000)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--only", choices=("particles", "reader", "big_map", "big_map_real"), action="append")
    parser.add_argument("--json", type=Path)
    args = parser.parse_args()
    wanted = args.only or ["particles", "reader", "big_map", "big_map_real"]
    figures = {}
    print(f"load average {os.getloadavg()[0]:.1f}")
    with tempfile.TemporaryDirectory() as temporary:
        folder = Path(temporary)
        if "particles" in wanted:
            figures["particles"] = case = particles_case(folder, args.particles, args.repeat)
            print(f"{case['particles']:,} particles, {STEPS} steps: run {case['run_s']:.2f} s, final_state.npz "
                  f"{case['npz_s']:.2f} s ({case['npz_mb']:.0f} MB; compressed, as before: "
                  f"{case['compressed_npz_s']:.2f} s): npz / run {case['ratio']:.2f} (goal <= 1)")
        if {"reader", "big_map", "big_map_real"} & set(wanted):
            path = write_map(folder / f"coast_{args.size}.csv", args.size, args.size, water_share=0.9)
        if "reader" in wanted:
            figures["reader"] = case = reader_case(path, args.repeat)
            print(f"{args.size} x {args.size} map file: tools' reader {case['reader_s']:.2f} s, the simulator's "
                  f"construction {case['core_s']:.2f} s: reader / core {case['ratio']:.2f} (goal: about 1)")
        if "big_map" in wanted:
            figures["big_map"] = case = big_map_case(path, folder, args.repeat)
            print(f"{args.size} x {args.size} map, {case['steps']} steps: marlinth-sim run {case['run_s']:.2f} s, "
                  f"{case['run_peak_mb']:.0f} MB peak; the module {case['api_s']:.2f} s, {case['api_peak_mb']:.0f} MB: "
                  f"run / module {case['ratio']:.2f} (goal <= 3)")
        if "big_map_real" in wanted:
            figures["big_map_real"] = case = big_map_real_case(path, folder, args.repeat)
            print(f"{args.size} x {args.size} map in real units, {case['steps']} steps of 15 minutes: marlinth-sim run "
                  f"{case['run_s']:.2f} s, {case['run_peak_mb']:.0f} MB peak; the model layer's simulation alone "
                  f"{case['api_s']:.2f} s, {case['api_peak_mb']:.0f} MB: run / simulation {case['ratio']:.2f}")
    if args.json:
        args.json.parent.mkdir(parents=True, exist_ok=True)
        args.json.write_text(json.dumps(figures, indent=2))
    missed = [name for name, limit in (("particles", 1.0), ("reader", 1.5), ("big_map", 3.0))
              if name in figures and figures[name]["ratio"] > limit]
    if missed:
        print("goals missed: " + ", ".join(missed))
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
