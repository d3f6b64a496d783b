"""Per-cell partial sums over a chunk of members, and how chunks combine.

A chunk adds its members in index order and chunks are merged in chunk order, so every floating
sum is bracketed the same way whoever ran which chunk: sequential, threaded and Dask runs give the
same bits. Integer counts and minima/maxima do not depend on order at all. Only cells-sized arrays
per chunk (plus a few numbers per member) leave a worker.
"""

from __future__ import annotations

from dataclasses import dataclass, field

import numpy as np

# First-arrival step of a cell that no particle reached.
NOT_REACHED = np.iinfo(np.int32).max

# Per-member numbers, each kept as one entry per member in index order.
MEMBER_FIELDS = ("seed", "wind", "initial", "afloat", "released", "left", "fuel_left", "counts_exact",
                 "counts_consistent")


@dataclass
class MemberOutcome:
    """What one member contributes: its per-cell arrays and its own numbers."""

    first_arrival: np.ndarray    # int32 (x_size, y_size): first step with oil in the cell, or NOT_REACHED
    final_density: np.ndarray    # float64 (x_size, y_size): normalized density after the last step
    numbers: dict[str, object]   # one value per name of MEMBER_FIELDS


@dataclass
class ChunkPartial:
    start: int                   # index of the first member
    count: int = 0
    hits: np.ndarray | None = None           # int32: members whose oil reached the cell
    arrival_sum: np.ndarray | None = None    # int64: sum of first-arrival steps over those members
    arrival_min: np.ndarray | None = None    # int32: earliest first arrival, NOT_REACHED if none
    density_sum: np.ndarray | None = None    # float64: sum of final normalized densities
    density_max: np.ndarray | None = None    # float64: their maximum
    numbers: dict[str, list] = field(default_factory=lambda: {name: [] for name in MEMBER_FIELDS})

    @classmethod
    def of_member(cls, index: int, outcome: MemberOutcome) -> "ChunkPartial":
        reached = outcome.first_arrival != NOT_REACHED
        return cls(start=index, count=1, hits=reached.astype(np.int32),
                   arrival_sum=np.where(reached, outcome.first_arrival, 0).astype(np.int64),
                   arrival_min=outcome.first_arrival, density_sum=outcome.final_density,
                   density_max=outcome.final_density,
                   numbers={name: [outcome.numbers[name]] for name in MEMBER_FIELDS})

    def merge(self, later: "ChunkPartial") -> None:
        """Appends the members that follow this partial's (a member's partial or a chunk's)."""
        if later.start != self.start + self.count:
            raise ValueError(f"chunks merged out of order: members from {later.start} after "
                             f"{self.start} .. {self.start + self.count - 1}")
        if later.count == 0:
            return
        if self.count == 0:
            # Copies, so that adding to the total never writes into a member's or a chunk's arrays.
            self.hits, self.arrival_sum = later.hits.copy(), later.arrival_sum.copy()
            self.arrival_min = later.arrival_min.copy()
            self.density_sum, self.density_max = later.density_sum.copy(), later.density_max.copy()
        else:
            self.hits += later.hits
            self.arrival_sum += later.arrival_sum
            np.minimum(self.arrival_min, later.arrival_min, out=self.arrival_min)
            self.density_sum += later.density_sum
            np.maximum(self.density_max, later.density_max, out=self.density_max)
        for name in MEMBER_FIELDS:
            self.numbers[name].extend(later.numbers[name])
        self.count += later.count


class OrderedMerge:
    """Merges chunk partials in chunk order as they arrive in any order, keeping only the ones that
    arrived early."""

    def __init__(self, chunk_starts: list[int]):
        self._starts = chunk_starts
        self._next = 0
        self._waiting: dict[int, ChunkPartial] = {}
        self.total = ChunkPartial(start=chunk_starts[0] if chunk_starts else 0)

    def add(self, chunk_index: int, partial: ChunkPartial) -> None:
        if partial.start != self._starts[chunk_index]:
            raise ValueError(f"chunk {chunk_index} starts at member {partial.start}, expected "
                             f"{self._starts[chunk_index]}")
        self._waiting[chunk_index] = partial
        while self._next in self._waiting:
            self.total.merge(self._waiting.pop(self._next))
            self._next += 1

    @property
    def complete(self) -> bool:
        return self._next == len(self._starts)
