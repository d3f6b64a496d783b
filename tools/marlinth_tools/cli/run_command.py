"""`marlinth-sim run`: one scenario, written as a PNG, a GIF and an .npz, and a summary."""

from __future__ import annotations

import argparse
import importlib.util
import sys
from pathlib import Path

from ..aside import written_aside
from ..geo import GeoreferenceError, load_georeference
from ..maps import resolve_map
from ..scenario import ScenarioError
from ..scenario.outputs import HTML_NAME
from .geo_options import (
    NETCDF_NAME,
    add_geo_options,
    add_run_geo_options,
    apply_geo_options,
    needs_geo_extra,
    save_cell_run_netcdf,
)
from .imports_ahead import import_ahead
from .interrupts import checked
from .options import (
    add_scenario_options,
    float_in,
    folder,
    int_in,
    parameters_from,
    reset_inputs_from,
)
from .oil_options import add_oil_options
from .output_folder import OutputFolder
from .summary import print_summary
from .unit_choice import in_real_units


def add_run_command(commands) -> None:
    run = commands.add_parser(
        "run", help="run one scenario and write a PNG, a GIF and an .npz",
        description="Build a simulator on a map, reset a scenario, step it and write the final "
                    "density as a PNG, the spill over time as a GIF and the final arrays as an .npz "
                    "(all together, once all are complete); then print the seed, the wind and the "
                    "sources used, how many particles are afloat, were released and left the map, how "
                    "much fuel is left, and the simulator's notices, counted.",
        epilog="Coordinates are cells: x is the line (row) of the map file, y the position in the "
               "line (column); row 0 is drawn at the top. Example: marlinth-sim run gulf_of_mexico "
               "--steps 120 --seed 7 --source 105,156 --out out/gulf",
    )
    add_scenario_options(run, seed_option=True)
    add_geo_options(run)
    add_run_geo_options(run)
    add_oil_options(run)
    run.add_argument("--steps", type=int_in(1, 10**7), default=100, help="number of time steps (default: %(default)s)")
    run.add_argument("--out", type=folder, default=Path("out/run"),
                     help="output folder (created if missing; files of the same names in it are replaced, "
                          "all together once all are written) (default: %(default)s)")

    output = run.add_argument_group("output")
    output.add_argument("--frames", type=int_in(2, 2_000), default=60,
                        help="animation frames, 2 to 2000, evenly spaced from the reset to the last step; a "
                             "run of N steps has N + 1 states, so at most N + 1 frames (default: %(default)s)")
    output.add_argument("--fps", type=float_in(0.01, 100.0), default=10.0,
                        help="animation frames per second, 0.01 to 100 (default: %(default)s)")
    output.add_argument("--plain", action="store_true",
                        help="draw the plain normalized density (each cell's own oil) instead of the "
                             "smoothed one; the smoothed one leaves out the oil of the map's outer band, "
                             "which is then drawn plain (default: smoothed)")
    output.add_argument("--verbose", action="store_true",
                        help="also print the simulator's own notices (counted in the summary either way)")
    output.add_argument("--no-progress", action="store_true", help="no progress bar on stderr")
    output.add_argument("--html", action="store_true",
                        help=f"also write {HTML_NAME}: an interactive map of the run in one HTML file that opens "
                             "in any browser without a network (every frame with a slider and a play button, pan, "
                             "zoom and the values under the pointer; needs the html extra)")
    output.add_argument("--netcdf", action="store_true",
                        help=f"also write {NETCDF_NAME}: CF-1.8 NetCDF of the density and the particles at "
                             "every frame (on lat/lon with a georeferenced map) and every setting")


def progress_bar(description: str, unit: str, enabled: bool):
    """A tqdm wrapper that shows only on runs lasting over a second, on stderr; every item is
    checked for a Ctrl-C that Python may have swallowed."""
    if not enabled:
        return checked
    from tqdm import tqdm

    return lambda iterable: checked(tqdm(iterable, desc=description, unit=unit, delay=1.0, file=sys.stderr,
                                         leave=False, dynamic_ncols=True))


def run_command(args: argparse.Namespace) -> int:
    from ..scenario import outputs, run_scenario

    # tqdm is imported only for a progress bar, and matplotlib only when the pictures are drawn,
    # after the run; they must be there.
    missing = next((name for name in ("tqdm", "matplotlib", "PIL") if importlib.util.find_spec(name) is None), None)
    if missing is not None:
        raise ScenarioError(f"the command line needs {missing}: install the tools extra (pip install 'marlinth[tools]')")

    if args.html and importlib.util.find_spec("plotly") is None:
        raise ScenarioError("--html needs plotly: install the html extra (pip install 'marlinth[html]')")
    map_source = resolve_map(args.map)
    if in_real_units(args):
        from .real_units_command import run_in_real_units

        return run_in_real_units(args, map_source, progress_bar)
    params = parameters_from(args)
    inputs = reset_inputs_from(args)
    if args.netcdf:
        needs_geo_extra("--netcdf", ("xarray", "netCDF4"))
    setup = apply_geo_options(args, map_source, params, inputs)
    names = outputs.OUTPUT_NAMES + ((HTML_NAME,) if args.html else ()) + ((NETCDF_NAME,) if args.netcdf else ())
    out = OutputFolder(args.out, names)
    out.check()
    show = not args.no_progress
    map_georeference(map_source, None)  # a broken one fails before the run

    import_ahead("marlinth_tools.drawing.spill")
    result = run_scenario(map_source, params, inputs, args.steps, args.frames,
                          progress=progress_bar("simulating", "step", show), plain=args.plain,
                          verbose=args.verbose, keep_positions=args.netcdf or args.html, coast=setup.coast)
    result.final.update(setup.lonlat_arrays(result.final))
    if setup.geo is not None and result.coast == "strand":
        result.final["stranded_lonlat"] = setup.geo.lonlat_of_positions(result.stranded_position)
    georeference = map_georeference(map_source, result.grid.shape)
    given = {"sources": inputs.sources, "wind": inputs.wind, "particles": inputs.particles,
             "u": inputs.u, "v": inputs.v}
    from ..drawing import spill

    with out.staging() as staging:
        with written_aside(outputs.save_arrays, result, staging / outputs.NPZ_NAME, given):
            spill.save_run_pictures(result, staging / outputs.PNG_NAME, staging / outputs.GIF_NAME, args.fps,
                                    georeference, progress=progress_bar("animating", "frame", show))
            if args.html:
                from .. import drawing
                from ..drawing.result_frames import frames_of_result

                drawing.html_map(frames_of_result(result, georeference), staging / HTML_NAME)
        if args.netcdf:
            save_cell_run_netcdf(setup, result, args, staging / NETCDF_NAME)
    written = [args.out / name for name in names]
    lines = outputs.summary_lines(result, written, seed_given=params.random_seed != -1)
    if len(result.frame_steps) < args.frames:
        lines.insert(-1, f"frames               {len(result.frame_steps)} (every state of the run: "
                         f"{args.steps} steps have {args.steps + 1}, fewer than --frames {args.frames})")
    lines[-1:-1] = setup.summary_lines(result.final)  # before the files written, the last line
    print_summary(lines)
    return 0


def map_georeference(map_source, shape):
    """The map's georeference (NAME.geo.json beside it), or None; one clear error when it is broken."""
    try:
        return load_georeference(map_source.path, shape)
    except GeoreferenceError as error:
        raise ScenarioError(str(error)) from None
