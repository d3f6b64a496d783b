"""Ensemble members in real units: runs of one `SpillModel`, each with its own random seed (its
spread, and where its spread seeds' particles start) and, with a wind spread, its own wind.

A block of members runs in lockstep on one forcing schedule: the block opens the forcing once,
each step's fields are computed once and handed to every member of the block, and records are read
as the block reaches them and dropped once it has passed them (see geo.forcing), so the memory does
not grow with the number of steps. Blocks run side by side on threads or Dask workers, each with a
schedule of its own. Member i's seed and wind come from (base seed, i) alone (see seeds), so the
results have the same bits whatever the blocks and wherever they run.

What a member contributes: for every cell the first step at which oil was afloat in it (step 0 is
the start), the particles afloat per km² at the end, and its counts (released, afloat, stranded,
left the map)."""

from __future__ import annotations

from dataclasses import dataclass, field
from typing import Callable, Iterator

import numpy as np

from ..model import ModelError, SpillModel
from ..model.identity import AFLOAT, OUTSIDE, STRANDED
from ..scenario.notices import capture_notices
from .partials import NO_BUDGET, MemberOutcome, Partial, RunningSum
from .seeds import member_draws
from .setup import SEED_WORD_LIMIT, EnsembleError, _whole_number


@dataclass(frozen=True, eq=False)
class ModelEnsembleSetup:
    """All a worker needs to run any member: the model (its map, forcing and seeds) and the run's
    settings (those of SpillModel.run but the seed). `wind_spread` (m/s) spreads a uniform wind
    (add_wind(ms=...)) over a disc around it, member by member."""

    model: SpillModel
    members: int
    run_options: dict = field(default_factory=dict)
    base_seed: int = 0
    wind_spread: float = 0.0

    def check(self) -> None:
        _whole_number("members", self.members, 1, SEED_WORD_LIMIT)
        _whole_number("base seed", self.base_seed, 0, SEED_WORD_LIMIT - 1)
        spread = float(self.wind_spread)
        if not np.isfinite(spread) or spread < 0:
            raise ValueError(f"the wind spread must be a finite number of at least 0, got {self.wind_spread}")
        if spread > 0 and self.model.wind.ms is None:
            raise ValueError("a wind spread spreads a uniform wind (ms=...), not the wind of a file")
        if "seed" in self.run_options:
            raise ValueError("every member has its own seed: give the ensemble a base seed instead")

    def blocks(self, size: int) -> Iterator[range]:
        _whole_number("block size", size, 1, 2**30)
        if size & (size - 1):
            raise ValueError(f"the block size must be a power of two, got {size}")
        return (range(start, min(start + size, self.members)) for start in range(0, self.members, size))

    def portable(self) -> "ModelEnsembleSetup":
        """The setup as it travels to Dask workers: the map travels as its arrays; forcing files are
        read by their path or URL, which the workers must reach."""
        return self

    @property
    def options(self) -> dict:
        """The run's settings for each member: the densities only (no trajectories), output at the
        start and the end."""
        return dict(self.run_options, trajectories=False, frames=2, output_minutes=None)


class _Arrival:
    """First-arrival bookkeeping of one member: `clean` is 1 while a cell has held no oil afloat,
    `looks` counts the looks before the first oil (steps + 1 where none came). A look reads the
    simulator's own counts (1 >> count keeps `clean` 1 only while the count is 0) and marks the
    cells of the particles that entered at the step's end: two plain passes over the cells and no
    array made per step, with the interpreter lock let go inside NumPy."""

    def __init__(self, shape: tuple[int, int]):
        self.shape = shape
        self.clean = np.ones(shape, dtype=np.int32, order="F")
        self.looks = np.zeros(shape, dtype=np.int32, order="F")

    def _mark(self, cells: np.ndarray) -> None:
        if cells.shape[1]:
            self.clean[np.trunc(cells[0]).astype(np.int64), np.trunc(cells[1]).astype(np.int64)] = 0

    def first(self, cells: np.ndarray) -> None:
        """The look at the start: the particles that entered then."""
        self._mark(cells)
        np.add(self.looks, self.clean, out=self.looks)

    def look(self, _step: int, stepper) -> None:
        if stepper.sim is not None:
            np.right_shift(self.clean, stepper.counts_view(), out=self.clean)
        self._mark(stepper.entered)
        np.add(self.looks, self.clean, out=self.looks)


def _member_model(setup: ModelEnsembleSetup, wind: np.ndarray | None) -> SpillModel:
    """The model, or a copy of it with the member's own uniform wind."""
    if wind is None:
        return setup.model
    model = SpillModel(setup.model.map)
    model.currents, model.seeds = setup.model.currents, list(setup.model.seeds)
    model.water = setup.model.water
    model.waves, model.stokes_factor = setup.model.waves, setup.model.stokes_factor
    model.add_wind(ms=(float(wind[0]), float(wind[1])), windage=setup.model.windage)
    return model


def run_model_block(setup: ModelEnsembleSetup, members: range,
                    on_member: Callable[[], None] | None = None, pool=None, threads: int = 1) -> Partial:
    """The members of one block, stepped in lockstep, added in index order. With `pool` (a thread
    pool of `threads` threads) each step of the members is shared out among the threads: the step's
    fields made once, here, then every thread steps its share of the members (the simulator lets go
    of the interpreter lock while it steps)."""
    with capture_notices():
        try:
            return _run_block(setup, members, on_member, pool, threads)
        except ModelError as error:
            raise EnsembleError(str(error)) from None


