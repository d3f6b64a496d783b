"""Particle identity beside the simulator's columns.

The simulator keeps its particles as columns of `contamination_position`; a step keeps their order,
drops the ones that leave the map and appends the ones its sources release. The model layer gives
every particle an id when it enters the water (its trajectory) and a status, and keeps the id of
every column in step with the simulator: the model's runs release no particle through the
simulator's sources and take a particle out only through a reset, so the columns after a step are
the columns before it, unless particles left the simulator's map within the step (see
`surviving_columns` for how they are then told apart)."""

from __future__ import annotations

from dataclasses import dataclass

import numpy as np

# Status codes, in the order of the flag values of the dataset's `status`.
NOT_RELEASED = -1
AFLOAT = 0
STRANDED = 1
OUTSIDE = 2
RECOVERED = 3
WEATHERED = 4
STATUS_MEANINGS = ("afloat", "stranded", "outside", "recovered", "weathered")


@dataclass
class ParticleBook:
    """The status of every id, and the id of every simulator column."""

    count: int                 # particles the run releases in all

    def __post_init__(self):
        self.status = np.full(self.count, NOT_RELEASED, dtype=np.int8)
        self.entry_step = np.full(self.count, -1, dtype=np.int64)
        self.end_step = np.full(self.count, -1, dtype=np.int64)
        self.end_position = np.full((2, self.count), np.nan)
        self.columns = np.zeros(0, dtype=np.int64)  # the id of each simulator column

    def enter(self, ids: np.ndarray, step: int) -> None:
        """Ids that enter the water at the end of `step`; they become the last columns."""
        self.status[ids] = AFLOAT
        self.entry_step[ids] = step
        self.columns = np.concatenate([self.columns, np.asarray(ids, dtype=np.int64)])

    def end(self, columns: np.ndarray, status: int, step: int, positions: np.ndarray) -> np.ndarray:
        """Ends the particles of the columns marked in `columns` (a mask) with `status` at `step`,
        where they are (`positions`, 2 x columns); returns their ids. The columns are dropped."""
        ids = self.columns[columns]
        self.status[ids] = status
        self.end_step[ids] = step
        self.end_position[:, ids] = positions[:, columns]
        self.columns = self.columns[~columns]
        return ids

    def counts(self) -> dict[str, int]:
        return {name: int((self.status == code).sum()) for code, name in enumerate(STATUS_MEANINGS)}


# At most this many candidate columns times particles left are aligned (see surviving_columns).
MAX_ALIGNMENT_WORK = 50_000_000


class AlignmentError(RuntimeError):
    """The columns after a step cannot be matched to those before it."""


def surviving_columns(could_leave: np.ndarray, survivors: int, consistent, cost=None) -> np.ndarray:
    """Which columns before a step survived it, when `len(could_leave) - survivors` of them left.

    A step keeps the survivors in their order, so survivor i is column j = i + s of the columns
    before, s being the number of columns before j that left. Only columns marked in `could_leave`
    can have left. `consistent(j, i)` (arrays of column indices) tells whether column j before the
    step can have become column i after it; `cost(j, i)`, when given, how far that move is from the
    one expected (a squared distance, say). The alignment is found by dynamic programming over the
    columns that could have left and the number left so far: of the alignments that fit, the one of
    least total cost, and of those the one that takes out the earliest candidates (alike particles
    are then indistinguishable from the outside).

    Returns a mask over the columns before the step."""
    n = could_leave.size
    left = n - survivors
    keep = np.ones(n, dtype=bool)
    if left == 0:
        return keep
    candidates = np.flatnonzero(could_leave)
    if left < 0 or candidates.size < left:
        raise AlignmentError(f"{left} particles left, but only {candidates.size} could have")
    if candidates.size == left:
        keep[candidates] = False
        return keep
    if candidates.size * (left + 1) > MAX_ALIGNMENT_WORK:
        raise AlignmentError(f"{left} of {candidates.size} particles near the edge left at once")
    # Per shift s: running counts of the columns j that cannot be survivor j - s, and running sums of
    # the costs of those that can.
    j_all = np.arange(n)
    bad_counts = np.zeros((left + 1, n + 1), dtype=np.int64)
    cost_sums = np.zeros((left + 1, n + 1), dtype=np.float64)
    for s in range(left + 1):
        i = j_all - s
        ok = (i >= 0) & (i < survivors)
        ok[ok] = consistent(j_all[ok], i[ok])
        np.cumsum(~ok, out=bad_counts[s, 1:])
        if cost is not None and ok.any():
            costs = np.zeros(n)
            costs[ok] = cost(j_all[ok], (j_all - s)[ok])
            np.cumsum(costs, out=cost_sums[s, 1:])
    shifts = np.arange(left + 1)

    def run(first: int, last: int) -> np.ndarray:
        """The cost of keeping columns first .. last - 1 at every shift (inf where one cannot be)."""
        bad = bad_counts[shifts, last] - bad_counts[shifts, first] > 0
        return np.where(bad, np.inf, cost_sums[shifts, last] - cost_sums[shifts, first])

    best = np.full(left + 1, np.inf)
    best[0] = 0.0
    removed_here = np.zeros((candidates.size, left + 1), dtype=bool)
    previous = 0
    for k, j in enumerate(candidates):
        before = best + run(previous, j)
        kept = before + run(j, j + 1)
        removed = np.full(left + 1, np.inf)
        removed[1:] = before[:-1]
        removed_here[k] = removed < kept   # a tie keeps it (and takes out an earlier one)
        best = np.where(removed_here[k], removed, kept)
        previous = j + 1
    best = best + run(previous, n)
    if not np.isfinite(best[left]):
        raise AlignmentError("no order of the particles after the step fits those before it")
    s = left
    for k in range(candidates.size - 1, -1, -1):
        if removed_here[k, s]:
            keep[candidates[k]] = False
            s -= 1
    return keep
