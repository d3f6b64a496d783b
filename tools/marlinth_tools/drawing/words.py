"""What the pictures of a run say, in words: the time of a frame, the particles counted, the wind
as a compass point. Plain text from plain numbers, shared by the PNG, the GIF and the interactive
map, and importing nothing heavy.

The functions take any object with the run's `start`, `step_seconds` and `dt` (a SpillScene or
SpillFrames), so that every picture names the time alike."""

from __future__ import annotations

import numpy as np

COMPASS = ("N", "NNE", "NE", "ENE", "E", "ESE", "SE", "SSE", "S", "SSW", "SW", "WSW", "W", "WNW", "NW", "NNW")
# On a map without a georeference: where on the picture the wind points, by eighths of a turn.
SCREEN = ("up", "to the upper right", "to the right", "to the lower right", "down", "to the lower left",
          "to the left", "to the upper left")


def duration(seconds: float) -> str:
    minutes = int(round(abs(seconds) / 60))
    return f"{minutes // 60:d}:{minutes % 60:02d} h"


def model_time(run, step: int) -> str:
    """The time of the state after `step` steps: in real units UTC when the run has a start, with
    the time since (or, running backwards, before) the start; else the time since the reset; in
    cell units the module's time, step × dt."""
    if run.step_seconds is None:
        if run.dt is None:
            return f"step {step}"
        return f"time {step * run.dt:g} (step {step} × dt {run.dt:g})"
    seconds = step * run.step_seconds
    since = f"{duration(seconds)} {'before' if seconds < 0 else 'after'} the start"
    if run.start is not None:
        moment = run.start + np.timedelta64(int(round(seconds)), "s")
        return f"{np.datetime_as_string(moment, unit='m').replace('T', ' ')} UTC, {since}"
    return since


def counts_line(afloat: int, stranded: int | None) -> str:
    text = f"{afloat} particle{'' if afloat == 1 else 's'} afloat"
    return text + (f", {stranded} stranded" if stranded is not None else "")


def compass(east: float, north: float) -> str:
    """The direction a vector points to, on 16 compass points."""
    bearing = np.degrees(np.arctan2(east, north)) % 360
    return COMPASS[int(np.floor(bearing / 22.5 + 0.5)) % 16]


def screen_direction(right: float, up: float) -> str:
    bearing = np.degrees(np.arctan2(right, up)) % 360
    return SCREEN[int(np.floor(bearing / 45 + 0.5)) % 8]


def wind_text(wind, *, real_units: bool, georeferenced: bool, kw: float | None = None, dt: float | None = None,
              note: str = "") -> tuple[np.ndarray, str]:
    """The wind of one frame as a direction on the picture (right, up) and its text: in m/s toward a
    compass point in real units ((east, north) given); in cell units ((along x, along y) given) how
    far it drifts the oil in a step (kw·|wind|·dt cells), toward a compass point on a georeferenced
    map, else toward a side of the picture."""
    if real_units:
        east, north = (float(w) for w in wind)
        speed = float(np.hypot(east, north))
        text = f"wind {speed:.3g} m/s" + (f" toward {compass(east, north)}" if speed > 0 else "")
        return np.array([east, north]), text + (f"\n{note}" if note else "")
    along_x, along_y = (float(w) for w in wind)
    right, up = along_y, -along_x
    speed = float(np.hypot(along_x, along_y))
    toward = (f" toward {compass(right, up)}" if georeferenced else f" {screen_direction(right, up)}") \
        if speed > 0 else ""
    if kw is not None and dt is not None:
        drift = abs(kw * dt) * speed
        return np.array([right, up]), f"wind: drifts the oil {drift:.2g} cells a step{toward}"
    return np.array([right, up]), f"wind {speed:.2g} (model units){toward}"