def _advance(steppers, step: int) -> None:
    for stepper in steppers:
        stepper.advance(step)


def _run_block(setup: ModelEnsembleSetup, members: range, on_member, pool, threads: int) -> Partial:
    from ..model.preparing import prepare_common
    from ..model.stepping import FieldFeed, Stepper

    centre = None if setup.model.wind.ms is None or not setup.wind_spread else np.asarray(setup.model.wind.ms)
    draws = [member_draws(setup.base_seed, index, centre, setup.wind_spread) for index in members]
    # One schedule for the block; with a wind spread every member's wind is its own (uniform winds:
    # its schedule's fields are made once).
    groups: dict[int, list[int]] = {}
    for position, (_, wind) in enumerate(draws):
        groups.setdefault(0 if wind is None else position, []).append(position)
    opened, feeds, members_run = [], [], []
    try:
        for positions in groups.values():
            model = _member_model(setup, draws[positions[0]][1])
            common = prepare_common(model, **setup.options)
            opened.append(common)
            feed = FieldFeed(model.map, common.schedule, common.settings.gamma)
            feeds.append(feed)
            members_run += [(position, model, common, feed) for position in positions]

        def start(run):
            position, model, common, feed = run
            seed = draws[position][0]
            arrival = _Arrival(model.map.shape)
            plan = common.plan(seed)
            weathering = None
            if common.oil is not None:  # each member weathers its own oil
                from ..model.weathering import RunWeathering

                weathering = RunWeathering(common.oil, plan, list(model.seeds), common.schedule.wind,
                                           common.settings.step_seconds, model.map.shape, waves=common.schedule.stokes,
                                           currents=common.schedule.currents)
            stepper = Stepper(model.map, feed, plan, common.settings_for(seed), on_step=arrival.look,
                              weathering=weathering, shared_build=True)
            stepper.begin()
            arrival.first(stepper.positions - stepper.margin)
            return position, stepper, arrival, model, common

        # Placing each member's particles is a good part of a member's work: on the threads too.
        members_run = list(pool.map(start, members_run) if pool is not None else map(start, members_run))
        steps = opened[0].settings.steps
        steppers = [run[1] for run in members_run]
        shares = [steppers[k::threads] for k in range(min(threads, len(steppers)))] if pool is not None else None
        for step in range(1, steps + 1):
            for feed in feeds:
                feed.prepare(step - 1)  # made here, before any thread asks for them
                feed.forget_before(step - 1)
            if shares is None:
                _advance(steppers, step)
                continue
            running = [pool.submit(_advance, share, step) for share in shares]
            if step < steps:
                for feed in feeds:  # the next step's fields, while the threads step this one
                    feed.prepare(step)
            for done in running:
                done.result()
        area_km2 = setup.model.map.geo.cell_area_km2()  # every member's map is the model's

        def end(run):
            position, stepper, arrival, model, common = run
            seed, wind = draws[position]
            return _outcome(stepper.finish(), arrival, area_km2, seed, wind, model, common.schedule)

        # Each outcome passes over the map's cells a few times: on the threads too.
        outcomes: list[MemberOutcome | None] = [None] * len(members)
        for run, outcome in zip(members_run, pool.map(end, members_run) if pool is not None else map(end, members_run)):
            outcomes[run[0]] = outcome
    finally:
        for common in opened:
            common.close()
    block_sum = RunningSum(start=members.start)
    for index, outcome in zip(members, outcomes):
        partial = Partial.of_member(index, outcome)
        if on_member is not None:
            on_member()
        if len(members) == 1:
            return partial
        block_sum.add(partial)
    return block_sum.total()


def _final_counts(record, shape: tuple[int, int]) -> np.ndarray:
    cells = record.final_positions
    flat = np.trunc(cells[0]).astype(np.int64) * shape[1] + np.trunc(cells[1]).astype(np.int64)
    return np.bincount(flat, minlength=shape[0] * shape[1]).reshape(shape)


def _outcome(record, arrival: _Arrival, area_km2: np.ndarray, seed: int, wind, model: SpillModel,
             schedule) -> MemberOutcome:
    book = record.book
    released = int((book.entry_step >= 0).sum())
    wind_ms = np.full(2, np.nan) if model.wind.ms is None else np.asarray(model.wind.ms, dtype=np.float64)
    planned = sum(int(s.number) for s in model.seeds)
    numbers = dict(seed=seed, wind=wind_ms, initial=int((book.entry_step == 0).sum()),
                   afloat=int((book.status == AFLOAT).sum()), released=released,
                   left=int((book.status == OUTSIDE).sum()), fuel_left=planned - released, off_map=0,
                   counts_known=True, stranded=int((book.status == STRANDED).sum()),
                   currents_filled=int(getattr(schedule.currents, "filled_cells", -1)),
                   wind_filled=int(getattr(schedule.wind, "filled_cells", -1)), **NO_BUDGET)
    if record.weathering is not None:
        budget = record.weathering.fate.budget()
        numbers.update(mass_released=budget.released, mass_afloat=budget.afloat, mass_evaporated=budget.evaporated,
                       mass_dispersed=budget.dispersed, mass_stranded=budget.stranded, mass_outside=budget.outside)
    return MemberOutcome(clean=np.ascontiguousarray(arrival.clean), looks=np.ascontiguousarray(arrival.looks),
                         final_density=_final_counts(record, model.map.shape) / area_km2,
                         numbers=numbers)
