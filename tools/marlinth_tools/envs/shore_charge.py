"""The coast's charge once per particle: which particles afloat have reached the coastal band before.

With `shore_charge="once"` a particle is charged when it first lies on a coastal cell after a step,
and never again, however often it leaves the band and comes back; so the total charge never exceeds
the oil there has been. The environment keeps one flag per particle, in the simulator's column order,
and carries the flags through each step:

- the simulator's step keeps the order of the particles it moves, drops those whose move leaves the
  map, and appends the new releases at the end (their number is known: the release depends on the
  step count alone);
- the vessels' recovery drops the particles taken, which the environment chooses itself.

Only the particles leaving the map are not named by the simulator. Their number is known (the
particles before, plus the releases, minus the particles after), and a particle can only leave when
its move may end off the map: the drift of its cell (wind and current, as the step forms them) plus
a jitter of at most 2 |gamma| along each axis reaches past the edge. When fewer particles could have
left than that, the flags follow exactly. Otherwise a surviving column could be one of several
particles before the step, and it takes the flag "charged" if any of them had it: a particle may
then go uncharged, but none is ever charged twice.

The rules here are those of the batch's kernel (tools/batch_kernels/episodes.h), which the tests hold
against this bit for bit."""

from __future__ import annotations

import numpy as np

SHORE_CHARGES = ("once", "net")
JITTER = 2.0          # the jitter's bound, in units of gamma
EDGE_TOLERANCE = 1e-7  # cells: a move this close to the edge counts as one that may cross it


def may_leave(positions: np.ndarray, v: np.ndarray, u: np.ndarray, wind: np.ndarray, kw: float, kc: float,
              dt: float, gamma: float, x_size: int, y_size: int) -> np.ndarray:
    """Which particles (2 x N positions, each on the map) a step may move off the map."""
    x, y = positions[0], positions[1]
    ix, iy = np.trunc(x).astype(np.int64), np.trunc(y).astype(np.int64)
    reach = JITTER * abs(gamma)
    drift_x = (kw * wind[0] + kc * v[iy, ix]) * dt
    drift_y = (kw * wind[1] + kc * u[iy, ix]) * dt
    # A position is off the map when its truncated cell is: at or below -1, or at or beyond the size.
    return (((drift_x - reach) + x <= -1 + EDGE_TOLERANCE) | ((drift_x + reach) + x >= x_size - EDGE_TOLERANCE)
            | ((drift_y - reach) + y <= -1 + EDGE_TOLERANCE) | ((drift_y + reach) + y >= y_size - EDGE_TOLERANCE))


def follow_flags(flags: np.ndarray, leaving: np.ndarray | None, survivors: int, released: int) -> np.ndarray:
    """The flags of the particles after a step: `flags` of the N particles before it, `leaving` the
    ones that may have left the map (None when none left), `survivors` the particles that stayed on
    the map and `released` the new ones behind them (not flagged).

    With `left` = N - survivors particles gone, the particle n before the step becomes column n - d,
    d being the number of particles left before it: any d from max(0, left - (the particles that may
    leave after n)) to min(left, the particles that may leave before n) is possible when n stays.
    A column takes the flag if any particle it may be has it."""
    count = len(flags)
    left = count - survivors
    after = np.zeros(survivors + released, dtype=np.bool_)
    if left == 0:
        after[:survivors] = flags
        return after
    may = leaving.astype(np.int64)
    before = np.cumsum(may) - may                   # may leave, before n
    behind = int(may.sum()) - before - may          # may leave, after n
    if left > int(may.sum()):
        # More left than could: the rule above would be broken, so no flag is trusted to be unset.
        after[:survivors] = True
        return after
    low = np.maximum(0, left - behind)
    high = np.minimum(left, before)
    n = np.arange(count)
    for d in range(left + 1):
        possible = flags & (low <= d) & (d <= high)
        after[n[possible] - d] = True
    return after
