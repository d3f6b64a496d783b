"""Changing the current fields of a running simulator between steps without disturbing the run.

A reset with every input given and `_seed=-1` draws no random number and leaves the fuel and the
release budget as they were: handing it the simulator's own sources and particles and new fields
changes the fields and nothing else (the particle counts are recounted from the same positions, and
the step counter, which only numbers the module's consistency messages, restarts)."""

from __future__ import annotations

from dataclasses import dataclass, field

import numpy as np

from .forcing import ConstantForcing, ForcingError, NetcdfForcing
from .units import NO_WIND, CellScaling


def replace_fields(sim, v: np.ndarray, u: np.ndarray, wind: np.ndarray = NO_WIND) -> bool:
    """Hands the simulator new fields (and wind), keeping its sources and particles.

    Returns False, changing nothing, when no particle is afloat: an empty particle matrix would
    make the reset put one particle on every source. The fields only move particles already afloat
    (new ones are released after the move), so skipping such an update changes no result."""
    particles = sim.contamination_position
    if particles.shape[1] == 0:
        return False
    sim.reset(_seed=-1, _source_points_pos=np.array(sim.source_points), _v=v, _u=u,
              _wind_speed=np.asarray(wind, dtype=np.float64), _contamination_position=np.array(particles))
    return True


@dataclass
class ForcingSchedule:
    """Currents and wind in m/s, turned into the module's per-cell fields of each step.

    The field of step k (from t0 + k * step to t0 + (k + 1) * step) is the forcing at the middle of
    the step, t0 + (k + 1/2) * step: the midpoint rule, exact for a forcing linear in time."""

    scaling: CellScaling
    currents: ConstantForcing | NetcdfForcing
    wind: ConstantForcing | NetcdfForcing
    windage: float
    start: np.datetime64 | None = None  # model time of the reset; None when nothing has a time axis
    _applied: tuple | None = field(default=None, init=False, repr=False)
    _steady: tuple | None = field(default=None, init=False, repr=False)

    def __post_init__(self):
        if not (np.isfinite(self.windage) and self.windage >= 0):
            raise ForcingError(f"the windage must be a number of at least 0, got {self.windage}")
        timed = [f for f in (self.currents, self.wind) if f.time_dependent]
        if self.start is None and timed:
            # The latest first record: the first moment at which every file has data.
            self.start = max(f.first_time for f in timed)
        for forcing in timed:
            forcing.anchor(self.start)

    @property
    def time_dependent(self) -> bool:
        return self.currents.time_dependent or self.wind.time_dependent

    @property
    def step_seconds(self) -> float:
        return self.scaling.step_seconds

    def check_covers(self, steps: int) -> None:
        """Fails with a clear message when a file's records do not cover the whole run."""
        for forcing in (self.currents, self.wind):
            forcing.check_covers(0.0, steps * self.step_seconds)

    def fields_at(self, seconds: float) -> tuple[np.ndarray, np.ndarray]:
        """(v, u) in cells per step, the module's layout, for the forcing at `seconds` after t0."""
        east_c, north_c = self.currents.at(seconds)
        east_w, north_w = self.wind.at(seconds)
        return self.scaling.fields(east_c + self.windage * east_w, north_c + self.windage * north_w)

    def fields_of_step(self, step_index: int) -> tuple[np.ndarray, np.ndarray]:
        """The fields that move particles during step `step_index` (0 is the first step)."""
        if not self.time_dependent:
            if self._steady is None:
                self._steady = self.fields_at(0.0)
            return self._steady
        return self.fields_at((step_index + 0.5) * self.step_seconds)

    def initial_fields(self) -> tuple[np.ndarray, np.ndarray]:
        """The fields to hand the first reset: those of the first step."""
        fields = self.fields_of_step(0)
        self._applied = (0, fields)
        return fields

    def before_step(self, sim, step_index: int) -> None:
        """Brings the simulator's fields to those of step `step_index` (0-based), if they changed."""
        if not self.time_dependent:
            return
        if self._applied is not None and self._applied[0] == step_index:
            return
        v, u = self.fields_of_step(step_index)
        if replace_fields(sim, v, u):
            self._applied = (step_index, (v, u))
