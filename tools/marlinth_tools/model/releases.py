"""Seeds as modellers give them, and the particles each releases step by step.

A seed releases `number` particles, sharing its amount (tonnes or m³) equally, at a steady rate
over `hours` from its start (0 hours: all at once). Particle i of a seed is due at

    start + hours * (i + 1/2) / number

and enters the water at the end of the first step that reaches that time (at the run's start when
it is due then), at its start position: so after any step the particles released are exactly those
due by then, and at the end of the release all of them (the amount released is exact to the
particle). Particles are numbered in the order in which they enter the water (then by seed, then
within a seed), which is their trajectory id."""

from __future__ import annotations

import math
from dataclasses import dataclass

import numpy as np

from .draws import Draws
from .errors import ModelError
from .placing import place
from .shapes import Shape
from .spill_map import Map

AMOUNT_UNITS = ("t", "m3")
# No spill comes near this (the world produces some 4e9 t of oil a year); far above it the oil per
# km² of a cell, kept in float32 (up to 3.4e38), would overflow.
MAX_AMOUNT = 1e37
# Release times within this share of a step of a step's end count as due at that end (rounding).
DUE_TOLERANCE = 1e-9


@dataclass(frozen=True)
class Seed:
    """One release: where (shape), how many particles, how much oil, when and over how long."""

    shape: Shape
    number: int
    amount: float | None = None     # in `unit`, shared equally by the particles
    unit: str | None = None         # "t" or "m3"
    start: np.datetime64 | None = None  # None: the run's start
    hours: float = 0.0
    oil: str | None = None

    def __post_init__(self):
        if isinstance(self.number, bool) or not isinstance(self.number, (int, np.integer)) or self.number < 1:
            raise ModelError(f"a seed needs a whole number of particles of at least 1, got {self.number!r}")
        if not (math.isfinite(self.hours) and self.hours >= 0):
            raise ModelError(f"a seed's release lasts a finite number of hours of at least 0, got {self.hours!r}")
        if self.amount is not None and not (math.isfinite(self.amount) and self.amount > 0):
            raise ModelError(f"a seed's amount must be a finite number above 0, got {self.amount!r}")
        if self.amount is not None and self.amount > MAX_AMOUNT:
            raise ModelError(f"a seed's amount of {self.amount:g} {self.unit} is more than any spill (at most "
                             f"{MAX_AMOUNT:g})")
        if (self.amount is None) != (self.unit is None) or (self.unit is not None and self.unit not in AMOUNT_UNITS):
            raise ModelError(f"a seed's amount needs its unit, one of {', '.join(AMOUNT_UNITS)}")

    @property
    def particle_amount(self) -> float | None:
        return None if self.amount is None else self.amount / self.number


@dataclass
class ReleasePlan:
    """Every particle the run releases, in id order: where it starts (2 x N cell coordinates),
    the step after which it enters (0: at the run's start), and its seed."""

    positions: np.ndarray
    entry_step: np.ndarray     # int64, non-decreasing
    seed_index: np.ndarray     # int32
    amount: np.ndarray | None  # per particle, in `unit`; None when no seed gives an amount
    unit: str | None
    due_seconds: np.ndarray    # when each particle was due, seconds after the run's start (run time)

    @property
    def count(self) -> int:
        return int(self.entry_step.size)

    def entering(self, step: int) -> slice:
        """The ids that enter the water at the end of `step` (0: at the start)."""
        low = int(np.searchsorted(self.entry_step, step, side="left"))
        high = int(np.searchsorted(self.entry_step, step, side="right"))
        return slice(low, high)

    def last_entry(self) -> int:
        return int(self.entry_step[-1]) if self.count else -1


def offset_seconds(start: np.datetime64 | None, run_start: np.datetime64, direction: int) -> float:
    """Seconds of run time from the run's start to a seed's start (backwards runs count back)."""
    if start is None:
        return 0.0
    return direction * float((start - run_start) / np.timedelta64(1, "s"))


def plan_releases(seeds: list[Seed], area: Map, run_seed: int, run_start: np.datetime64, step_seconds: float,
                  steps: int, direction: int) -> ReleasePlan:
    """The particles of every seed that enter the water by the end of the run (`steps` steps)."""
    units = {seed.unit for seed in seeds if seed.unit is not None}
    if len(units) > 1:
        raise ModelError("give every seed's amount in one unit (all tonnes or all m3)")
    unit = units.pop() if units else None
    if unit is not None and any(seed.unit is None for seed in seeds):
        raise ModelError("give an amount of oil (tonnes or m3) for every seed, or for none")
    parts = []
    for index, seed in enumerate(seeds):
        offset = offset_seconds(seed.start, run_start, direction)
        if offset < 0:
            when = "after" if direction < 0 else "before"
            raise ModelError(f"seed {index + 1} starts at {np.datetime_as_string(seed.start, unit='s')}, {when} the "
                             f"run's start ({np.datetime_as_string(run_start, unit='s')})")
        count = int(seed.number)
        if seed.hours > 0:
            due = offset + seed.hours * 3600.0 * (np.arange(count) + 0.5) / count
        else:
            due = np.full(count, offset)
        entry = np.maximum(0, np.ceil(due / step_seconds - DUE_TOLERANCE)).astype(np.int64)
        released = entry <= steps
        if not released.any():
            continue
        positions = place(seed.shape, count, area, Draws(run_seed, index), moving=seed.hours > 0)
        parts.append((entry[released], positions[:, released], np.full(int(released.sum()), index, np.int32),
                      due[released], seed.particle_amount))
    if not parts:
        return ReleasePlan(positions=np.zeros((2, 0)), entry_step=np.zeros(0, np.int64),
                           seed_index=np.zeros(0, np.int32), amount=None if unit is None else np.zeros(0),
                           unit=unit, due_seconds=np.zeros(0))
    entry = np.concatenate([p[0] for p in parts])
    order = np.argsort(entry, kind="stable")  # by entry step, then seed, then particle
    amount = None
    if unit is not None:
        amount = np.concatenate([np.full(p[0].size, p[4]) for p in parts])[order]
    return ReleasePlan(positions=np.hstack([p[1] for p in parts])[:, order], entry_step=entry[order],
                       seed_index=np.concatenate([p[2] for p in parts])[order], amount=amount, unit=unit,
                       due_seconds=np.concatenate([p[3] for p in parts])[order])
