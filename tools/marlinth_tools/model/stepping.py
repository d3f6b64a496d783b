"""The stepping loop of a real-unit run: a simulator on the map with a margin of water around it,
and between steps one reset that hands it the next step's fields and its particles as the model
keeps them (released, stranded, outside).

The margin. The simulator drops a particle that leaves its map within a step, and the columns after
it shift. So the model's simulator works on the map with a band of water cells around it, wider
than a step can carry oil: no particle leaves the simulator's map, every column keeps its particle,
and the model takes out whatever ends a step in the band (status "outside", where it crossed).
Should a step still carry oil past the band, the survivors are matched to the columns before the
step (see identity.surviving_columns). The band's fields are 0; no particle starts a step there.

The simulator runs with dt = kw = kc = 1, no wind, no sources and no fuel: its current fields are
each step's displacement in cells (see geo.units), and the model releases the seeds' particles
itself (see releases), so a reset with every input given and the seed -1 draws nothing."""

from __future__ import annotations

import math
import threading
from dataclasses import dataclass, field
from typing import Callable, Iterable

import marlinth
import numpy as np

from ..frames import SparseFrames
from ..geo.field_updates import ForcingSchedule
from ..scenario.notices import capture_notices
from ..scenario.running import SIMULATOR_ERRORS
from ..scenario.stranding import StepState, land_prefix, stranded_columns
from .errors import ModelError
from .identity import AFLOAT, OUTSIDE, STRANDED, WEATHERED, AlignmentError, ParticleBook, surviving_columns
from .releases import ReleasePlan
from .spill_map import Map

# Without a cell cap: no particle is ever moved to a free cell because its cell is full.
NO_CAP = 2**31 - 1
MIN_MARGIN = 2
# The band is this many times the largest displacement of the first step's fields, so that a field
# up to this much stronger later in the run still keeps the oil within it.
MARGIN_HEADROOM = 4.0
MAX_MARGIN = 256
NO_SOURCES = np.empty((0, 0), dtype=np.int32)
NO_WIND = np.zeros(2)


@dataclass(frozen=True)
class StepSettings:
    steps: int
    step_seconds: float
    direction: int          # 1 forward, -1 backwards in time
    gamma: float            # jitter in cells (from the diffusivity)
    coast: str              # "strand" or "stay"
    capacity: int
    random_seed: int
    frame_steps: tuple[int, ...]
    trajectories: bool      # keep every particle's position at every frame


@dataclass
class RunRecord:
    """What the loop recorded; frame f is the state after step frame_steps[f] (0: the start)."""

    settings: StepSettings
    book: ParticleBook
    plan: ReleasePlan
    margin: int
    frame_steps: list[int] = field(default_factory=list)
    positions: np.ndarray | None = None     # 2 x N x F float32 longitude, latitude (NaN: not in the water)
    status: np.ndarray | None = None        # N x F int8
    # Per frame and cell: the particles afloat (int32), and with an amount the oil afloat (float32, the
    # seeds' unit); kept as the cells that hold particles (`stack()` gives frames x x_size x y_size).
    counts: SparseFrames | None = None
    amounts: SparseFrames | None = None
    frame_status_counts: list[dict] = field(default_factory=list)
    released: list[int] = field(default_factory=list)
    final_positions: np.ndarray = field(default_factory=lambda: np.zeros((2, 0)))  # afloat at the end
    final_ids: np.ndarray = field(default_factory=lambda: np.zeros(0, np.int64))
    emptied_at: int | None = None
    notices: dict = field(default_factory=dict)
    aligned_steps: int = 0  # steps whose survivors had to be matched (oil carried past the band)
    weathering: object = None  # the oil's fate (model.weathering.RunWeathering) of a run with an oil


