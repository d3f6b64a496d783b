"""Where the particles went: released from the sources, left the map, fuel left.

The module shows only the particles afloat (the columns of `contamination_position`), so the other
numbers are derived. Within one step the particles first move (some leave the map) and the
sources release afterwards, so

    afloat_after = afloat_before - left + released.

`released` follows from the release rule and from one number the simulator prints: each source with
fuel adds `flow` to an emission budget shared by all sources (a 32-bit float), then makes release
attempts while budget * dt > 1 and fuel remains, each attempt costing 1 from the budget. An attempt
whose jittered position falls off the map releases nothing and costs no fuel; the simulator prints
"... particle spawned outside map" for it, and the tools count those notices (see notices).

How many attempts a step makes does not depend on which of them fell off the map, as long as the
fuel lasts: the budget falls by 1 either way. So with A the attempts the budget allows (fuel
aside) and W the attempts that fell off, a step releases min(fuel before the step, A - W): when the
fuel runs out, it runs out after fuel-many releases, and the budget no longer matters.

One case stays open: once the budget can no longer fall (a float too large to lose 1, or dt not
positive), only the fuel ends the attempts; the simulator then gives up on a source after its first
off-map attempt when practically no attempt can land on the map. If that happened, the releases
before the give-up are unknown, and so are the numbers from then on.
"""

from __future__ import annotations

import math
from dataclasses import dataclass, field

import numpy as np

# Release jitter is gamma * r with r uniform in [-2, 2).
JITTER_REACH = 2.0
# Below this share of attempts landing on the map, the simulator gives up on a source whose budget
# cannot fall after an off-map attempt.
HOPELESS_SHARE = 2.0**-20
# Whole numbers below this are exact 32-bit floats, and so are their differences with 1.
FLOAT_EXACT = 2.0**24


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


def landing_share(gamma: float, x_size: int, y_size: int) -> float:
    """Roughly the share of release attempts that land on the map, as the simulator estimates it."""
    span = 4.0 * abs(gamma)
    if not math.isfinite(span):
        return 0.0
    if span == 0.0:
        return 1.0
    return min(1.0, (x_size + 1.0) / span) * min(1.0, (y_size + 1.0) / span)


def _f32(value: float) -> float:
    return float(np.float32(value))


class ReleaseReplay:
    """Counts the particles the sources release step by step, given the off-map attempts of each step.

    `hopeless`: practically no attempt lands on the map (see `landing_share`)."""

    def __init__(self, dt: float, flow: float, fuel: int, number_of_sources: int, hopeless: bool = False):
        self.dt = dt
        self.flow = flow
        self.fuel = fuel
        self.number_of_sources = number_of_sources
        self.hopeless = hopeless
        self.budget = 0.0  # the shared emission budget, always a 32-bit float value like the simulator's
        self.known = True

    def step(self, off_map: int = 0) -> int | None:
        """Particles released in the next step, in which `off_map` attempts fell off the map; None
        once that is unknown. Raises nothing on counts that cannot be: those give None too."""
        if not self.known:
            return None
        fuel = self.fuel
        if fuel <= 0:
            if off_map:
                self.known = False
                return None
            return 0
        # Attempts until the budget stops them, fuel aside; no need to go on once they would spend
        # the fuel (the budget is of no use once it is spent).
        enough = fuel + off_map
        attempts, endless = 0, False
        budget = self.budget
        for _ in range(self.number_of_sources):
            if attempts >= enough:
                break
            budget = _f32(budget + self.flow)
            made, budget, endless = self._attempts(budget, enough - attempts)
            attempts += made
            if endless:
                break
        if endless and self.hopeless and off_map:
            self.known = False  # a source may have given up after some releases
            return None
        released = fuel if endless else min(fuel, attempts - off_map)
        if released < 0:
            self.known = False
            return None
        self.budget = budget
        self.fuel -= released
        return released

    def _attempts(self, budget: float, limit: int) -> tuple[int, float, bool]:
        """Attempts one source makes from `budget` (at most `limit`, enough to spend the fuel): their
        number, the budget after them, and whether the budget has stopped falling, so that only the
        fuel would end them."""
        dt = self.dt
        made = 0
        while made < limit and budget * dt > 1.0:
            if not dt > 0.0:
                return made, budget, True
            if 1.0 <= budget < FLOAT_EXACT:
                # Taking 1 from a budget of at least 1 is exact here: jump over those attempts.
                jump = min(self._attempts_above_one(budget), limit - made)
                if jump > 0:
                    made += jump
                    budget -= jump
                    continue
            lower = _f32(budget - 1.0)
            if lower == budget:
                return made, budget, True
            made += 1
            budget = lower
        return made, budget, False

    def _attempts_above_one(self, budget: float) -> int:
        """The number of consecutive attempts i = 0, 1, ... with (budget - i) * dt > 1 and
        budget - i >= 1, found by bisection (the test falls as i grows)."""
        low, high = 0, int(budget)
        while low < high:
            middle = (low + high + 1) // 2
            if (budget - (middle - 1)) * self.dt > 1.0:
                low = middle
            else:
                high = middle - 1
        return low


@dataclass
class SpillTally:
    """Running totals of one run on a freshly built simulator (full fuel, empty budget)."""

    initial: int            # particles placed by reset
    fuel: int               # fuel at the start
    released: int = 0
    left: int = 0
    off_map: int = 0        # release attempts that fell off the map
    known: bool = True      # False once released and left cannot be told (see ReleaseReplay)
    unknown_reason: str = ""
    released_per_step: list[int] = field(default_factory=list)
    left_per_step: list[int] = field(default_factory=list)
    off_map_per_step: list[int] = field(default_factory=list)

    @property
    def fuel_left(self) -> int:
        return self.fuel - self.released

    def record_step(self, afloat_before: int, afloat_after: int, released: int | None, off_map: int) -> None:
        """`released`: from the replay, None when unknown; -1 is stored in the per-step lists then."""
        self.off_map += off_map
        self.off_map_per_step.append(off_map)
        if released is None or not self.known:
            self._unknown("a source whose budget could no longer fall gave up after an attempt off the map, "
                          "so its releases are not known")
            self.released_per_step.append(-1)
            self.left_per_step.append(-1)
            return
        left = afloat_before + released - afloat_after
        # Released particles do not move in the step that releases them, so at most the particles
        # afloat before the step can leave.
        if not 0 <= left <= afloat_before:
            self._unknown(f"the particles afloat after step {len(self.left_per_step) + 1} do not match the "
                          f"release rule")
            self.released_per_step.append(-1)
            self.left_per_step.append(-1)
            return
        self.released += released
        self.left += left
        self.released_per_step.append(released)
        self.left_per_step.append(left)

    def _unknown(self, reason: str) -> None:
        if self.known:
            self.known = False
            self.unknown_reason = reason
