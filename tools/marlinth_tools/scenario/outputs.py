"""The files a run writes and the summary it prints."""

from __future__ import annotations

import dataclasses
from pathlib import Path
from typing import BinaryIO

import numpy as np

from .running import RunResult

PNG_NAME = "final_density.png"
GIF_NAME = "spill.gif"
NPZ_NAME = "final_state.npz"
OUTPUT_NAMES = (PNG_NAME, GIF_NAME, NPZ_NAME)
HTML_NAME = "spill.html"  # with --html


def run_settings(result: RunResult, steps: int, given: dict[str, np.ndarray | None]) -> dict[str, np.ndarray]:
    """What it takes to repeat the run: the map's name, the steps, the parameters with the seed used
    (`param_random_seed`), and the reset inputs that were given (`given_sources`, `given_wind`,
    `given_particles`, `given_u`, `given_v`; absent when the simulator drew them)."""
    values = {"map_name": np.array(result.map_source.name), "steps": np.array(steps, dtype=np.int64),
              "plain": np.array(result.plain), "coast": np.array(result.coast)}
    values.update({f"param_{name}": np.array(value)
                   for name, value in dataclasses.asdict(result.params).items()})
    values.update({f"given_{name}": np.asarray(array) for name, array in given.items() if array is not None})
    return values


def save_arrays(result: RunResult, target: Path | BinaryIO, given: dict[str, np.ndarray | None]) -> None:
    """The final state, the recorded frames, the per-step counts and the settings in one archive.

    The archive is not compressed: particle positions hardly compress (to about 95 %) and zlib
    takes 20 ns a byte over them, four times as long as the steps of the particles they record.
    The frames are the cells that hold oil and their values (`frame_start`, `frame_cell`,
    `frame_value`; see frames.sparse_frames, and frames.dense_frames to read them back whole)."""
    tally = result.tally
    np.savez(
        target,
        **result.final,
        frame_steps=np.array(result.frame_steps, dtype=np.int32),
        **result.frames.archive_arrays(),
        afloat_per_step=np.array(result.afloat_per_step, dtype=np.int64),
        released_per_step=np.array(tally.released_per_step, dtype=np.int64),
        left_per_step=np.array(tally.left_per_step, dtype=np.int64),
        off_map_attempts_per_step=np.array(tally.off_map_per_step, dtype=np.int64),
        **stranding_arrays(result),
        **run_settings(result, len(result.afloat_per_step) - 1, given),
    )


def particle_share(result: RunResult, amount: float) -> float:
    """The oil of one particle: the spill's amount over all its particles (those placed by the
    reset and the fuel of the sources)."""
    tally = result.tally
    return amount / max(tally.initial + tally.fuel, 1)


def stranding_arrays(result: RunResult) -> dict[str, np.ndarray]:
    """With --coast strand: the particles stranded after every step, and the step and position
    (2 x K, row 0 x, row 1 y) of every stranded particle."""
    if result.coast != "strand":
        return {}
    return {"stranded_per_step": np.array(result.stranded_per_step, dtype=np.int64),
            "stranded_step": result.stranded_step.astype(np.int64),
            "stranded_position": result.stranded_position.reshape(2, -1)}


def _points(points: np.ndarray) -> str:
    return " ".join(f"{x},{y}" for x, y in points.T) if points.size else "none"


def notice_lines(notices) -> list[str]:
    """The simulator's notices, counted instead of printed."""
    lines = []
    if notices.get("spawned_outside"):
        lines.append(f"{notices['spawned_outside']} release attempts fell off the map")
    if notices.get("looked_too_long"):
        lines.append(f"{notices['looked_too_long']} particles found no free cell nearby and entered a full one")
    if notices.get("consistency"):
        lines.append(f"{notices['consistency']} count repairs (particle counts and positions disagreed)")
    other = notices.get("other", 0) + notices.get("seed", 0)
    if other:
        lines.append(f"{other} other lines")
    return lines


def summary_lines(result: RunResult, written: list[Path], seed_given: bool, step_seconds: float | None = None,
                  wind_ms: tuple[float, float] | None = None) -> list[str]:
    """In real units (`step_seconds`), the steps are given in time and the wind as given (`wind_ms`,
    east and north), not as the module's wind, which is then (0, 0)."""
    tally = result.tally
    grid = result.grid
    steps = len(result.afloat_per_step) - 1
    seed = result.params.random_seed
    wind = result.final["wind_speed"]
    step_text = (f"dt {result.params.dt:g}" if step_seconds is None
                 else f"{step_seconds / 60:g} minutes each, {steps * step_seconds / 3600:g} h in all")
    wind_text = (f"{wind[0]:.6g} along x, {wind[1]:.6g} along y" if wind_ms is None
                 else f"{wind_ms[0]:.6g} m/s east, {wind_ms[1]:.6g} m/s north")
    lines = [
        f"map                  {result.map_source.name}: {grid.shape[0]} x {grid.shape[1]} cells, "
        f"{int((grid == 1).sum())} water",
        f"steps                {steps} ({step_text})",
        f"seed                 {seed}" + ("" if seed_given else f" (drawn: pass --seed {seed} to repeat the run)"),
        f"wind                 {wind_text}",
        f"sources              {_points(result.final['source_points'])}",
        f"particles afloat     {result.afloat_per_step[-1]}",
    ]
    if result.coast == "strand":
        lines.append(f"stranded             {result.stranded} (stopped by the coast and taken out of the water)")
    if tally.known:
        lines += [
            f"released             {tally.released} (plus {tally.initial} placed by reset)",
            f"left the map         {tally.left}",
            f"fuel left            {tally.fuel_left} of {tally.fuel}",
        ]
    else:
        lines.append(f"released, left, fuel unknown: {tally.unknown_reason}")
    notices = notice_lines(result.notices)
    if notices:
        lines.append("notices              " + "\n                     ".join(notices))
    lines.append("wrote                " + "\n                     ".join(str(p) for p in written))
    return lines