def margin_for(v: np.ndarray, u: np.ndarray, gamma: float) -> int:
    """A band wider than a step carries oil: the largest displacement of the given fields, with
    headroom, plus the jitter's reach."""
    largest = 0.0
    for fieldvalues in (v, u):
        if fieldvalues.size:
            largest = max(largest, float(np.max(np.abs(fieldvalues))))
    reach = MARGIN_HEADROOM * largest + 2.0 * abs(gamma) + 1.0
    if not math.isfinite(reach):
        raise ModelError("the forcing moves the oil by a displacement that is not finite")
    return int(min(MAX_MARGIN, max(MIN_MARGIN, math.ceil(reach))))


class FieldFeed:
    """The padded fields of every step from one forcing schedule, computed once and handed to any
    number of steppers (the members of an ensemble step in lockstep on one feed)."""

    def __init__(self, area: Map, schedule: ForcingSchedule, gamma: float):
        self.area, self.schedule = area, schedule
        self.x_size, self.y_size = area.grid.shape
        v, u = schedule.fields_of_step(0)
        self.margin = margin_for(v, u, gamma)
        self.time_dependent = schedule.time_dependent
        self._fields = self._padded(v, u)
        self._kept = {0: self._fields}  # by step: the fields in use and, prepared ahead, the next
        # The padded map and its land table, made once for every stepper of the feed (an ensemble's
        # members build their simulators on threads; nothing changes them).
        self.grid = np.pad(area.grid, self.margin, mode="constant", constant_values=1)
        self._land_table = None
        self._states: dict[tuple[float, int], bytes] = {}
        self._lock = threading.Lock()

    def land_table(self) -> np.ndarray:
        """The padded map's summed-area table of land cells (stranding), made at the first call."""
        with self._lock:
            if self._land_table is None:
                self._land_table = land_prefix(self.grid)
            return self._land_table

    def simulator_state(self, gamma: float, capacity: int) -> bytes:
        """The saved state of a simulator built on the padded map (seed 0), built once. A simulator
        read back from it is built without the interpreter lock, where a construction holds it all
        through (10 ms on a million cells): an ensemble's members on threads are built side by side."""
        with self._lock:
            state = self._states.get((gamma, capacity))
            if state is None:
                try:
                    state = marlinth.marlinth(self.grid, 1.0, 1.0, 1.0, gamma, 0.0, 0, capacity, 0, 0,
                                              False).__getstate__()
                except SIMULATOR_ERRORS as error:
                    raise ModelError(f"map {self.area.name!r} rejected: {error}") from None
                self._states[(gamma, capacity)] = state
            return state

    def _padded(self, v: np.ndarray, u: np.ndarray) -> tuple[np.ndarray, np.ndarray]:
        m = self.margin
        shape = (self.y_size + 2 * m, self.x_size + 2 * m)
        # Column-major, as the simulator holds its matrices: a reset then copies each field whole
        # instead of element by element (ten times quicker on a large map).
        padded_v, padded_u = np.zeros(shape, order="F"), np.zeros(shape, order="F")
        padded_v[m:m + self.y_size, m:m + self.x_size] = v
        padded_u[m:m + self.y_size, m:m + self.x_size] = u
        return padded_v, padded_u

    def fields(self, step_index: int) -> tuple[np.ndarray, np.ndarray]:
        """(v, u) on the padded map for step `step_index` (0 is the first step). Steps read from
        several threads at once must have been made first (see `prepare`): reading makes nothing
        then, and changes nothing."""
        if not self.time_dependent:
            return self._fields
        kept = self._kept.get(step_index)
        if kept is None:
            kept = self.prepare(step_index)
            self.forget_before(step_index)
        return kept

    def prepare(self, step_index: int) -> tuple[np.ndarray, np.ndarray]:
        """Makes the fields of `step_index` ahead of their use (one thread at a time)."""
        kept = self._kept.get(step_index)
        if kept is None and self.time_dependent:
            kept = self._padded(*self.schedule.fields_of_step(step_index))
            self._kept[step_index] = kept
        return kept if kept is not None else self._fields

    def forget_before(self, step_index: int) -> None:
        for step in [step for step in self._kept if step < step_index]:
            del self._kept[step]


