"""Particle ids for a run in cells, where the simulator's own sources release and its step drops
what leaves the map.

A step keeps the survivors in their order and appends what the sources released: so the columns
after it are the survivors of the columns before it, then `released` new particles. When particles
left the map the survivors are matched to the columns they came from by the moves each can have
made (see model.identity.surviving_columns): the drift of its cell and the jitter's reach, or, when
a cell can fill up, a free cell of the ring around the target. Particles that could each have been
the one that left, and whose moves fit either way, are told apart by the closer fit; alike ones
(within a cell of each other) may then swap ids, which changes no count and no density."""

from __future__ import annotations

import numpy as np

from ..model.identity import AFLOAT, OUTSIDE, STRANDED, AlignmentError, surviving_columns

JITTER_REACH = 2.0
SLACK = 1e-9


class CellTracker:
    """The id of every simulator column, and each particle's positions at the frames taken."""

    def __init__(self, initial: np.ndarray):
        count = initial.shape[1]
        self.columns = np.arange(count, dtype=np.int64)
        self.next_id = count
        self.entry_step: list[int] = [0] * count
        self.end_step: dict[int, int] = {}
        self.end_status: dict[int, int] = {}
        self.end_position: dict[int, tuple[float, float]] = {}
        self.frames: list[tuple[int, np.ndarray, np.ndarray]] = []  # (step, ids, positions 2 x N)
        self.exact = True

    def after_step(self, state, after: np.ndarray, released: int | None, step: int, capacity: int) -> None:
        """Matches the columns after `step` to those before it (`state`: the step's StepState)."""
        before = state.positions
        n_before, n_after = before.shape[1], after.shape[1]
        if released is None:  # the releases are unknown: take the first columns for the survivors
            released = max(0, n_after - n_before)
            self.exact = False
        survivors = n_after - released
        if survivors < n_before:
            keep = self._survivors(state, after[:, :survivors], survivors, capacity)
            gone = self.columns[~keep]
            centre = self._centres(state)
            for k, particle in zip(np.flatnonzero(~keep), gone):
                self._end(int(particle), OUTSIDE, step, centre[:, k])
            self.columns = self.columns[keep]
        new = np.arange(self.next_id, self.next_id + released, dtype=np.int64)
        self.next_id += released
        self.entry_step.extend([step] * released)
        self.columns = np.concatenate([self.columns, new])

    def strand(self, stranded: np.ndarray, positions: np.ndarray, step: int) -> None:
        """The columns marked in `stranded` (over `positions`, 2 x N) stopped at the coast."""
        for k in np.flatnonzero(stranded):
            self._end(int(self.columns[k]), STRANDED, step, positions[:, k])
        self.columns = self.columns[~stranded]

    def strand_all(self, positions: np.ndarray, step: int) -> None:
        self.strand(np.ones(self.columns.size, dtype=bool), positions, step)

    def frame(self, step: int, positions: np.ndarray) -> None:
        self.frames.append((step, self.columns.copy(), np.array(positions, dtype=np.float64)))

    def _end(self, particle: int, status: int, step: int, position) -> None:
        self.end_step[particle] = step
        self.end_status[particle] = status
        self.end_position[particle] = (float(position[0]), float(position[1]))

    @staticmethod
    def _centres(state) -> np.ndarray:
        before = state.positions
        ix = np.trunc(before[0]).astype(np.int64)
        iy = np.trunc(before[1]).astype(np.int64)
        drift_x = (state.kw * state.wind[0] + state.kc * state.v[iy, ix]) * state.dt
        drift_y = (state.kw * state.wind[1] + state.kc * state.u[iy, ix]) * state.dt
        return np.vstack([drift_x + before[0], drift_y + before[1]])

    def _survivors(self, state, survivors_after: np.ndarray, survivors: int, capacity: int) -> np.ndarray:
        before = state.positions
        x_size, y_size = state.grid.shape
        centre = self._centres(state)
        reach = JITTER_REACH * abs(state.gamma) + SLACK * (1.0 + np.abs(centre).max(axis=0))
        could_leave = ((centre[0] - reach <= -1) | (centre[0] + reach >= x_size)
                       | (centre[1] - reach <= -1) | (centre[1] + reach >= y_size))
        free_reach = x_size // 3 + y_size // 3 if capacity < 2**31 - 1 else 0
        after = survivors_after

        def offsets(j, i):
            return after[:, i] - centre[:, j]

        def consistent(j, i):
            d = offsets(j, i)
            stayed = (after[0, i] == before[0, j]) & (after[1, i] == before[1, j])
            within = (np.abs(d[0]) <= reach[j]) & (np.abs(d[1]) <= reach[j])
            freed = (np.abs(d[0]) <= free_reach + reach[j]) & (np.abs(d[1]) <= free_reach + reach[j]) if free_reach \
                else np.zeros_like(within)
            return stayed | within | freed

        def cost(j, i):
            d = offsets(j, i)
            stayed = (after[0, i] == before[0, j]) & (after[1, i] == before[1, j])
            outside_box = np.maximum(np.abs(d) - reach[j], 0.0)
            return np.where(stayed, 0.0, (outside_box ** 2).sum(axis=0))

        try:
            return surviving_columns(could_leave, survivors, consistent, cost)
        except AlignmentError:
            # Should the moves fit no order (a case the rules above miss), the particles that could
            # leave and lie farthest off the map are taken as those that left.
            self.exact = False
            keep = np.ones(before.shape[1], dtype=bool)
            beyond = np.maximum.reduce([-centre[0], centre[0] - (x_size - 1), -centre[1], centre[1] - (y_size - 1)])
            keep[np.argsort(-beyond, kind="stable")[:before.shape[1] - survivors]] = False
            return keep

    # The trajectories ------------------------------------------------------------------------
    def arrays(self):
        """(ids count, frame steps, positions 2 x N x F with NaN where a particle is not in the water,
        status N x F, entry step N, end step N (-1 while afloat), end positions 2 x N)."""
        count = self.next_id
        steps = [step for step, _, _ in self.frames]
        positions = np.full((2, count, len(steps)), np.nan, dtype=np.float32)
        status = np.full((count, len(steps)), -1, dtype=np.int8)
        entry = np.asarray(self.entry_step, dtype=np.int64)
        end = np.full(count, -1, dtype=np.int64)
        end_status = np.full(count, AFLOAT, dtype=np.int8)
        end_position = np.full((2, count), np.nan)
        for particle, step in self.end_step.items():
            end[particle] = step
            end_status[particle] = self.end_status[particle]
            end_position[:, particle] = self.end_position[particle]
        previous = -1
        for k, (step, ids, where) in enumerate(self.frames):
            released = entry <= step
            status[released, k] = AFLOAT
            ended = (end >= 0) & (end <= step)
            status[ended, k] = end_status[ended]
            positions[:, ids, k] = where
            just = ended & (end > previous)
            positions[:, just, k] = end_position[:, just]
            previous = step
        return count, steps, positions, status, entry, end, end_position
