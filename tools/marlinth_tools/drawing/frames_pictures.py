"""SpillFrames as the frames of the PNG and the GIF (a `RunPictures`): the scene, the colour bar's
label, one title per frame and one colour scale for all."""

from __future__ import annotations

import numpy as np

from .run_pictures import density_label
from .oil_frames import oil_frames
from .spill import RunPictures, SpillScene
from .spill_frames import SpillFrames
from .words import counts_line, model_time

UNIT_WORDS = {"t/km2": "tonnes per km²", "m3/km2": "m³ per km²", "particles/km2": "particles per km²",
              "particles/cell": "particles per cell"}
AMOUNT_WORDS = {"t": "t", "m3": "m³"}


def oil_label(frames: SpillFrames) -> str:
    """The colour bar's label: the oil in the unit drawn, and with an amount the oil of one particle."""
    if frames.oil_unit == "particles/cell" and frames.smoothed:
        return density_label(plain=False)
    label = f"oil, {UNIT_WORDS.get(frames.oil_unit, frames.oil_unit)}"
    if frames.per_particle is not None:
        amount, unit = frames.per_particle
        label += f"\n(one particle: {amount:.3g} {AMOUNT_WORDS.get(unit, unit)})"
    return label


def scene_of_frames(frames: SpillFrames) -> SpillScene:
    real = frames.in_real_units
    exact = frames.sources is not None and not frames.source_cells
    return SpillScene(
        grid=frames.grid, georeference=frames.georeference,
        source_points=np.trunc(frames.sources).astype(np.int32) if frames.source_cells and frames.sources is not None
        else None,
        source_positions=frames.sources if exact else None,
        wind=None if real or frames.winds is None else frames.winds[-1], u=frames.u, v=frames.v,
        wind_ms=tuple(frames.winds[-1]) if real and frames.winds is not None else None, wind_note=frames.wind_note,
        current_ms=frames.current_ms, current_note=frames.current_note, start=frames.start,
        step_seconds=frames.step_seconds, dt=frames.dt, kw=frames.kw, kc=frames.kc)


def frame_title(frames: SpillFrames, scene: SpillScene, k: int) -> str:
    stranded = None if frames.stranded is None else int(frames.stranded[k])
    return f"{frames.name}: {model_time(scene, int(frames.steps[k]))}\n{counts_line(int(frames.afloat[k]), stranded)}"


def pictures_of_frames(frames: SpillFrames) -> RunPictures:
    scene = scene_of_frames(frames)
    visible = frames.visible
    oil = oil_frames(frames.oil)
    return RunPictures(scene=scene, oil=oil, frames=frames.frames, label=oil_label(frames),
                       titles=[frame_title(frames, scene, k) for k in range(frames.frames)],
                       top=oil.top(visible), visible=visible,
                       winds=None if frames.winds is None else [tuple(w) for w in frames.winds],
                       stranded=frames.stranded_by if frames.stranded is not None else None)
