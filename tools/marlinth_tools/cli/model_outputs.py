"""What `run` writes and prints for a run in real units: the .npz of the final state and the
summary, both read from the model's dataset and record."""

from __future__ import annotations

from pathlib import Path

import numpy as np

from ..frames import per_area
from ..model.identity import AFLOAT, OUTSIDE, STRANDED


def _when(moment) -> str:
    return str(np.datetime_as_string(np.datetime64(moment, "s"), unit="s"))


def save_model_npz(prepared, target) -> None:
    """The final particles (cells and lon/lat, with their ids), where each stranded or left the
    map, the particles per km² of every frame (the cells that hold particles, see
    frames.sparse_frames), the counts per frame and every setting."""
    record = prepared.record
    area = prepared.model.map
    geo = area.geo
    book = record.book
    afloat_ids = record.final_ids
    final = record.final_positions
    arrays = {
        "map": area.grid,
        "contamination_position": final,
        "contamination_lonlat": geo.lonlat_of_positions(final),
        "particle_id": afloat_ids.astype(np.int64),
        **per_area(record.counts, geo.cell_area_km2()).archive_arrays(),
        "frame_steps": np.asarray(record.frame_steps, dtype=np.int32),
        "cell_lat": geo.cell_lat(), "cell_lon": geo.cell_lon(),
        "source_lonlat": np.array([seed.shape.centre for seed in prepared.model.seeds], dtype=np.float64).T,
    }
    arrays["particles_released"] = np.asarray(record.released, dtype=np.int64)
    for name in ("afloat", "stranded", "outside"):
        arrays[f"particles_{name}"] = np.array([c[name] for c in record.frame_status_counts], dtype=np.int64)
    for label, code in (("stranded", STRANDED), ("outside", OUTSIDE)):
        ids = np.flatnonzero(book.status == code)
        ids = ids[np.argsort(book.end_step[ids], kind="stable")]
        arrays[f"{label}_id"] = ids.astype(np.int64)
        arrays[f"{label}_step"] = book.end_step[ids]
        arrays[f"{label}_lonlat"] = geo.lonlat_of_positions(book.end_position[:, ids])
    arrays.update({f"setting_{name}": np.array(value) for name, value in prepared.setting_attributes.items()})
    np.savez(target, **arrays)


def model_summary_lines(prepared, written: list[Path], seed_given: bool, amount) -> list[str]:
    record, settings, area = prepared.record, prepared.settings, prepared.model.map
    book = record.book
    steps = settings.steps
    minutes = settings.step_seconds / 60
    direction = "back in time from" if settings.direction < 0 else "from"
    water = int(area.water.sum())
    lines = [
        f"map                  {area.name}: {area.shape[0]} x {area.shape[1]} cells, {water} water",
        f"steps                {steps} ({minutes:g} minutes each, {steps * settings.step_seconds / 3600:g} h in all), "
        f"{direction} {_when(prepared.start)}",
        f"seed                 {settings.random_seed}" + ("" if seed_given else
                                                          f" (drawn: pass --seed {settings.random_seed} to repeat the run)"),
        f"wind                 {float(prepared.context.wind_east[0]):.6g} m/s east, "
        f"{float(prepared.context.wind_north[0]):.6g} m/s north at the start",
    ]
    lines += _seed_lines(prepared)
    counts = book.counts()
    released = int((book.entry_step >= 0).sum())
    weathered = f", {counts['weathered']} weathered" if record.weathering is not None else ""
    lines.append(f"particles            {released} released: {counts['afloat']} afloat, {counts['stranded']} stranded, "
                 f"{counts['outside']} left the map{weathered}")
    if record.weathering is not None:
        from .budget_summary import budget_lines

        lines += budget_lines(prepared)
    elif amount is not None:
        lines.append(_oil_line(prepared, amount))
    final = record.final_positions
    if final.shape[1]:
        lon, lat = area.geo.lonlat_of_positions(final)
        lines.append(f"oil centre           lon {lon.mean():.4f}, lat {lat.mean():.4f} (lon {lon.min():.4f} .. "
                     f"{lon.max():.4f}, lat {lat.min():.4f} .. {lat.max():.4f})")
    diffusivity = prepared.setting_attributes["diffusivity_m2_s"]
    lines.append(f"spread               diffusivity {diffusivity:g} m²/s (gamma {settings.gamma:.4g} cells a step)")
    lines.append(f"real units           a step is {minutes:g} minutes; windage {prepared.model.windage:g}, the wind "
                 f"folded into the current fields; start at {_when(prepared.start)}")
    lines += [f"note                 {note}" for note in prepared.notes]
    if record.aligned_steps:
        lines.append(f"note                 {record.aligned_steps} steps carried oil past the map's margin; their "
                     "particles were matched by their moves")
    lines += forcing_fill_lines(prepared.schedule)
    lines.append("wrote                " + "\n                     ".join(str(p) for p in written))
    return lines


def _seed_lines(prepared) -> list[str]:
    lines = []
    for seed in prepared.model.seeds:
        lon, lat = seed.shape.centre
        what = {"point": "point", "points": f"{seed.number} points around", "circle": f"circle of {seed.shape.radius_m:g} m at",
                "line": "line around", "polygon": "polygon around"}[seed.shape.kind]
        when = "" if seed.hours == 0 else f" over {seed.hours:g} h"
        start = "" if seed.start is None else f" from {_when(seed.start)}"
        amount = "" if seed.amount is None else f", {seed.amount:.6g} {seed.unit}"
        lines.append(f"seed                 {what} {lon:.4f}, {lat:.4f}: {seed.number} particles{amount}{when}{start}")
    return lines


def _oil_line(prepared, amount) -> str:
    plan, book = prepared.record.plan, prepared.record.book
    total, unit = amount
    shares = plan.amount if plan.amount is not None else np.zeros(plan.count)

    def of(code) -> float:
        return float(shares[book.status == code].sum())

    released = float(shares[book.entry_step >= 0].sum())
    share = total / max(1, plan.count) if plan.count else 0.0
    return (f"oil                  {total:g} {unit} in all, {share:.4g} {unit} a particle: {of(AFLOAT):.4g} {unit} afloat, "
            f"{of(STRANDED):.4g} {unit} stranded, {of(OUTSIDE):.4g} {unit} left the map, {released:.4g} {unit} "
            "released so far")


def forcing_fill_lines(schedule) -> list[str]:
    """How many water cells took the nearest model water's value (on the model's land or missing
    values), per forcing file; a warning above the share at which the forcing near the coast is mostly
    the model's coast rather than its sea."""
    lines = []
    for forcing in getattr(schedule, "forcings", (schedule.currents, schedule.wind)):
        filled = getattr(forcing, "filled_cells", None)
        if filled is None:
            continue
        where = getattr(forcing, "name", None)
        lines += filled_lines(forcing.kind, filled, forcing.water_cells,
                              repr(where) if where is not None else "its source")
    return lines


def filled_lines(kind: str, filled: int, water_cells: int, source: str) -> list[str]:
    from ..geo.forcing import FILLED_WARNING_SHARE

    share = filled / max(1, water_cells)
    name = f"{kind} filled".ljust(20)
    lines = [f"{name} {filled} of {water_cells} water cells ({100 * share:.1f} %) took the value "
             "of the nearest model water (the model's land or missing values)"]
    if share > FILLED_WARNING_SHARE:
        lines.append(f"warning: {100 * share:.1f} % of the water cells have no {kind} of their own in "
                     f"{source}: its grid is coarse for this map or its coast lies elsewhere")
    return lines