class Stepper:
    """Runs one real-unit run on `area` with the releases `plan`, taking each step's fields from
    `feed`: `begin`, then `advance` once per step (`run` does both), then `finish`."""

    def __init__(self, area: Map, feed: FieldFeed, plan: ReleasePlan, settings: StepSettings,
                 on_frame: Callable[[int], None] | None = None,
                 on_step: Callable[[int, "Stepper"], None] | None = None, weathering=None,
                 shared_build: bool = False):
        self.area, self.feed, self.plan, self.settings = area, feed, plan, settings
        # Built from the feed's saved simulator and seeded by the first reset (a reset with seed s
        # leaves the engine as a construction with seed s does, and construction draws nothing).
        self.shared_build = shared_build and settings.random_seed != -1
        self.weathering = weathering  # the oil's fate, stepped beside the drift (None: no oil)
        self.x_size, self.y_size = area.grid.shape
        self.margin = feed.margin
        self.on_frame = on_frame  # called with the step of every output time, as the run reaches it
        self.on_step = on_step    # called after every step with the stepper (see counts_view, entered)
        self.entered = np.zeros((2, 0))  # map cells of the particles that entered at the end of the last step

    # Set-up -------------------------------------------------------------------------------------
    def _build(self):
        settings = self.settings
        grid = self.feed.grid
        self.grid = grid
        self.land_table = self.feed.land_table() if settings.coast == "strand" else None
        if self.shared_build:
            sim = marlinth.marlinth.__new__(marlinth.marlinth)
            sim.__setstate__(self.feed.simulator_state(settings.gamma, settings.capacity))
            return sim
        try:
            return marlinth.marlinth(grid, 1.0, 1.0, 1.0, settings.gamma, 0.0, 0, settings.capacity, 0,
                                     settings.random_seed, False)
        except SIMULATOR_ERRORS as error:
            raise ModelError(f"map {self.area.name!r} rejected: {error}") from None

    def _reset(self, sim, positions: np.ndarray, seed: int = -1) -> None:
        try:
            sim.reset(_seed=seed, _source_points_pos=NO_SOURCES, _v=self.v, _u=self.u, _wind_speed=NO_WIND,
                      _contamination_position=positions if positions.shape[1] else np.empty((0, 0)))
        except SIMULATOR_ERRORS as error:
            raise ModelError(f"the simulator rejected the run's state: {error}") from None

    # The run --------------------------------------------------------------------------------------
    def run(self, progress: Callable[[Iterable[int]], Iterable[int]] = iter) -> RunRecord:
        with capture_notices() as notices:
            try:
                self.begin()
                for step in progress(range(1, self.settings.steps + 1)):
                    self.advance(step)
                record = self.finish()
            finally:
                notices.take()
        record.notices = dict(notices.totals)
        return record

    def begin(self) -> None:
        settings, plan = self.settings, self.plan
        self.v, self.u = self.feed.fields(0)
        self.sim = self._build()
        book = ParticleBook(plan.count)
        shape = self.area.grid.shape
        record = RunRecord(settings=settings, book=book, plan=plan, margin=self.margin, weathering=self.weathering,
                           counts=SparseFrames(shape, np.int32), amounts=SparseFrames(shape, np.float32))
        frames = list(settings.frame_steps)
        self.wanted = {step: k for k, step in enumerate(frames)}
        if settings.trajectories:
            record.positions = np.full((2, plan.count, len(frames)), np.nan, dtype=np.float32)
            record.status = np.full((plan.count, len(frames)), -1, dtype=np.int8)
        self.record = record
        first = plan.entering(0)
        book.enter(np.arange(first.start, first.stop), 0)
        if self.weathering is not None:
            self.weathering.enter(np.arange(first.start, first.stop))
        self.positions = plan.positions[:, first] + self.margin
        self._reset(self.sim, self.positions, settings.random_seed if self.shared_build else -1)
        self._frame(record, 0, self.positions, self.wanted)
        self.last_entry = plan.last_entry()
        self.needs_reset = False

    def advance(self, step: int) -> None:
        """Step `step` (1-based): the step itself, then what ended, then what enters."""
        record, book, plan, m = self.record, self.record.book, self.plan, self.margin
        positions = self.positions
        if not book.columns.size and step > self.last_entry:
            if record.emptied_at is None:
                record.emptied_at = step - 1
            self._after(step, positions)
            return
        fields = self.feed.fields(step - 1)
        if fields[0] is not self.v:
            self.v, self.u = fields
            self.needs_reset = True
        if self.needs_reset:
            self._reset(self.sim, positions)
            self.needs_reset = False
        before = positions
        try:
            self.sim.step()
        except SIMULATOR_ERRORS as error:
            raise ModelError(f"step {step} failed: {error}") from None
        after = np.array(self.sim.contamination_position)
        if after.shape[1] != before.shape[1]:
            before = self._align(record, before, after, step)
        weathered = False
        if self.weathering is not None:
            before, after, weathered = self._weather(record, before, after, step)
        positions, ended = self._end_particles(record, before, after, step)
        ended = ended or weathered
        if self.weathering is not None:
            for status in (STRANDED, OUTSIDE):
                self.weathering.end(np.flatnonzero((book.end_step == step) & (book.status == status)), status)
        entering = plan.entering(step)
        self.entered = plan.positions[:, entering]
        if entering.stop > entering.start:
            book.enter(np.arange(entering.start, entering.stop), step)
            if self.weathering is not None:
                self.weathering.enter(np.arange(entering.start, entering.stop))
            positions = np.hstack([positions, plan.positions[:, entering] + m])
        if ended or entering.stop > entering.start:
            self.needs_reset = True  # the next step starts from a reset with the particles as they are now
        self._after(step, positions)

    def _after(self, step: int, positions: np.ndarray) -> None:
        self.positions = positions
        if self.on_step is not None:
            self.on_step(step, self)
        self._frame(self.record, step, positions, self.wanted)

    def counts_view(self) -> np.ndarray:
        """The simulator's own particle counts on the map's cells (a view, x_size x y_size) after the
        last step: the particles afloat, and those the step stranded, in the cells they reached; not
        those that entered at its end (see `entered`), nor any before the first step."""
        m = self.margin
        return np.asarray(self.sim.density)[m:m + self.x_size, m:m + self.y_size]

    def finish(self) -> RunRecord:
        record = self.record
        record.final_positions = self.positions - self.margin
        record.final_ids = record.book.columns.copy()
        self.sim = None
        return record


    def _align(self, record: RunRecord, before: np.ndarray, after: np.ndarray, step: int) -> np.ndarray:
        """The step carried oil past the band and the simulator dropped it: the columns before the
        step that survived, matched by the moves each can have made; the others end outside."""
        gamma = abs(self.settings.gamma)
        ix, iy = before[0].astype(np.int64), before[1].astype(np.int64)
        centre_x, centre_y = before[0] + self.v[iy, ix], before[1] + self.u[iy, ix]
        reach = 2.0 * gamma + 1e-9 * (1.0 + np.abs(centre_x) + np.abs(centre_y))
        rows, cols = self.grid.shape
        could_leave = ((centre_x - reach < 0) | (centre_x + reach >= rows)
                       | (centre_y - reach < 0) | (centre_y + reach >= cols))

        def consistent(j, i):
            stayed = (after[0, i] == before[0, j]) & (after[1, i] == before[1, j])
            near = (np.abs(after[0, i] - centre_x[j]) <= reach[j]) & (np.abs(after[1, i] - centre_y[j]) <= reach[j])
            return stayed | near

        try:
            keep = surviving_columns(could_leave, after.shape[1], consistent)
        except AlignmentError as error:
            raise ModelError(f"step {step} carried oil far past the map's edge and the particles cannot be told "
                             f"apart ({error}): use shorter steps") from None
        gone = ~keep
        proposed = np.vstack([centre_x, centre_y])
        record.book.end(gone, OUTSIDE, step, proposed - self.margin)
        record.aligned_steps += 1
        return before[:, keep]

    def _weather(self, record: RunRecord, before: np.ndarray, after: np.ndarray, step: int):
        """Weathers the oil afloat over the step (from where each particle started it); the particles
        whose oil is all gone end weathered, where the step took them."""
        book, m = record.book, self.margin
        gone_ids = self.weathering.weather(step, book.columns, before - m)
        if not gone_ids.size:
            return before, after, False
        gone = np.isin(book.columns, gone_ids)
        book.end(gone, WEATHERED, step, after - m)
        return before[:, ~gone], after[:, ~gone], True

    def _end_particles(self, record: RunRecord, before: np.ndarray, after: np.ndarray,
                       step: int) -> tuple[np.ndarray, bool]:
        """Takes out what ended the step in the band (outside) or stopped at the coast (stranded)."""
        book, m = record.book, self.margin
        ended = False
        if not after.shape[1]:
            return after, False
        # On the band: whole cells from m, so comparing the coordinates is comparing their cells.
        low_x, high_x, low_y, high_y = m, m + self.x_size, m, m + self.y_size
        outside = (after[0] < low_x) | (after[0] >= high_x) | (after[1] < low_y) | (after[1] >= high_y)
        stranded = np.zeros_like(outside)
        if self.settings.coast == "strand":
            # Only a particle that kept its exact position can have been stopped by land: the land
            # test runs on those alone (the columns are one to one here).
            stayed = np.flatnonzero((after[0] == before[0]) & (after[1] == before[1]) & ~outside)
            if stayed.size:
                state = StepState(positions=before[:, stayed], grid=self.grid, v=self.v, u=self.u, wind=NO_WIND,
                                  kw=1.0, kc=1.0, dt=1.0, gamma=self.settings.gamma, land_table=self.land_table)
                stranded[stayed] = stranded_columns(state, after[:, stayed], 0)
        if outside.any() or stranded.any():
            gone = outside | stranded
            status_of = np.where(outside, OUTSIDE, STRANDED)[gone]
            ids = book.columns[gone]
            book.status[ids] = status_of
            book.end_step[ids] = step
            book.end_position[:, ids] = after[:, gone] - m
            book.columns = book.columns[~gone]
            after = after[:, ~gone]
            ended = True
        return after, ended

    def _frame(self, record: RunRecord, step: int, positions: np.ndarray, wanted: dict) -> None:
        k = wanted.get(step)
        if k is None:
            return
        book, m = record.book, self.margin
        record.frame_steps.append(step)
        record.released.append(int((book.entry_step >= 0).sum()))
        if self.on_frame is not None:
            self.on_frame(step)
        cells = positions - m
        flat = np.trunc(cells[0]).astype(np.int64) * self.y_size + np.trunc(cells[1]).astype(np.int64)
        # Per cell that holds particles: each cell's particles are summed in their order, as a
        # bincount over the whole map sums them.
        occupied, particle_cell = np.unique(flat, return_inverse=True)
        record.counts.append(occupied, np.bincount(particle_cell, minlength=occupied.size).astype(np.int32))
        if self.weathering is not None:
            self.weathering.record_frame()
        if self.plan.amount is not None:
            # What each particle afloat holds: its share of its seed, or with an oil what is left of it.
            weights = (self.plan.amount[book.columns] if self.weathering is None
                       else self.weathering.amounts(book.columns))
            record.amounts.append(occupied, np.bincount(particle_cell, weights=weights, minlength=occupied.size)
                                  .astype(np.float32))
        record.frame_status_counts.append(book.counts())
        if record.positions is None:
            return
        previous = record.frame_steps[-2] if len(record.frame_steps) > 1 else -1
        record.status[:, k] = book.status
        geo = self.area.geo
        record.positions[:, book.columns, k] = geo.lonlat_of_positions(cells)
        just_ended = (book.end_step > previous) & (book.end_step <= step)
        if just_ended.any():
            record.positions[:, just_ended, k] = geo.lonlat_of_positions(book.end_position[:, just_ended])


def afloat_count(record: RunRecord) -> int:
    return int((record.book.status == AFLOAT).sum())
