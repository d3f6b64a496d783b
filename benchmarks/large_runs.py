"""Large runs: what the outputs cost beside the simulation they record.

    .venv/bin/python benchmarks/large_runs.py [--particles 10000000] [--size 4000] [--repeat 3]

Three figures, each the fastest of --repeat runs:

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
        np.savez_compressed(folder / "compressed.npz", **result.final, frames=np.stack(result.frames))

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


API_SCRIPT = """
import sys, time, resource, marlinth
begin = time.perf_counter()
sim = marlinth.marlinth(sys.argv[1], _random_seed=1)
sim.reset(_seed=1)
for _ in range(int(sys.argv[2])):
    sim.step()
sim.get_normalized_density()
print(time.perf_counter() - begin, resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024)
"""

PEAK_SCRIPT = """
import resource, runpy, sys, time
begin = time.perf_counter()
sys.argv = ["marlinth-sim", *sys.argv[1:]]
try:
    runpy.run_module("marlinth_tools", run_name="__main__")
finally:
    print(time.perf_counter() - begin, resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024, file=sys.stderr)
"""


def big_map_case(path: Path, folder: Path, repeat: int) -> dict:
    steps = 100
    best_run, best_api = None, None
    for _ in range(repeat):
        done = subprocess.run([sys.executable, "-c", PEAK_SCRIPT, "run", str(path), "--steps", str(steps), "--seed", "1",
                               "--no-progress", "--out", str(folder / "out")],
                              capture_output=True, text=True, check=True)
        seconds, peak = (float(v) for v in done.stderr.strip().splitlines()[-1].split())
        best_run = (seconds, peak) if best_run is None or seconds < best_run[0] else best_run
        done = subprocess.run([sys.executable, "-c", API_SCRIPT, str(path), str(steps)], capture_output=True,
                              text=True, check=True)
        seconds, peak = (float(v) for v in done.stdout.strip().splitlines()[-1].split())
        best_api = (seconds, peak) if best_api is None or seconds < best_api[0] else best_api
    return {"steps": steps, "run_s": best_run[0], "run_peak_mb": best_run[1] / 2**20, "api_s": best_api[0],
            "api_peak_mb": best_api[1] / 2**20, "ratio": best_run[0] / best_api[0]}


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--particles", type=int, default=10_000_000)
    parser.add_argument("--size", type=int, default=4000)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--only", choices=("particles", "reader", "big_map"), action="append")
    parser.add_argument("--json", type=Path)
    args = parser.parse_args()
    wanted = args.only or ["particles", "reader", "big_map"]
    figures = {}
    print(f"load average {os.getloadavg()[0]:.1f}")
    with tempfile.TemporaryDirectory() as temporary:
        folder = Path(temporary)
        if "particles" in wanted:
            figures["particles"] = case = particles_case(folder, args.particles, args.repeat)
            print(f"{case['particles']:,} particles, {STEPS} steps: run {case['run_s']:.2f} s, final_state.npz "
                  f"{case['npz_s']:.2f} s ({case['npz_mb']:.0f} MB; compressed, as before: "
                  f"{case['compressed_npz_s']:.2f} s): npz / run {case['ratio']:.2f} (goal <= 1)")
        if {"reader", "big_map"} & set(wanted):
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
