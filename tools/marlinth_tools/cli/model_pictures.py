"""The pictures of a model run, drawn by the pictures of a run in cells: the model's record and
dataset put into the shape those functions read (frames of oil per km², the stranded particles, the
sources, the wind and currents in m/s)."""

from __future__ import annotations

import numpy as np

from ..maps import MapSource
from ..model.identity import STRANDED
from ..scenario import Parameters, RunResult
from ..scenario.accounting import SpillTally


def pictured_result(prepared, dataset, map_source: MapSource) -> tuple[RunResult, dict]:
    """A RunResult for the drawing functions, and their keyword arguments in real units."""
    record = prepared.record
    area = prepared.model.map
    book = record.book
    stranded = book.status == STRANDED
    order = np.argsort(book.end_step[stranded], kind="stable")
    seeds = np.array([seed.shape.centre for seed in prepared.model.seeds], dtype=np.float64).reshape(-1, 2)
    sources = np.trunc(area.geo.positions_of_lonlat(seeds[:, 0], seeds[:, 1])).astype(np.int32)
    sources = sources[:, (sources[0] >= 0) & (sources[0] < area.shape[0]) & (sources[1] >= 0)
                      & (sources[1] < area.shape[1])]
    density = dataset["particle_density"].values
    result = RunResult(map_source=map_source, grid=area.grid, params=Parameters(random_seed=prepared.settings.random_seed),
                       plain=False, frame_steps=list(record.frame_steps), frames=[frame for frame in density],
                       frame_afloat=[int(n) for n in dataset["particles_afloat"].values],
                       afloat_per_step=[int(n) for n in dataset["particles_afloat"].values],
                       final={"source_points": sources, "wind_speed": np.zeros(2)},
                       tally=SpillTally(initial=record.plan.count, fuel=0), per_area=True,
                       coast=prepared.settings.coast,
                       stranded_step=book.end_step[stranded][order],
                       stranded_position=book.end_position[:, stranded][:, order])
    wind = (float(dataset["wind_east"].values[0]), float(dataset["wind_north"].values[0]))
    timed_wind = getattr(prepared.schedule.wind, "time_dependent", False)
    options = {"wind_ms": wind, "wind_note": "mean over the water at the start" if timed_wind else "",
               "current_ms": (dataset["current_east"].values.astype(np.float64),
                              dataset["current_north"].values.astype(np.float64)),
               "start": prepared.start, "step_seconds": prepared.settings.direction * prepared.settings.step_seconds}
    return result, options
