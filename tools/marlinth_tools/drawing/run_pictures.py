"""The pictures of a command-line run (a scenario.RunResult): its frames in the units shown, the
time of every frame, the wind and the stranded oil."""

from __future__ import annotations

import numpy as np

from ..geo import Georeference
from ..scenario import RunResult
from ..scenario.outputs import particle_share
from .oil_frames import SparseOil
from .spill import VISIBLE_DENSITY, RunPictures, SpillScene
from .words import counts_line, model_time

SMOOTHED = "mean over the 5 × 5 cells around, Gaussian-weighted"


def density_label(plain: bool) -> str:
    """The colour bar's label in cell units: the normalized density times the cell capacity."""
    return "oil, particles per cell" + ("" if plain else f"\n({SMOOTHED})")


def per_area_label(unit: str | None, per_particle: float | None) -> str:
    """The colour bar's label for oil per area: particles, or an amount of oil, per km²."""
    if unit is None:
        return "oil, particles per km²"
    name = {"t": "tonnes"}.get(unit, unit)
    return f"oil, {name} per km²\n(one particle: {per_particle:.3g} {unit})"


def stranded_by(result: RunResult, step: int) -> np.ndarray:
    """Positions (2 x K) of the particles stranded up to and including `step`."""
    return result.stranded_position.reshape(2, -1)[:, result.stranded_step <= step]


def scene_of(result: RunResult, georeference: Georeference | None = None, **real_units) -> SpillScene:
    """The scene of a run; `real_units` adds wind_ms, wind_note, current_ms, start and step_seconds."""
    final = result.final
    cells = {} if real_units.get("step_seconds") is not None else dict(
        dt=result.params.dt, kw=result.params.kw, kc=result.params.kc)
    return SpillScene(grid=result.grid, source_points=final.get("source_points"), wind=final.get("wind_speed"),
                      u=final.get("u"), v=final.get("v"), georeference=georeference, **cells, **real_units)


def pictures_of_result(result: RunResult, georeference: Georeference | None = None,
                       amount: tuple[float, str] | None = None, **real_units) -> RunPictures:
    scene = scene_of(result, georeference, **real_units)
    if result.per_area:
        factor = particle_share(result, amount[0]) if amount is not None else 1.0
        label = per_area_label(amount[1] if amount is not None else None, factor if amount is not None else None)
        visible = 0.0
    else:
        factor = float(result.params.max_contamination_value)
        label = density_label(result.plain)
        visible = VISIBLE_DENSITY * factor

    oil = SparseOil(result.frames, factor)
    strands = result.coast == "strand"
    titles = [f"{result.map_source.name}: {model_time(scene, step)}\n"
              f"{counts_line(afloat, stranded_by(result, step).shape[1] if strands else None)}"
              for step, afloat in zip(result.frame_steps, result.frame_afloat)]
    top = oil.top(visible)
    return RunPictures(scene=scene, oil=oil, frames=len(result.frames), label=label, titles=titles, top=top,
                       visible=visible,
                       stranded=(lambda k: stranded_by(result, result.frame_steps[k])) if strands else None)

