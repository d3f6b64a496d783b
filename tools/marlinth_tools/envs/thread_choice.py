"""How many threads step a batch, when the caller does not say: measured in its first steps.

Whether a second thread helps depends on the map (a small map's simulators step in a few
microseconds, no longer than the hand-over of the interpreter lock between threads), on the
observation, on the episodes' length and on the machine and what else runs on it: on a many-core
machine one thread per core was the slowest setting of all, and on the bay two threads were no
faster than one. So the batch measures instead of guessing. Its first steps go round the candidate
counts (1, 2, and 4 on machines and batches large enough), one step each in turn, so that every
count meets the same phases of the episodes; after ROUNDS steps of each, the count with the
shortest median step is kept, a larger one only when it is at least MARGIN faster than the
smaller. The thread count changes no result: a batch gives the same bits on any number of threads.

Maps of fewer than THREADED_CELLS cells, single-core machines and batches of one environment step
on one thread without measuring."""

from __future__ import annotations

import statistics

from ..usable_cores import usable_cores

THREADED_CELLS = 10_000
ROUNDS = 16
MARGIN = 0.10


class ThreadChoice:
    def __init__(self, environments: int, cells: int, given: int | None):
        if given is not None:
            self.candidates = [min(given, environments)]
        else:
            cores = usable_cores() or 1
            most = min(cores, environments)
            if cells < THREADED_CELLS or most < 2:
                self.candidates = [1]
            else:
                self.candidates = [1, 2] + ([4] if most >= 8 else [])
        self.chosen = self.candidates[0] if len(self.candidates) == 1 else None
        self._times = {count: [] for count in self.candidates}
        self._turn = 0

    def next_count(self) -> int | None:
        """The thread count for the next measured step, or None once the choice is made."""
        if self.chosen is not None:
            return None
        return self.candidates[self._turn % len(self.candidates)]

    def record(self, count: int, seconds: float) -> int | None:
        """A measured step's wall time; returns the chosen count once the measuring is over."""
        self._times[count].append(seconds)
        self._turn += 1
        if self._turn < ROUNDS * len(self.candidates):
            return None
        medians = {c: statistics.median(times) for c, times in self._times.items()}
        best = self.candidates[0]
        for c in self.candidates[1:]:
            if medians[c] < (1 - MARGIN) * medians[best]:
                best = c
        self.chosen = best
        return best
