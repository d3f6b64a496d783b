"""`marlinth-sim ensemble` in real units: the options become a SpillModel (see real_units) and its
members run on the model layer (see ensemble.model_ensemble)."""

from __future__ import annotations

import argparse
import sys

from ..maps import MapSource
from ..scenario import ScenarioError
from .interrupts import raise_if_interrupted
from .output_folder import OutputFolder
from .real_units import real_unit_run
from .summary import print_summary
from .warnings_line import model_warnings_shown


def ensemble_in_real_units(args: argparse.Namespace, map_source: MapSource, out: OutputFolder,
                           names: list[str]) -> int:
    import tqdm

    from ..ensemble import outputs as ensemble_outputs
    from ..ensemble.model_ensemble import run_model_ensemble
    from ..ensemble.setup import EnsembleError
    from .ensemble_command import threads_and_description
    from .model_outputs import filled_lines

    with model_warnings_shown():
        if args.plain:
            from .warnings_line import warn

            warn("--plain does not apply in real units: the densities are particles per km² of every cell")
        setup = real_unit_run(args, map_source)
    options = {key: value for key, value in setup.run_options.items()
               if key not in ("seed", "frames", "trajectories")}
    workers, ran_on = threads_and_description(args)

    def counted(members: int) -> None:
        bar.update(members)
        raise_if_interrupted()

    with tqdm.tqdm(total=args.members, desc="members", unit="member", delay=1.0, file=sys.stderr, leave=False,
                   dynamic_ncols=True, disable=args.no_progress) as bar, model_warnings_shown():
        try:
            result = run_model_ensemble(setup.model, args.members, base_seed=args.base_seed,
                                        wind_spread=args.wind_spread, workers=workers, scheduler=args.scheduler,
                                        members_per_task=args.members_per_task, connect_timeout=args.connect_timeout,
                                        on_members=counted, **options)
        except (ValueError, EnsembleError) as error:
            raise ScenarioError(str(error)) from None
    with out.staging() as staging:
        ensemble_outputs.write_files(result, staging, args.netcdf)
    written = [args.out / name for name in names]
    lines = ensemble_outputs.summary_lines(result, ran_on, written)
    water = int(setup.model.map.water.sum())
    for kind, source, filled in (("currents", setup.model.currents, result.member_currents_filled),
                                 ("wind", setup.model.wind, result.member_wind_filled)):
        if source.ms is None and filled.size and filled.max() >= 0:
            lines[-1:-1] = filled_lines(kind, int(filled.max()), water, repr(source.describe()))
    print_summary(lines)
    return 0
