"""Turning a model and a run's settings into a prepared run: the steps and output times, the
start time, the forcing schedule (opened, checked to cover the run), the jitter and the releases.
Every setting that cannot be used ends here in a ModelError, before anything runs."""

from __future__ import annotations

import math
from dataclasses import dataclass, replace

import numpy as np

from ..geo.diffusion import anisotropy_warning, gamma_for_diffusivity
from ..geo.field_updates import ForcingSchedule
from ..geo.forcing import ForcingError
from ..geo.units import CellScaling
from ..scenario.running import frame_steps_for
from .errors import ModelError
from .releases import plan_releases
from .spill_model import (
    COASTS,
    DEFAULT_DIFFUSIVITY,
    DEFAULT_OUTPUT_MINUTES,
    NOMINAL_START,
    NO_CAP,
    PreparedRun,
    SpillModel,
    _number,
    draw_run_seed,
    to_time,
    warn,
)
from .stepping import StepSettings
from .weathering import oil_setup

MAX_STEPS = 10**7
# A length within this share of a step of a whole number of steps is that number.
WHOLE_TOLERANCE = 1e-9


def step_length(step_minutes, step_hours) -> float:
    if (step_minutes is None) == (step_hours is None):
        raise ModelError("give the time step either as step_minutes or as step_hours")
    if step_minutes is not None:
        seconds = _number(step_minutes, "step_minutes", above=0.0) * 60.0
    else:
        seconds = _number(step_hours, "step_hours", above=0.0) * 3600.0
    if not math.isfinite(seconds):
        raise ModelError("the time step must be finite in seconds")
    return seconds


def step_count(hours, steps, step_seconds: float) -> int:
    if (hours is None) == (steps is None):
        raise ModelError("give the run's length either as hours or as steps")
    if steps is not None:
        if isinstance(steps, bool) or not isinstance(steps, (int, np.integer)) or not 1 <= steps <= MAX_STEPS:
            raise ModelError(f"steps must be a whole number from 1 to {MAX_STEPS}, got {steps!r}")
        return int(steps)
    length = _number(hours, "hours", above=0.0) * 3600.0
    count = length / step_seconds
    whole = round(count)
    if whole < 1 or abs(count - whole) > WHOLE_TOLERANCE * max(1.0, count):
        raise ModelError(f"{hours:g} hours are not a whole number of {step_seconds / 60:g}-minute steps")
    if whole > MAX_STEPS:
        raise ModelError(f"{hours:g} hours are {whole} steps, more than the {MAX_STEPS} a run may have")
    return int(whole)


def output_steps(steps: int, step_seconds: float, frames, output_minutes) -> tuple[int, ...]:
    """The steps after which the output is taken: 0 and the last always among them."""
    if frames is not None and output_minutes is not None:
        raise ModelError("give the output times either as frames or as output_minutes")
    if frames is not None:
        if isinstance(frames, bool) or not isinstance(frames, (int, np.integer)) or frames < 2:
            raise ModelError(f"frames must be a whole number of at least 2, got {frames!r}")
        return tuple(frame_steps_for(steps, int(frames)))
    if output_minutes is None:
        every = max(1, int(round(DEFAULT_OUTPUT_MINUTES * 60.0 / step_seconds)))
    else:
        minutes = _number(output_minutes, "output_minutes", above=0.0)
        ratio = minutes * 60.0 / step_seconds
        every = round(ratio)
        if every < 1 or abs(ratio - every) > WHOLE_TOLERANCE * max(1.0, ratio):
            raise ModelError(f"output every {minutes:g} minutes is not a whole number of "
                             f"{step_seconds / 60:g}-minute steps")
    return tuple(sorted(set(range(0, steps + 1, every)) | {steps}))


def start_offset(start) -> np.timedelta64 | None:
    """A start given as an offset from the first common forcing record ("+6h", a timedelta64), else None."""
    from ..geo.forcing_time import TimeOffsetError, is_offset, parse_offset

    if isinstance(start, np.timedelta64):
        return start.astype("timedelta64[s]")
    if isinstance(start, str) and is_offset(start):
        try:
            return parse_offset(start)
        except TimeOffsetError as error:
            raise ModelError(f"the run's start: {error}") from None
    return None


