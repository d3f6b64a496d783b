"""A command-line run in cells (a scenario.RunResult) as SpillFrames, for the interactive map: the
oil in particles per cell (the smoothed density drawn, unless --plain), the module's wind and
current fields, the time as step × dt."""

from __future__ import annotations

import numpy as np

from ..geo import Georeference
from .palette import VISIBLE_DENSITY
from .spill_frames import SpillFrames


def frames_of_result(result, georeference: Georeference | None = None) -> SpillFrames:
    params, final = result.params, result.final
    capacity = float(params.max_contamination_value)
    strands = result.coast == "strand"
    wind = final.get("wind_speed")
    sources = final.get("source_points")
    # The simulator's columns are no ids (a particle's column changes when one before it leaves).
    particles = [np.asarray(p, dtype=np.float64).reshape(2, -1) for p in result.frame_positions] or None
    return SpillFrames(
        name=result.map_source.name, grid=result.grid, georeference=georeference,
        steps=np.asarray(result.frame_steps, dtype=np.int64), oil=result.frames.map_values(lambda values, _: values * capacity),
        oil_unit="particles/cell", afloat=np.asarray(result.frame_afloat, dtype=np.int64),
        stranded=np.array([int((result.stranded_step <= s).sum()) for s in result.frame_steps]) if strands else None,
        stranded_positions=result.stranded_position if strands else None,
        stranded_steps=result.stranded_step if strands else None, particles=particles,
        sources=None if sources is None or not np.size(sources) else np.asarray(sources, dtype=np.float64),
        source_cells=True,
        winds=None if wind is None else np.repeat(np.asarray(wind, dtype=np.float64).reshape(1, 2),
                                                  len(result.frame_steps), axis=0),
        dt=float(params.dt), kw=float(params.kw), kc=float(params.kc), u=final.get("u"), v=final.get("v"),
        smoothed=not result.plain, visible=VISIBLE_DENSITY * capacity)
