"""`marlinth-sim run` in real units: the options become a SpillModel and its run (see real_units);
the run's dataset becomes the pictures, the .npz, run.nc, the GIS exports and the summary."""

from __future__ import annotations

import argparse
import sys

from ..aside import written_aside
from ..maps import MapSource
from ..model import ModelError
from ..scenario import ScenarioError
from ..scenario.outputs import HTML_NAME
from .output_folder import OutputFolder
from .real_units import real_unit_run
from .summary import print_summary
from .warnings_line import model_warnings_shown

NETCDF_NAME = "run.nc"
EXPORT_NAMES = {"geojson": "final_particles.geojson", "geotiff": "final_density.tif"}


def run_in_real_units(args: argparse.Namespace, map_source: MapSource, progress_bar) -> int:
    from .. import drawing
    from ..drawing.record_frames import frames_of_record
    from ..scenario import outputs
    from .model_outputs import model_summary_lines, save_model_npz

    exports = tuple(getattr(args, "export", None) or ())
    names = (list(outputs.OUTPUT_NAMES) + ([HTML_NAME] if args.html else []) + ([NETCDF_NAME] if args.netcdf else [])
             + [EXPORT_NAMES[f] for f in exports])
    weathered = getattr(args, "oil", None) is not None
    if weathered:
        from .budget_summary import BUDGET_PICTURE

        names.append(BUDGET_PICTURE)
    out = OutputFolder(args.out, names)
    out.check()
    with model_warnings_shown():
        setup = real_unit_run(args, map_source)
        if args.plain:
            print("marlinth-sim: warning: --plain does not apply in real units: the pictures show the oil per km² "
                  "of every cell", file=sys.stderr, flush=True)
        try:
            prepared = setup.model.prepare(**setup.run_options)
            if exports:
                from ..model.exports import check_exports

                check_exports(exports)
            show = not args.no_progress
            prepared.simulate(progress=progress_bar("simulating", "step", show))
            # The dataset (and xarray) only for the files that are made of it.
            dataset = prepared.dataset() if args.netcdf or "geotiff" in exports or weathered else None
        except ModelError as error:
            raise ScenarioError(str(error)) from None
    # The pictures from the record: the dataset is built only for the files made of it.
    frames = frames_of_record(prepared.record, prepared.context)
    with out.staging() as staging:
        with written_aside(save_model_npz, prepared, staging / outputs.NPZ_NAME):
            drawing.pictures(frames, staging / outputs.PNG_NAME, staging / outputs.GIF_NAME, args.fps,
                             progress=progress_bar("animating", "frame", show))
            if args.html:
                drawing.html_map(frames, staging / HTML_NAME)
        if weathered:
            drawing.budget(dataset, staging / BUDGET_PICTURE)
        try:
            if args.netcdf:
                from ..model.output import write_netcdf

                write_netcdf(dataset, staging / NETCDF_NAME)
            if exports:
                from ..model.exports import write_exports

                write_exports(dataset, prepared, {f: staging / EXPORT_NAMES[f] for f in exports})
        except ModelError as error:
            raise ScenarioError(str(error)) from None
    written = [args.out / name for name in names]
    lines = model_summary_lines(prepared, written, seed_given=args.seed != -1, amount=setup.amount)
    print_summary(lines)
    return 0
