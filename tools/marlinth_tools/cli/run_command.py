"""`marlinth-sim run`: one scenario, written as a PNG, a GIF and an .npz, and a summary."""

from __future__ import annotations

import argparse
import sys
from pathlib import Path

from ..maps import resolve_map
from ..scenario import ScenarioError
from .options import (
    add_scenario_options,
    finite_float,
    int_in,
    parameters_from,
    reset_inputs_from,
)


def add_run_command(commands) -> None:
    run = commands.add_parser(
        "run", help="run one scenario and write a PNG, a GIF and an .npz",
        description="Build a simulator on a map, reset a scenario, step it and write the final "
                    "smoothed density as a PNG, the spill over time as a GIF and the final arrays as "
                    "an .npz; then print how many particles are afloat, were released, left the map, "
                    "and how much fuel is left.",
        epilog="Coordinates are cells: x is the line (row) of the map file, y the position in the "
               "line (column); row 0 is drawn at the top. Example: marlinth-sim run gulf_of_mexico "
               "--steps 120 --seed 7 --source 105,156 --out out/gulf",
    )
    add_scenario_options(run, seed_option=True)
    run.add_argument("--steps", type=int_in(1, 10**7), default=100, help="number of time steps (default: %(default)s)")
    run.add_argument("--out", type=Path, default=Path("out/run"),
                     help="output folder (created if missing; files in it are overwritten) (default: %(default)s)")

    output = run.add_argument_group("output")
    output.add_argument("--frames", type=int_in(2, 10_000), default=60,
                        help="animation frames, evenly spaced from the reset to the last step (default: %(default)s)")
    output.add_argument("--fps", type=finite_float, default=10.0, help="animation frames per second (default: %(default)s)")
    output.add_argument("--no-progress", action="store_true", help="no progress bar on stderr")


def progress_bar(description: str, unit: str, enabled: bool):
    """A tqdm wrapper that shows only on runs lasting over a second, on stderr."""
    if not enabled:
        return iter
    from tqdm import tqdm

    return lambda iterable: tqdm(iterable, desc=description, unit=unit, delay=1.0, file=sys.stderr,
                                 leave=False, dynamic_ncols=True)


def run_command(args: argparse.Namespace) -> int:
    try:
        import tqdm  # noqa: F401  (imported here so that a missing extra is one clear error)

        from ..drawing import spill as plotting
        from ..scenario import outputs, run_scenario
    except ModuleNotFoundError as missing:
        raise ScenarioError(f"the command line needs {missing.name}: install the tools extra "
                            f"(pip install 'marlinth[tools]')") from None

    map_source = resolve_map(args.map)
    params = parameters_from(args)
    inputs = reset_inputs_from(args)
    if args.out.exists() and not args.out.is_dir():
        raise ScenarioError(f"output folder {str(args.out)!r} is a file")
    show = not args.no_progress

    result = run_scenario(map_source, params, inputs, args.steps, args.frames,
                          progress=progress_bar("simulating", "step", show))
    args.out.mkdir(parents=True, exist_ok=True)
    written = [args.out / outputs.PNG_NAME, args.out / outputs.GIF_NAME, args.out / outputs.NPZ_NAME]
    plotting.save_final_png(result, written[0])
    plotting.save_animation_gif(result, written[1], args.fps, progress=progress_bar("animating", "frame", show))
    outputs.save_arrays(result, written[2])
    sys.stdout.flush()
    print("\n".join(outputs.summary_lines(result, params, written)))
    return 0