def run_start(model: SpillModel, start, direction: int, *forcings) -> tuple[np.datetime64, list[str]]:
    """The model time of the start, and how it was chosen (for the summary).

    A forcing file whose time axis has no date (time since its model's start) is placed with that
    start at the nominal date, and the run then starts at its first record, or the offset after it."""
    offset = start_offset(start)
    given = None if offset is not None else to_time(start, "the run's start")
    timed = [f for f in forcings if f.time_dependent]
    dateless = [f for f in timed if getattr(f, "dateless", False)]
    notes = []
    if dateless:
        if len(dateless) != len(timed):
            raise ModelError("one forcing file has dates and another only a time since its model's start; give "
                             "both files dates")
        if given is not None:
            raise ModelError(f"the forcing's time axis has no date, so the run cannot start at "
                             f"{np.datetime_as_string(given, unit='s')}; give the start as an offset from its first "
                             "record, such as +6h")
        for forcing in dateless:
            forcing.date_records(NOMINAL_START)
        notes.append("the forcing's time axis has no date: its model's start is placed at a nominal "
                     f"{np.datetime_as_string(NOMINAL_START, unit='s')}")
    if given is not None:
        return given, notes
    if offset is not None:
        if not timed:
            raise ModelError("a start given as an offset (such as +6h) counts from the first forcing record, and no "
                             "forcing file has a time axis")
        first = max(f.first_time for f in timed)
        return (first + offset).astype("datetime64[s]"), notes + [
            f"the run starts {_offset_text(offset)} after the first time every forcing file has a record"]
    starts = [seed.start for seed in model.seeds if seed.start is not None]
    if starts:
        chosen = min(starts) if direction > 0 else max(starts)
        return chosen, notes
    if timed:
        if direction > 0:
            return max(f.first_time for f in timed), notes + ["the run starts at the first time every forcing file "
                                                              "has a record"]
        return min(_last_time(f) for f in timed), notes + ["the run starts at the last time every forcing file has "
                                                           "a record"]
    return NOMINAL_START, ["no start time given (no seed, forcing or run start has one): times count from a nominal "
                           f"{np.datetime_as_string(NOMINAL_START, unit='s')}"]


def _offset_text(offset: np.timedelta64) -> str:
    seconds = int(offset / np.timedelta64(1, "s"))
    for unit, size in (("d", 86400), ("h", 3600), ("min", 60)):
        if seconds % size == 0:
            return f"{seconds // size}{unit}"
    return f"{seconds}s"


def _last_time(forcing) -> np.datetime64:
    return forcing.last_time


@dataclass
class CommonRun:
    """What every run of one set of settings shares, whatever its random seed: the steps, the
    start, the forcing schedule (opened, covering the run) and the settings but the seed."""

    model: SpillModel
    schedule: ForcingSchedule
    start: np.datetime64
    settings: StepSettings          # random_seed -1: each run sets its own
    attributes: dict
    notes: list[str]
    oil: object = None  # the oil and the water (weathering.OilSetup) of a run with an oil

    def plan(self, run_seed: int):
        """The releases of a run with this seed (where the spread seeds' particles start)."""
        settings = self.settings
        return plan_releases(self.model.seeds, self.model.map, run_seed, self.start, settings.step_seconds,
                             settings.steps, settings.direction)

    def settings_for(self, run_seed: int) -> StepSettings:
        return replace(self.settings, random_seed=run_seed)

    def close(self) -> None:
        for forcing in self.schedule.forcings:
            _close(forcing)


