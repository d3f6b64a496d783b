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
    # The binding copies every argument before the reset runs, so the simulator's own views can be
    # handed back as they are.
    sim.reset(_seed=-1, _source_points_pos=sim.source_points, _v=v, _u=u,
              _wind_speed=np.asarray(wind, dtype=np.float64), _contamination_position=particles)
    return True


@dataclass
class ForcingSchedule:
    """Currents and wind in m/s, turned into the module's per-cell fields of each step.

    The field of step k (from t0 + k * step to t0 + (k + 1) * step) is the forcing at the middle of
    the step, t0 + (k + 1/2) * step: the midpoint rule, exact for a forcing linear in time.

    `direction` -1 runs backwards in time: step k goes from t0 - k * step to t0 - (k + 1) * step,
    its field is the forcing at t0 - (k + 1/2) * step with every velocity reversed (a sign change,
    exact), and the records are walked from the latest to the earliest."""

    scaling: CellScaling
    currents: ConstantForcing | NetcdfForcing
    wind: ConstantForcing | NetcdfForcing
    windage: float
    start: np.datetime64 | None = None  # model time of the reset; None when nothing has a time axis
    direction: int = 1                  # 1 forward in time, -1 backwards
    stokes: ConstantForcing | NetcdfForcing | None = None  # Stokes drift of a wave file, added to the currents
    stokes_factor: float = 1.0
    _applied_step: int | None = field(default=None, init=False, repr=False)
    _steady: tuple | None = field(default=None, init=False, repr=False)
    _converted: dict = field(default_factory=dict, init=False, repr=False)
    _intervals: dict = field(default_factory=dict, init=False, repr=False)

    def __post_init__(self):
        if not (np.isfinite(self.windage) and self.windage >= 0):
            raise ForcingError(f"the windage must be a number of at least 0, got {self.windage}")
        if self.direction not in (1, -1):
            raise ValueError(f"direction must be 1 or -1, got {self.direction!r}")
        if not (np.isfinite(self.stokes_factor) and self.stokes_factor >= 0):
            raise ForcingError(f"the Stokes drift's factor must be a number of at least 0, got {self.stokes_factor}")
        timed = [f for f in self.forcings if f.time_dependent]
        if self.start is None and timed:
            # The latest first record: the first moment at which every file has data.
            self.start = max(f.first_time for f in timed)
        for forcing in timed:
            forcing.anchor(self.start)

    @property
    def forcings(self) -> tuple:
        """The forcing sources of the drift: currents, wind and, with a wave file, its Stokes drift."""
        return (self.currents, self.wind) + ((self.stokes,) if self.stokes is not None else ())

    @property
    def time_dependent(self) -> bool:
        return any(forcing.time_dependent for forcing in self.forcings)

    @property
    def step_seconds(self) -> float:
        return self.scaling.step_seconds

    def check_covers(self, steps: int) -> None:
        """Fails with a clear message when a file's records do not cover the whole run."""
        span = steps * self.step_seconds
        for forcing in self.forcings:
            if self.direction > 0:
                forcing.check_covers(0.0, span)
            else:
                forcing.check_covers(-span, 0.0)

    def fields_at(self, seconds: float) -> tuple[np.ndarray, np.ndarray]:
        """(v, u) in cells per step, the module's layout, for the forcing at `seconds` after t0.

        Each record is converted to cells per step once, and each pair of neighbouring records to
        a start and a slope (the conversion is linear, so this is the field of the interpolated
        forcing up to rounding): an update then costs five passes over the map's cells per field."""
        terms = []
        factors = [(self.currents, float(self.direction)), (self.wind, self.direction * self.windage)]
        if self.stokes is not None:
            factors.append((self.stokes, self.direction * self.stokes_factor))
        for forcing, factor in factors:
            if forcing.time_dependent:
                before, after, weight = forcing.bracket(seconds)
                self._forget_before(forcing, before)
                terms.append((*self._interval(forcing, before, after, factor), weight))
            else:
                terms.append((*self._convert(forcing, None, factor), None, None, 0.0))
        shape = (self.scaling.geo.y_size, self.scaling.geo.x_size)
        v, u, scratch = np.empty(shape), np.empty(shape), np.empty(shape)
        for k, (v0, u0, dv, du, weight) in enumerate(terms):
            for out, start, slope in ((v, v0, dv), (u, u0, du)):
                moving = slope is not None and weight != 0.0
                if k == 0:
                    if moving:
                        np.multiply(slope, weight, out=out)
                        out += start
                    else:
                        np.copyto(out, start)
                else:
                    out += start
                    if moving:
                        np.multiply(slope, weight, out=scratch)
                        out += scratch
        return v, u

    def prepare(self, steps: int) -> None:
        """Checks that the files cover a run of `steps` steps. Records are converted when the run
        reaches them, and only those around the current step are held: memory does not grow with
        the run's length."""
        self.check_covers(steps)

    def _interval(self, forcing, before: int, after: int, factor: float) -> tuple:
        """(v, u) of record `before` in cells per step and their change up to record `after`
        (None on the last record)."""
        key = (id(forcing), before)
        if key not in self._intervals:
            v0, u0 = self._convert(forcing, before, factor)
            dv = du = None
            if after != before:
                v1, u1 = self._convert(forcing, after, factor)
                dv, du = v1 - v0, u1 - u0
            self._intervals[key] = (v0, u0, dv, du)
        return self._intervals[key]

    def _forget_before(self, forcing, index: int) -> None:
        """A run walks forward: records and intervals before `index` are not needed again (after
        the record following `index` when it walks backwards)."""
        for cache in (self._intervals, self._converted):
            if self.direction > 0:
                stale = [k for k in cache if k[0] == id(forcing) and k[1] is not None and k[1] < index]
            else:
                stale = [k for k in cache if k[0] == id(forcing) and k[1] is not None and k[1] > index + 1]
            for key in stale:
                del cache[key]

    def _convert(self, forcing, index: int | None, factor: float) -> tuple[np.ndarray, np.ndarray]:
        key = (id(forcing), index)
        if key not in self._converted:
            east, north = forcing.record(index)
            if factor != 1.0:
                east, north = factor * east, factor * north
            self._converted[key] = self.scaling.fields(east, north)
        return self._converted[key]

    def fields_of_step(self, step_index: int) -> tuple[np.ndarray, np.ndarray]:
        """The fields that move particles during step `step_index` (0 is the first step)."""
        if not self.time_dependent:
            if self._steady is None:
                self._steady = self.fields_at(0.0)
            return self._steady
        return self.fields_at(self.direction * (step_index + 0.5) * self.step_seconds)

    def initial_fields(self) -> tuple[np.ndarray, np.ndarray]:
        """The fields to hand the first reset: those of the first step."""
        fields = self.fields_of_step(0)
        self._applied_step = 0
        return fields

    def before_step(self, sim, step_index: int) -> None:
        """Brings the simulator's fields to those of step `step_index` (0-based), if they changed."""
        if not self.time_dependent:
            return
        if self._applied_step == step_index:
            return
        v, u = self.fields_of_step(step_index)
        if replace_fields(sim, v, u):
            self._applied_step = step_index
