"""A real-unit run's record (the model layer's `RunRecord` and `RunContext`, kept by
`PreparedRun.simulate()`) as SpillFrames: what the command line draws, with no dataset built and
no xarray imported."""

from __future__ import annotations

import numpy as np

from ..frames import per_area
from .spill_frames import SpillFrames

AFLOAT, STRANDED = 0, 1  # the model's status codes (model.identity), repeated so nothing heavy is imported
AMOUNT_UNITS = {"t": "t/km2", "m3": "m3/km2"}


def uniform_description(description: str) -> bool:
    """A forcing the model describes as "E m/s east, N m/s north" is the same everywhere and always."""
    return str(description).endswith(" m/s north")


def one_share(amounts: np.ndarray | None, unit: str | None) -> tuple[float, str] | None:
    """The oil of one particle, when every particle carries the same."""
    if amounts is None or unit is None or not np.size(amounts):
        return None
    first = float(amounts[0])
    return (first, unit) if np.all(amounts == amounts[0]) else None


def frames_of_record(record, context) -> SpillFrames:
    area, geo, plan, book = context.area, context.area.geo, record.plan, record.book
    settings = record.settings
    oil = per_area(record.amounts if plan.amount is not None else record.counts, geo.cell_area_km2())
    unit = AMOUNT_UNITS[plan.unit] if plan.amount is not None else "particles/km2"
    strands = settings.coast == "strand"
    stranded_ids = np.flatnonzero(book.status == STRANDED)
    particles = ids = None
    if record.positions is not None:
        particles, ids = [], []
        for k in range(len(record.frame_steps)):
            afloat = np.flatnonzero(record.status[:, k] == AFLOAT)
            lonlat = record.positions[:, afloat, k].astype(np.float64)
            particles.append(geo.positions_of_lonlat(lonlat[0], lonlat[1]).reshape(2, -1))
            ids.append(afloat)
    centres = np.array([seed.shape.centre for seed in context.seeds], dtype=np.float64).reshape(-1, 2)
    wind_fixed = uniform_description(context.settings.get("wind", ""))
    currents_fixed = uniform_description(context.settings.get("currents", ""))
    return SpillFrames(
        name=area.name, grid=area.grid, georeference=geo, steps=np.asarray(record.frame_steps, dtype=np.int64),
        oil=oil, oil_unit=unit,
        afloat=np.array([c["afloat"] for c in record.frame_status_counts], dtype=np.int64),
        stranded=np.array([c["stranded"] for c in record.frame_status_counts], dtype=np.int64) if strands else None,
        stranded_positions=book.end_position[:, stranded_ids] if strands else None,
        stranded_steps=book.end_step[stranded_ids] if strands else None,
        particles=particles, particle_ids=ids,
        sources=geo.positions_of_lonlat(centres[:, 0], centres[:, 1]),
        winds=np.column_stack([context.wind_east, context.wind_north]).astype(np.float64),
        wind_note="" if wind_fixed else "mean over the water",
        current_ms=(np.asarray(context.current_east), np.asarray(context.current_north)),
        current_note="" if currents_fixed else "at the last frame",
        start=np.datetime64(context.start, "s"), step_seconds=float(settings.direction * settings.step_seconds),
        per_particle=one_share(plan.amount, plan.unit))