def prepare_common(model: SpillModel, *, hours=None, steps=None, step_minutes=None, step_hours=None, start=None,
                   backwards=False, diffusivity=DEFAULT_DIFFUSIVITY, coast=None, frames=None, output_minutes=None,
                   trajectories=True, capacity=None) -> CommonRun:
    if not model.seeds:
        raise ModelError("nothing to run: seed some oil first (model.seed(...))")
    area = model.map
    geo = area.geo
    direction = -1 if backwards else 1
    step_seconds = step_length(step_minutes, step_hours)
    count = step_count(hours, steps, step_seconds)
    coast = (COASTS[0] if not backwards else "stay") if coast is None else coast
    if coast not in COASTS:
        raise ModelError(f"coast must be one of {', '.join(COASTS)}, got {coast!r}")
    if backwards and coast == "strand":
        raise ModelError("a backwards run does not strand oil (the coast only blocks its moves): leave coast out")
    diffusivity = _number(diffusivity, "the diffusivity", low=0.0)
    warnings_due: list[str] = []  # given once every setting has been checked
    if capacity is None:
        cap = NO_CAP
    else:
        if isinstance(capacity, bool) or not isinstance(capacity, (int, np.integer)) or not 1 <= capacity <= NO_CAP:
            raise ModelError(f"capacity must be a whole number from 1 to {NO_CAP}, got {capacity!r}")
        cap = int(capacity)
        if cap < NO_CAP:
            warnings_due.append(f"capacity {cap} caps the particles per cell: particles headed for a full cell are "
                                "moved to a free cell nearby, which moves the oil (leave it out for no cap)")
    frame_steps = output_steps(count, step_seconds, frames, output_minutes)
    # The temperature may come from the currents file: checked once it is open.
    oil = oil_setup(model.seeds, model.water, backwards, temperature_in_file=model.currents.ms is None)

    opened = []
    try:
        for source in (model.currents, model.wind, model.waves):
            opened.append(None if source is None else source.open(area))
    except BaseException:
        for forcing in opened:
            _close(forcing)
        raise
    currents, wind, waves = opened
    try:
        if oil is not None and oil.environment.water_temperature_c is None \
                and not getattr(currents, "has_scalar_field", lambda _: False)("temperature"):
            from .weathering import TEMPERATURE_NEEDED

            raise ModelError(TEMPERATURE_NEEDED)
        start_time, notes = run_start(model, start, direction, *(f for f in opened if f is not None))
        for forcing in opened:
            notes += [f"{forcing.kind} {line}" for line in getattr(forcing, "notes", ())]
        try:
            schedule = ForcingSchedule(CellScaling(geo, step_seconds), currents, wind, model.windage,
                                       start=start_time, direction=direction, stokes=waves,
                                       stokes_factor=model.stokes_factor)
            schedule.prepare(count)
            # The first step's fields now, so that a forcing that cannot drive the run (a velocity
            # whose displacement overflows) is refused before anything runs.
            schedule.fields_of_step(0)
        except ForcingError as error:
            raise ModelError(str(error)) from None
        gamma = gamma_for_diffusivity(diffusivity, step_seconds, geo)
        if diffusivity > 0:
            message = anisotropy_warning(geo)
            if message:
                warnings_due.append(message)
    except BaseException:
        for forcing in opened:
            _close(forcing)
        raise
    settings = StepSettings(steps=count, step_seconds=step_seconds, direction=direction, gamma=gamma, coast=coast,
                            capacity=cap, random_seed=-1, frame_steps=frame_steps, trajectories=bool(trajectories))
    attributes = {
        "map": area.name, "steps": count, "step_seconds": step_seconds, "hours": count * step_seconds / 3600.0,
        "start": str(np.datetime_as_string(start_time, unit="s")), "backwards": bool(backwards),
        "diffusivity_m2_s": diffusivity, "gamma_cells": gamma, "coast": coast, "windage": model.windage,
        "currents": model.currents.describe(), "wind": model.wind.describe(),
    }
    if model.waves is not None:
        attributes.update(waves=model.waves.describe(), stokes_factor=model.stokes_factor)
    if cap < NO_CAP:
        attributes["capacity"] = cap
    units = {seed.unit for seed in model.seeds if seed.unit is not None}
    if len(units) == 1:
        attributes["amount_unit"] = units.pop()
        attributes["amount"] = float(sum(s.amount for s in model.seeds if s.amount is not None))
    if oil is not None:
        attributes.update(oil.attributes())
    common = CommonRun(model=model, schedule=schedule, start=start_time, settings=settings, attributes=attributes,
                       notes=notes, oil=oil)
    common.warnings_due = warnings_due
    return common


def prepare_run(model: SpillModel, *, seed, **options) -> PreparedRun:
    run_seed = draw_run_seed(seed)
    common = prepare_common(model, **options)
    try:
        plan = common.plan(run_seed)
    except BaseException:
        common.close()
        raise
    for message in common.warnings_due:
        warn(message)
    attributes = dict(common.attributes, seed=run_seed)
    return PreparedRun(model=model, settings=common.settings_for(run_seed), schedule=common.schedule, plan=plan,
                       start=common.start, setting_attributes=attributes, notes=common.notes, oil=common.oil)


def _close(forcing) -> None:
    if forcing is None:
        return
    close = getattr(forcing, "close", None)
    if close is not None:
        close()
