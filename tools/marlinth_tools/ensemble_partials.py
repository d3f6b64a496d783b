"""Per-cell partial sums over consecutive members, and the one order in which they are added.

Floating sums depend on how they are bracketed, so every ensemble adds its members along one fixed
tree, whoever runs which members: pairwise, as a binary counter does. Members 0 .. n-1 are pushed in
index order; whenever the two partials on top of the stack cover the same number of members they
are added into one. At the end the stack is added from the top down. For 7 members that gives
((m0 + m1) + (m2 + m3)) + ((m4 + m5) + m6).

Every block of 2^k members that starts at a multiple of 2^k is a subtree of that tree, and so is
the last, shorter block. So a worker may sum such a block on its own and hand back one partial, and
feeding the blocks' partials in block order into the same counter finishes the same tree: the
result has the same bits for any block size, on any executor. Counts, minima and maxima do not
depend on the order at all. Only cells-sized arrays per block (plus a few numbers per member)
leave a worker.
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
class Partial:
    """Sums over the members start .. start + count - 1."""

    start: int
    count: int
    hits: np.ndarray             # int32: members whose oil reached the cell
    arrival_sum: np.ndarray      # int64: sum of first-arrival steps over those members
    arrival_min: np.ndarray      # int32: earliest first arrival, NOT_REACHED if none
    density_sum: np.ndarray      # float64: sum of final normalized densities
    density_max: np.ndarray      # float64: their maximum
    numbers: dict[str, list] = field(default_factory=dict)

    @classmethod
    def of_member(cls, index: int, outcome: MemberOutcome) -> "Partial":
        reached = outcome.first_arrival != NOT_REACHED
        return cls(start=index, count=1, hits=reached.astype(np.int32),
                   arrival_sum=np.where(reached, outcome.first_arrival, 0).astype(np.int64),
                   arrival_min=outcome.first_arrival, density_sum=outcome.final_density,
                   density_max=outcome.final_density,
                   numbers={name: [outcome.numbers[name]] for name in MEMBER_FIELDS})

    def add(self, later: "Partial") -> "Partial":
        """A new partial over this one's members followed by `later`'s; neither is changed."""
        if later.start != self.start + self.count:
            raise ValueError(f"partials added out of order: members from {later.start} after members "
                             f"{self.start} .. {self.start + self.count - 1}")
        return Partial(start=self.start, count=self.count + later.count, hits=self.hits + later.hits,
                       arrival_sum=self.arrival_sum + later.arrival_sum,
                       arrival_min=np.minimum(self.arrival_min, later.arrival_min),
                       density_sum=self.density_sum + later.density_sum,
                       density_max=np.maximum(self.density_max, later.density_max),
                       numbers={name: self.numbers[name] + later.numbers[name] for name in MEMBER_FIELDS})


class PairwiseSum:
    """The binary counter of the module docstring. Partials must come in member order."""

    def __init__(self):
        self._stack: list[Partial] = []

    def push(self, partial: Partial) -> None:
        self._stack.append(partial)
        while len(self._stack) > 1 and self._stack[-2].count == self._stack[-1].count:
            later = self._stack.pop()
            self._stack.append(self._stack.pop().add(later))

    def total(self) -> Partial:
        if not self._stack:
            raise ValueError("no members to add")
        total = self._stack[-1]
        for earlier in reversed(self._stack[:-1]):
            total = earlier.add(total)
        return total


class BlockOrder:
    """Feeds block partials that arrive in any order into a `PairwiseSum` in block order, keeping
    only those that arrived early. Block i starts at member i * block_size."""

    def __init__(self, block_size: int, members: int):
        self._size = block_size
        self._count = -(-members // block_size)
        self._next = 0
        self._waiting: dict[int, Partial] = {}
        self.sum = PairwiseSum()

    def add(self, block_index: int, partial: Partial) -> None:
        if partial.start != block_index * self._size:
            raise ValueError(f"block {block_index} starts at member {partial.start}, expected "
                             f"{block_index * self._size}")
        self._waiting[block_index] = partial
        while self._next in self._waiting:
            self.sum.push(self._waiting.pop(self._next))
            self._next += 1

    @property
    def complete(self) -> bool:
        return self._next == self._count
