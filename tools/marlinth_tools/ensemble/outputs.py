"""The files an ensemble writes and the summary the command line prints."""

from __future__ import annotations

from pathlib import Path

import numpy as np

from ..drawing import ensemble as ensemble_drawing
from .results import EnsembleResult

NPZ_NAME = "ensemble.npz"
NETCDF_NAME = "ensemble.nc"
PROBABILITY_PNG_NAME = "probability.png"
ARRIVAL_PNG_NAME = "arrival.png"
OUTPUT_NAMES = (NPZ_NAME, PROBABILITY_PNG_NAME, ARRIVAL_PNG_NAME)


def write_files(result: EnsembleResult, folder: Path, netcdf: bool) -> list[Path]:
    folder.mkdir(parents=True, exist_ok=True)
    written = [folder / NPZ_NAME, folder / PROBABILITY_PNG_NAME, folder / ARRIVAL_PNG_NAME]
    result.save_npz(written[0])
    ensemble_drawing.save_probability_png(result, written[1])
    ensemble_drawing.save_arrival_png(result, written[2])
    if netcdf:
        written.append(folder / NETCDF_NAME)
        result.save_netcdf(written[-1])
    return written


def _step_text(result: EnsembleResult) -> str:
    if result.step_seconds is None:
        return f"dt {result.parameters.dt:g}"
    return f"{result.step_seconds / 60:g} minutes each, {result.steps * result.step_seconds / 3600:g} h"


def _spread(values: np.ndarray) -> str:
    return f"mean {values.mean():.1f}, min {values.min()}, max {values.max()}"


def _budget_lines(result: EnsembleResult) -> list[str]:
    """The oil's budget at the end across the members: each part's mean, least and most, in tonnes and
    as shares of the oil released."""
    released = result.member_mass_released
    lines = []
    for name, label in (("afloat", "afloat"), ("evaporated", "evaporated"), ("dispersed", "dispersed"),
                        ("stranded", "stranded"), ("outside", "left the map")):
        kg = getattr(result, f"member_mass_{name}")
        share = kg / np.where(released > 0, released, 1.0)
        lines.append(f"oil {label:<17}mean {kg.mean() / 1000:.4g} t ({share.mean():.0%}), min {kg.min() / 1000:.4g} t "
                     f"({share.min():.0%}), max {kg.max() / 1000:.4g} t ({share.max():.0%})")
    return lines


def summary_lines(result: EnsembleResult, ran_on: str, written: list[Path], printed=None) -> list[str]:
    """`printed`: the simulator's notices counted by kind in this process (see scenario.notices),
    for those no member counts itself."""
    grid = result.grid
    coast = ensemble_drawing.coastline_cells(grid)
    coast_reached = coast & (result.hits > 0)
    lines = [
        f"map                  {result.map_name}: {grid.shape[0]} x {grid.shape[1]} cells, "
        f"{int((grid == 1).sum())} water",
        f"members              {result.members} x {result.steps} steps ({_step_text(result)}), "
        f"base seed {result.base_seed}",
        f"ran on               {ran_on}",
        f"oil reached          {int((result.hits > 0).sum())} cells in at least one member, "
        f"{int((result.hits == result.members).sum())} in every member",
    ]
    if coast_reached.any():
        lines.append(f"coastline            {int(coast_reached.sum())} of {int(coast.sum())} cells reached, the first "
                     f"at step {int(result.arrival_min[coast_reached].min())}")
    else:
        lines.append(f"coastline            none of {int(coast.sum())} cells reached")
    lines.append(f"particles afloat     {_spread(result.member_afloat)} (after the last step)")
    if result.step_seconds is not None:
        lines.append(f"stranded             {_spread(result.member_stranded)}")
    if np.isfinite(result.member_mass_released).any():
        lines += _budget_lines(result)
    known = result.member_counts_known
    if known.any():
        lines += [f"released             {_spread(result.member_released[known])}",
                  f"left the map         {_spread(result.member_left[known])}",
                  f"fuel left            {_spread(result.member_fuel_left[known])} of {result.parameters.source_fuel}"]
    if not known.all():
        lines.append(f"({int((~known).sum())} members left out of these counts: a source gave up its release "
                     f"attempts, so their releases are not known)")
    off_map = int(result.member_off_map.sum())
    if off_map:
        reaching = int((result.member_off_map > 0).sum())
        lines.append(f"off the map          {off_map} release attempts fell off the map, in {reaching} members")
    if printed and printed.get("looked_too_long"):
        lines.append(f"full cells           {printed['looked_too_long']} times a particle found no free cell nearby "
                     f"and entered a full one")
    lines.append("wrote                " + "\n                     ".join(str(p) for p in written))
    return lines
