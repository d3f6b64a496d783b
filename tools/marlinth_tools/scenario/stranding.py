"""Which particles a step stopped at the coast, told from outside the module.

The module keeps a particle exactly where it was, bit for bit, when the cell of its proposed move
is land (any cell value other than 1, on the map); every other move writes a new position (the
proposed one, or a free cell's). So a particle strands in a step when

  1. it ends the step at exactly the position it began it with, and
  2. its proposed move could reach a land cell: the box of its drift (wind and current of its
     cell, as the module combines them) plus every possible jitter, |jitter| <= 2 |gamma| per axis,
     covers a land cell of the map.

The second test keeps particles in calm water with no jitter (which stay put on water) from
counting. A particle that moved by less than the rounding of its coordinate (below 1e-13 cells)
next to land would pass both tests; that needs a drift and a jitter that cancel to that precision.

Particles that leave the map are taken out of `contamination_position` by the step, so the columns
before and after do not line up one to one. A particle leaves when its proposed cell is off the
map: certain when its whole drift box lies off the map, impossible when it lies on the map. The
step then lists the survivors in their old order, followed by the particles the sources released.
When the boxes that straddle the map's edge leave the count of particles that left undecided, a
particle after the step is compared with every particle that could have been it (its own column
up to as many columns later as particles left)."""

from __future__ import annotations

from dataclasses import dataclass

import numpy as np

JITTER_REACH = 2.0


@dataclass(frozen=True)
class StepState:
    """What decides a step's moves, taken just before the step."""

    positions: np.ndarray   # 2 x N, a copy
    grid: np.ndarray        # map cell values, x_size x y_size
    v: np.ndarray           # current along x, y_size x x_size
    u: np.ndarray           # current along y
    wind: np.ndarray        # 2 floats
    kw: float
    kc: float
    dt: float
    gamma: float
    land_table: np.ndarray | None = None  # land_prefix(grid), computed once per run

    @classmethod
    def before_step(cls, sim, grid: np.ndarray, params, land_table: np.ndarray | None = None) -> "StepState":
        """The fields are the simulator's own (a step does not change them); the positions a copy."""
        return cls(positions=np.array(sim.contamination_position), grid=grid, v=np.asarray(sim.v),
                   u=np.asarray(sim.u), wind=np.asarray(sim.wind_speed), kw=params.kw, kc=params.kc,
                   dt=params.dt, gamma=params.gamma, land_table=land_table)


def land_prefix(grid: np.ndarray) -> np.ndarray:
    """Summed-area table of the land cells, with a row and a column of zeros in front."""
    land = (grid != 1).astype(np.int64)
    table = np.zeros((grid.shape[0] + 1, grid.shape[1] + 1), dtype=np.int64)
    table[1:, 1:] = land.cumsum(0).cumsum(1)
    return table


def _cell_range(low: np.ndarray, high: np.ndarray, size: int) -> tuple[np.ndarray, np.ndarray, np.ndarray, np.ndarray]:
    """First and last cell covered by [low, high] on one axis, clipped to the map, and whether the
    interval reaches off the map at all and whether it lies wholly off it."""
    with np.errstate(invalid="ignore"):
        first = np.trunc(low)
        last = np.trunc(high)
    off_some = ~(first >= 0) | ~(last <= size - 1)
    off_all = ~(last >= 0) | ~(first <= size - 1)
    return (np.clip(np.nan_to_num(first, nan=0.0), 0, size - 1).astype(np.int64),
            np.clip(np.nan_to_num(last, nan=0.0), 0, size - 1).astype(np.int64), off_some, off_all)


def stranded_columns(state: StepState, after: np.ndarray, released: int | None) -> np.ndarray:
    """A boolean per column of `after` (the positions after the step): True for the particles that
    the step stopped at the coast. `released`: the particles the sources released in the step (the
    last columns), None when unknown (then nothing is reported)."""
    before = state.positions
    n_before, n_after = before.shape[1], after.shape[1]
    stranded = np.zeros(n_after, dtype=bool)
    if released is None or n_before == 0:
        return stranded
    survivors = n_after - released
    left = n_before - survivors
    if survivors <= 0 or left < 0:
        return stranded

    grid = state.grid
    x_size, y_size = grid.shape
    ix = np.trunc(before[0]).astype(np.int64)
    iy = np.trunc(before[1]).astype(np.int64)
    # The module's arithmetic: ((kw * wind + kc * current) * dt + jitter) + position.
    drift_x = (state.kw * state.wind[0] + state.kc * state.v[iy, ix]) * state.dt
    drift_y = (state.kw * state.wind[1] + state.kc * state.u[iy, ix]) * state.dt
    centre_x, centre_y = drift_x + before[0], drift_y + before[1]
    reach = JITTER_REACH * abs(state.gamma)
    # Widened by a hair when there is jitter, so that rounding of the module's sum cannot escape it.
    slack_x = reach + (1e-9 * (1.0 + np.abs(centre_x)) if reach > 0 else 0.0)
    slack_y = reach + (1e-9 * (1.0 + np.abs(centre_y)) if reach > 0 else 0.0)
    x0, x1, x_off_some, x_off_all = _cell_range(centre_x - slack_x, centre_x + slack_x, x_size)
    y0, y1, y_off_some, y_off_all = _cell_range(centre_y - slack_y, centre_y + slack_y, y_size)
    table = land_prefix(grid) if state.land_table is None else state.land_table
    land_in_box = table[x1 + 1, y1 + 1] - table[x0, y1 + 1] - table[x1 + 1, y0] + table[x0, y0]
    reaches_land = (land_in_box > 0) & ~(x_off_all | y_off_all)

    surely_left = x_off_all | y_off_all
    maybe_left = (x_off_some | y_off_some) & ~surely_left
    old = before
    new = after[:, :survivors]
    if int(surely_left.sum()) == left or int(surely_left.sum() + maybe_left.sum()) == left:
        gone = surely_left if int(surely_left.sum()) == left else (surely_left | maybe_left)
        kept = np.flatnonzero(~gone)
        stayed = (new[0] == old[0, kept]) & (new[1] == old[1, kept])
        stranded[:survivors] = stayed & reaches_land[kept]
        return stranded
    # Undecided: particle k after the step is one of k .. k + left before it.
    keys = old[0] + 1j * old[1]
    order = np.argsort(keys, kind="stable")
    ordered = keys[order]
    targets = new[0] + 1j * new[1]
    low = np.searchsorted(ordered, targets, side="left")
    high = np.searchsorted(ordered, targets, side="right")
    for k in np.flatnonzero(high > low):
        candidates = order[low[k]:high[k]]
        window = (candidates >= k) & (candidates <= k + left)
        stranded[k] = bool(np.any(reaches_land[candidates[window]]))
    return stranded
