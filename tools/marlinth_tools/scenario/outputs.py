"""The files a run writes and the summary it prints."""

from __future__ import annotations

from pathlib import Path

import numpy as np

from .running import Parameters, RunResult

PNG_NAME = "final_density.png"
GIF_NAME = "spill.gif"
NPZ_NAME = "final_state.npz"


def save_arrays(result: RunResult, path: Path) -> None:
    """The final state, the recorded frames and the per-step counts in one compressed archive."""
    tally = result.tally
    np.savez_compressed(
        path,
        **result.final,
        frame_steps=np.array(result.frame_steps, dtype=np.int32),
        frames=np.stack(result.frames),
        afloat_per_step=np.array(result.afloat_per_step, dtype=np.int64),
        released_per_step=np.array(tally.released_per_step, dtype=np.int64),
        left_per_step=np.array(tally.left_per_step, dtype=np.int64),
    )


def summary_lines(result: RunResult, params: Parameters, written: list[Path]) -> list[str]:
    tally = result.tally
    grid = result.grid
    steps = len(result.afloat_per_step) - 1
    seed = ("random (-1): pass --seed N to make the run repeatable" if params.random_seed == -1
            else str(params.random_seed))
    lines = [
        f"map                  {result.map_source.name}: {grid.shape[0]} x {grid.shape[1]} cells, "
        f"{int((grid == 1).sum())} water",
        f"steps                {steps} (dt {params.dt:g})",
        f"seed                 {seed}",
        f"particles afloat     {result.afloat_per_step[-1]}",
    ]
    if not tally.consistent:
        lines.append("released, left, fuel unknown: the particle counts do not match the release rule")
    else:
        at_most, at_least = ("", "") if tally.exact else ("at most ", "at least ")
        lines += [
            f"released             {at_most}{tally.released} (plus {tally.initial} placed by reset)",
            f"left the map         {at_most}{tally.left}",
            f"fuel left            {at_least}{tally.fuel_left} of {tally.fuel}",
        ]
        if not tally.exact:
            lines.append("(a source lies so close to the map's edge that some release attempts may have "
                         "fallen off the map unseen, so these are bounds)")
    lines.append("wrote                " + "\n                     ".join(str(p) for p in written))
    return lines
