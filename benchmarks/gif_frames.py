"""Time per GIF frame on the bundled maps: one figure drawn once, each frame only its oil, stranded
oil, wind and title, cropped and written as it is drawn (marlinth_tools.drawing.spill.save_gif).

    .venv/bin/python benchmarks/gif_frames.py [--frames 60] [--rounds 3] [--big 4000]

For each bundled map a seeded run of 120 steps in cells records the frames (not timed), and so does
the demo's run in real units, whose wind changes from frame to frame, and a run of 100 steps of the
default scenario on a --big x --big map (the large-runs benchmark's: 90 % water; 0 leaves it out),
drawn in blocks of cells; then the GIF is written `--rounds` times and the best round kept. Prints
the milliseconds of the whole GIF per frame (the figure's set-up shared out over the frames), of the
frames alone, and the goal of 20 ms.
"""

from __future__ import annotations

import argparse
import tempfile
import time
from pathlib import Path

from marlinth_tools.drawing.run_pictures import pictures_of_result
from marlinth_tools.drawing.spill import save_gif
from marlinth_tools.geo import load_georeference
from marlinth_tools.maps import resolve_map
from marlinth_tools.scenario import Parameters, ResetInputs, run_scenario

MAPS = ("synthetic_bay", "strait_of_gibraltar", "gulf_of_mexico", "cyclades", "mississippi_delta")
GOAL_MS = 20.0


class FrameClock:
    """Wraps the frame loop (save_gif's `progress`) to time the frames apart from the set-up."""

    def __init__(self):
        self.first = None

    def __call__(self, frames):
        self.first = time.perf_counter()
        return iter(frames)


def best_round(pictures, rounds: int, folder: Path) -> tuple[float, float]:
    whole, frames_only = float("inf"), float("inf")
    for _ in range(rounds):
        clock = FrameClock()
        started = time.perf_counter()
        save_gif(pictures, folder / "spill.gif", fps=10, progress=clock)
        ended = time.perf_counter()
        whole, frames_only = min(whole, ended - started), min(frames_only, ended - clock.first)
    return whole, frames_only


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.partition("\n")[0])
    parser.add_argument("--frames", type=int, default=60)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--big", type=int, default=4000)
    args = parser.parse_args()
    print("| map | cells | frames | GIF ms/frame | frames alone ms/frame | goal (ms/frame) |")
    print("|---|---|---|---|---|---|")
    with tempfile.TemporaryDirectory() as folder:
        for name in MAPS:
            source = resolve_map(name)
            result = run_scenario(source, Parameters(dt=3.0, flow=8.0, source_fuel=3000, random_seed=7), ResetInputs(),
                                  120, args.frames)
            pictures = pictures_of_result(result, load_georeference(source.path, result.grid.shape))
            whole, frames_only = best_round(pictures, args.rounds, Path(folder))
            count = pictures.frames
            print(f"| `{name}` | {result.grid.shape[0]} × {result.grid.shape[1]} | {count} | "
                  f"{whole / count * 1e3:.1f} | {frames_only / count * 1e3:.1f} | ≤ {GOAL_MS:g} |", flush=True)
        pictures = demo_pictures(Path(folder), args.frames)
        whole, frames_only = best_round(pictures, args.rounds, Path(folder))
        count = pictures.frames
        print(f"| the demo: `mississippi_delta` in real units, its wind each frame | 156 × 185 | {count} | "
              f"{whole / count * 1e3:.1f} | {frames_only / count * 1e3:.1f} | ≤ {GOAL_MS:g} |", flush=True)
        if args.big:
            pictures = big_map_pictures(Path(folder), args.big, args.frames)
            whole, frames_only = best_round(pictures, args.rounds, Path(folder))
            count = pictures.frames
            print(f"| a {args.big} × {args.big} map, drawn in blocks | {args.big} × {args.big} | {count} | "
                  f"{whole / count * 1e3:.1f} | {frames_only / count * 1e3:.1f} | ≤ {GOAL_MS:g} |", flush=True)


def big_map_pictures(folder: Path, size: int, frames: int):
    """The large-runs benchmark's map and scenario (benchmarks/large_runs.py)."""
    from large_runs import write_map
    from marlinth_tools.maps import MapSource

    path = write_map(folder / f"coast_{size}.csv", size, size, water_share=0.9)
    result = run_scenario(MapSource(path, path.name, ""), Parameters(random_seed=1), ResetInputs(), 100, frames)
    return pictures_of_result(result)


def demo_pictures(folder: Path, frames: int):
    """The demo's run (scripts/demo.sh) through the model layer, drawn from its record as `run` draws it."""
    from marlinth_tools.drawing.frames_pictures import pictures_of_frames
    from marlinth_tools.drawing.record_frames import frames_of_record
    from marlinth_tools.geo.sample_forcing import sample_grid, write_sample_forcing
    from marlinth_tools.model import Map, SpillModel

    currents, wind = write_sample_forcing(sample_grid(-89.75, 28.85, -88.8, 29.55, hours=48), folder)
    model = SpillModel(Map.read("mississippi_delta"))
    model.add_currents(currents)
    model.add_wind(wind)
    model.seed(lon=-88.95, lat=29.08, radius_m=1500, number=2000, tonnes=1000, hours=12)
    prepared = model.prepare(steps=192, step_minutes=15, seed=7, frames=frames)
    prepared.simulate()
    return pictures_of_frames(frames_of_record(prepared.record, prepared.context))


if __name__ == "__main__":
    main()
