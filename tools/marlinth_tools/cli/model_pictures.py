"""The pictures of a model run, drawn by the pictures of a run in cells: the model's record and
dataset put into the shape those functions read (frames of oil per km², the stranded particles, the
sources, the wind and currents in m/s)."""

from __future__ import annotations

import numpy as np

from ..maps import MapSource
from ..model.identity import STRANDED
from ..scenario import Parameters, RunResult
from ..scenario.accounting import SpillTally


def density_frames(prepared) -> list[np.ndarray]:
    """The particles afloat per km² of every cell at every frame."""
    area_km2 = prepared.model.map.geo.cell_area_km2()
    return [(counts / area_km2).astype(np.float32) for counts in prepared.record.counts]


def pictured_result(prepared, map_source: MapSource) -> tuple[RunResult, dict]:
    """A RunResult for the drawing functions, and their keyword arguments in real units."""
    record, context = prepared.record, prepared.context
    area = prepared.model.map
    book = record.book
    stranded = book.status == STRANDED
    order = np.argsort(book.end_step[stranded], kind="stable")
    seeds = np.array([seed.shape.centre for seed in prepared.model.seeds], dtype=np.float64).reshape(-1, 2)
    sources = np.trunc(area.geo.positions_of_lonlat(seeds[:, 0], seeds[:, 1])).astype(np.int32)
    sources = sources[:, (sources[0] >= 0) & (sources[0] < area.shape[0]) & (sources[1] >= 0)
                      & (sources[1] < area.shape[1])]
    afloat = [counts["afloat"] for counts in record.frame_status_counts]
    result = RunResult(map_source=map_source, grid=area.grid, params=Parameters(random_seed=prepared.settings.random_seed),
                       plain=False, frame_steps=list(record.frame_steps), frames=density_frames(prepared),
                       frame_afloat=afloat, afloat_per_step=afloat,
                       final={"source_points": sources, "wind_speed": np.zeros(2)},
                       tally=SpillTally(initial=record.plan.count, fuel=0), per_area=True,
                       coast=prepared.settings.coast,
                       stranded_step=book.end_step[stranded][order],
                       stranded_position=book.end_position[:, stranded][:, order])
    wind = (float(context.wind_east[0]), float(context.wind_north[0]))
    timed_wind = getattr(prepared.schedule.wind, "time_dependent", False)
    options = {"wind_ms": wind, "wind_note": "mean over the water at the start" if timed_wind else "",
               "current_ms": (context.current_east, context.current_north),
               "start": prepared.start, "step_seconds": prepared.settings.direction * prepared.settings.step_seconds}
    return result, options
