"""Per-cell partial sums over consecutive members, and the one order in which they are added.

Counts, integer sums, minima and maxima come out the same in any order. The sum of the members'
final densities does not: floating sums depend on how they are bracketed. So it is always added
along one fixed tree, pairwise, as a binary counter does: members 0 .. n-1 are pushed in index
order; whenever the two sums on top of the stack cover the same number of members they are added
into one; at the end the stack is added from the top down. For 7 members that gives
((m0 + m1) + (m2 + m3)) + ((m4 + m5) + m6).

Every block of 2^k members that starts at a multiple of 2^k is a subtree of that tree, and so is
the last, shorter block. So a worker may sum such a block on its own and hand back one partial, and
pushing the blocks' partials in block order onto the same counter finishes the same tree: the
result has the same bits for any block size, on any executor. Only cells-sized arrays per block
(plus a few numbers per member) leave a worker.

The sums are taken in place: a partial added to a `RunningSum` hands its arrays over.
"""

from __future__ import annotations

from dataclasses import dataclass, field

import numpy as np

# Per-member numbers, each kept as one entry per member in index order.
MEMBER_FIELDS = ("seed", "wind", "initial", "afloat", "released", "left", "fuel_left", "off_map",
                 "counts_known", "stranded", "currents_filled", "wind_filled")
# The oil's budget of a member at the end, kg (NaN without an oil): see model.weathering.
BUDGET_FIELDS = ("mass_released", "mass_afloat", "mass_evaporated", "mass_dispersed", "mass_stranded",
                 "mass_outside")
MEMBER_FIELDS += BUDGET_FIELDS
NO_BUDGET = {name: float("nan") for name in BUDGET_FIELDS}


@dataclass
class MemberOutcome:
    """What one member contributes. Arrays are (x_size, y_size); `looks` is the first step with oil
    in the cell, or steps + 1 where there never was any (then `clean` is 1, else 0)."""

    clean: np.ndarray            # int32
    looks: np.ndarray            # int32
    final_density: np.ndarray    # float64: normalized density after the last step
    numbers: dict[str, object]   # one value per name of MEMBER_FIELDS


@dataclass
class Partial:
    """Sums over the members start .. start + count - 1."""

    start: int
    count: int
    unreached: np.ndarray        # int32: members whose oil never reached the cell
    looks_sum: np.ndarray        # int32 or int64: sum of `looks`
    looks_min: np.ndarray        # int32: minimum of `looks`
    density_sum: np.ndarray      # float64: sum of the final densities along the fixed tree
    density_max: np.ndarray      # float64: their maximum
    numbers: dict[str, list] = field(default_factory=dict)

    @classmethod
    def of_member(cls, index: int, outcome: MemberOutcome) -> "Partial":
        """The member's own arrays, not copies: density_sum and density_max are the same array."""
        return cls(start=index, count=1, unreached=outcome.clean, looks_sum=outcome.looks,
                   looks_min=outcome.looks, density_sum=outcome.final_density,
                   density_max=outcome.final_density,
                   numbers={name: [outcome.numbers[name]] for name in MEMBER_FIELDS})


class RunningSum:
    """Adds the partials of consecutive members, pushed in member order, along the fixed tree."""

    def __init__(self, start: int):
        self.start = start
        self.count = 0
        self._stack: list[tuple[int, np.ndarray]] = []   # (members, density sum) pending on the counter
        self._totals: Partial | None = None              # all else, added in place
        self._numbers: dict[str, list] = {name: [] for name in MEMBER_FIELDS}

    def add(self, partial: Partial) -> None:
        """Takes `partial`'s arrays over; the partial must not be used afterwards."""
        if partial.start != self.start + self.count:
            raise ValueError(f"partials added out of order: members from {partial.start} after members "
                             f"{self.start} .. {self.start + self.count - 1}")
        totals = self._totals
        if totals is None:
            density_max = partial.density_max
            if density_max is partial.density_sum:   # the sum is added to in place below
                density_max = density_max.copy()
            self._totals = Partial(start=self.start, count=0, unreached=partial.unreached,
                                   looks_sum=partial.looks_sum.astype(np.int64, copy=False),
                                   looks_min=partial.looks_min, density_sum=partial.density_sum,
                                   density_max=density_max)
        else:
            np.add(totals.unreached, partial.unreached, out=totals.unreached)
            np.add(totals.looks_sum, partial.looks_sum, out=totals.looks_sum)
            np.minimum(totals.looks_min, partial.looks_min, out=totals.looks_min)
            np.maximum(totals.density_max, partial.density_max, out=totals.density_max)
        for name in MEMBER_FIELDS:
            self._numbers[name].extend(partial.numbers[name])
        self.count += partial.count
        self._push(partial.count, partial.density_sum)

    def _push(self, count: int, density_sum: np.ndarray) -> None:
        self._stack.append((count, density_sum))
        while len(self._stack) > 1 and self._stack[-2][0] == self._stack[-1][0]:
            later_count, later = self._stack.pop()
            earlier_count, earlier = self._stack.pop()
            self._stack.append((earlier_count + later_count, np.add(earlier, later, out=earlier)))

    def total(self) -> Partial:
        """The sums over all members added so far; the running sum is spent."""
        if self._totals is None:
            raise ValueError("no members to add")
        density_sum = self._stack[-1][1]
        for _, earlier in reversed(self._stack[:-1]):
            density_sum = np.add(earlier, density_sum, out=earlier)
        totals = self._totals
        self._stack, self._totals = [], None
        return Partial(start=self.start, count=self.count, unreached=totals.unreached,
                       looks_sum=totals.looks_sum, looks_min=totals.looks_min, density_sum=density_sum,
                       density_max=totals.density_max, numbers=self._numbers)


class BlockOrder:
    """Adds block partials that arrive in any order to a `RunningSum` in block order, keeping only
    those that arrived early. Block i starts at member i * block_size."""

    def __init__(self, block_size: int, members: int):
        self._size = block_size
        self._count = -(-members // block_size)
        self._next = 0
        self._waiting: dict[int, Partial] = {}
        self.sum = RunningSum(start=0)

    def add(self, block_index: int, partial: Partial) -> None:
        if partial.start != block_index * self._size:
            raise ValueError(f"block {block_index} starts at member {partial.start}, expected "
                             f"{block_index * self._size}")
        self._waiting[block_index] = partial
        while self._next in self._waiting:
            self.sum.add(self._waiting.pop(self._next))
            self._next += 1

    @property
    def complete(self) -> bool:
        return self._next == self._count
