"""Where the particles went: released from the sources, left the map, fuel left.

The module shows only the particles afloat (the columns of `contamination_position`), so the other
numbers are derived. Within one step the particles first move (some leave the map) and the
sources release afterwards, so

    afloat_after = afloat_before - left + released.

`released` follows from the release rule, which depends only on the parameters and the fuel: each
source with fuel adds `flow` to an emission budget shared by all sources (a 32-bit float), then
makes release attempts while budget * dt > 1 and fuel remains, each attempt costing 1 from the
budget. An attempt whose jittered position falls off the map costs budget but releases nothing;
that is the one thing the replay cannot see. When every source lies far enough from the map's
edge that its jitter can never reach off the map, no attempt is wasted and the replay is exact;
otherwise it counts at most as many releases as happened, and the derived numbers are bounds.
"""

from __future__ import annotations

from dataclasses import dataclass, field

import numpy as np

# Release jitter is gamma * r with r uniform in [-2, 2).
JITTER_REACH = 2.0


def sources_keep_clear_of_edges(source_points: np.ndarray, gamma: float, x_size: int, y_size: int) -> bool:
    """True when no release attempt can land off the map: a position p lies on the map when
    trunc(p) is in 0 .. size-1, which holds for every p in (-1, size)."""
    reach = JITTER_REACH * abs(gamma)
    if source_points.size == 0:
        return True
    sx = source_points[0].astype(np.float64)
    sy = source_points[1].astype(np.float64)
    return bool(np.all(sx - reach > -1) and np.all(sx + reach < x_size)
                and np.all(sy - reach > -1) and np.all(sy + reach < y_size))


class ReleaseReplay:
    """Counts the particles the sources release step by step, assuming no attempt is wasted."""

    def __init__(self, dt: float, flow: float, fuel: int, number_of_sources: int):
        self.dt = dt
        self.flow = flow
        self.fuel = fuel
        self.number_of_sources = number_of_sources
        self.budget = np.float32(0.0)  # the shared emission budget, single precision like the simulator's

    def step(self) -> int:
        released = 0
        for _ in range(self.number_of_sources):
            if self.fuel <= 0:
                continue
            self.budget = np.float32(float(self.budget) + self.flow)
            while float(self.budget) * self.dt > 1.0 and self.fuel > 0:
                self.fuel -= 1
                released += 1
                self.budget = np.float32(float(self.budget) - 1.0)
        return released


@dataclass
class SpillTally:
    """Running totals of one run on a freshly built simulator (full fuel, empty budget)."""

    initial: int            # particles placed by reset
    fuel: int               # fuel at the start
    exact: bool             # False: released and left are upper bounds, fuel_left a lower bound
    released: int = 0
    left: int = 0
    consistent: bool = True  # False once the observed counts contradict the replay
    released_per_step: list[int] = field(default_factory=list)
    left_per_step: list[int] = field(default_factory=list)

    @property
    def fuel_left(self) -> int:
        return self.fuel - self.released

    def record_step(self, afloat_before: int, afloat_after: int, released: int) -> None:
        left = afloat_before + released - afloat_after
        self.released += released
        self.left += left
        # Released particles do not move in the step that releases them, so at most the particles
        # afloat before the step can leave: an exact replay must land in that range every step.
        # A bounding replay runs out of fuel before the simulator does, so a single step of it may
        # count fewer releases than happened; only its running total is an upper bound.
        if (self.exact and not 0 <= left <= afloat_before) or self.left < 0:
            self.consistent = False
        self.released_per_step.append(released)
        self.left_per_step.append(left)
