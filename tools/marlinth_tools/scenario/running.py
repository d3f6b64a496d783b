"""Running one scenario: build a simulator, reset it, step it, and keep what the outputs need."""

from __future__ import annotations

import secrets
from collections import Counter
from dataclasses import dataclass, field, replace
from typing import Callable, Iterable

import marlinth
import numpy as np

from ..maps import MapSource, read_map_grid
from .accounting import HOPELESS_SHARE, ReleaseReplay, SpillTally, landing_share
from .notices import NoticeCapture, capture_notices

# What the simulator raises for input it rejects: its own messages arrive as RuntimeError, a
# malformed map as IndexError, arguments out of range for its types as TypeError.
SIMULATOR_ERRORS = (RuntimeError, IndexError, ValueError, TypeError, MemoryError)


class ScenarioError(Exception):
    """The simulator rejected the map or the scenario; the message is meant for the user."""


@dataclass(frozen=True)
class Parameters:
    """The constructor's parameters, with the module's defaults."""

    dt: float = 10.0
    kw: float = 0.5
    kc: float = 1.0
    gamma: float = 1.0
    flow: float = 50.0
    number_of_sources: int = 3
    max_contamination_value: int = 5
    source_fuel: int = 1000
    random_seed: int = -1
    triangular: bool = False


@dataclass(frozen=True)
class ResetInputs:
    """The reset's inputs; None leaves an input to the simulator, which then generates it."""

    sources: np.ndarray | None = None    # int32, 2 x number_of_sources, row 0 x, row 1 y
    wind: np.ndarray | None = None       # 2 floats: along x, along y
    particles: np.ndarray | None = None  # float64, 2 x M
    v: np.ndarray | None = None          # current along x, same layout as the generated field
    u: np.ndarray | None = None          # current along y


@dataclass
class RunResult:
    map_source: MapSource
    grid: np.ndarray                 # map cell values, x_size x y_size
    params: Parameters               # as run: random_seed is the seed used, never -1
    plain: bool                      # frames show the plain normalized density (else: see shown_density)
    frame_steps: list[int]           # the step after which each frame was taken (0: after reset)
    frames: list[np.ndarray]         # the density drawn (see shown_density), float32, x_size x y_size
    frame_afloat: list[int]          # particles afloat at each frame
    afloat_per_step: list[int]       # afloat after reset and after every step
    final: dict[str, np.ndarray] = field(default_factory=dict)
    tally: SpillTally | None = None
    notices: Counter = field(default_factory=Counter)  # the simulator's notices by kind (see notices)
    frame_positions: list[np.ndarray] = field(default_factory=list)  # 2 x N per frame, if kept


def draw_seed() -> int:
    """A fresh seed for a run that asked for none, so that the run can still be repeated with it."""
    return secrets.randbelow(2**31)


def with_seed(params: Parameters) -> Parameters:
    return replace(params, random_seed=draw_seed()) if params.random_seed == -1 else params


def frame_steps_for(steps: int, frames: int) -> list[int]:
    """Evenly spaced steps from 0 (after reset) to the last step: `frames` of them, or every step
    when there are fewer (steps + 1 frames at most)."""
    count = max(2, min(frames, steps + 1))
    return sorted({int(round(s)) for s in np.linspace(0, steps, count)})


def smoothing_window(x_size: int, y_size: int) -> np.ndarray:
    """Cells whose own oil counts in the smoothed density: x in 2 .. x_size - 3, y in 2 .. y_size - 2.
    The smoothing leaves out the oil of every other cell (an outer band of the map)."""
    window = np.zeros((x_size, y_size), dtype=bool)
    window[2:max(2, x_size - 2), 2:max(2, y_size - 1)] = True
    return window


def shown_density(smoothed: np.ndarray, plain: np.ndarray, window: np.ndarray) -> np.ndarray:
    """The smoothed density where it includes the cell's own oil, the plain density elsewhere, so
    that oil in the outer band of the map is seen too."""
    return np.where(window, smoothed, plain)


def build_simulator(map_source: MapSource, params: Parameters) -> "marlinth.marlinth":
    return simulator_on(str(map_source.path), map_source.name, params)


def simulator_on(first_argument: str | np.ndarray, name: str, params: Parameters) -> "marlinth.marlinth":
    """A simulator on a map file's path or on a matrix of cell values; a map the simulator rejects
    is a ScenarioError that names it by `name`."""
    try:
        return marlinth.marlinth(
            first_argument, params.dt, params.kw, params.kc, params.gamma, params.flow,
            params.number_of_sources, params.max_contamination_value, params.source_fuel,
            params.random_seed, params.triangular)
    except SIMULATOR_ERRORS as error:
        raise ScenarioError(f"map {name!r} rejected: {error}") from None


def reset_simulator(sim: "marlinth.marlinth", params: Parameters, inputs: ResetInputs) -> None:
    empty_matrix = np.empty((0, 0))
    arguments = dict(
        _seed=params.random_seed,
        _source_points_pos=inputs.sources if inputs.sources is not None else np.empty((0, 0), np.int32),
        _v=inputs.v if inputs.v is not None else empty_matrix,
        _u=inputs.u if inputs.u is not None else empty_matrix,
        _wind_speed=inputs.wind if inputs.wind is not None else np.empty(0),
        _contamination_position=inputs.particles if inputs.particles is not None else empty_matrix,
    )
    try:
        sim.reset(**arguments)
    except SIMULATOR_ERRORS as error:
        raise ScenarioError(f"scenario rejected: {error}") from None


def run_scenario(map_source: MapSource, params: Parameters, inputs: ResetInputs, steps: int,
                 frames: int, progress: Callable[[Iterable[int]], Iterable[int]] = iter, *,
                 plain: bool = False, verbose: bool = False,
                 before_step: Callable[["marlinth.marlinth", int], None] | None = None,
                 keep_positions: bool = False) -> RunResult:
    """Runs `steps` steps. `progress` wraps the step range (a progress bar, for instance).

    A seed of -1 is replaced by a drawn one (see `RunResult.params`). The simulator's notices are
    captured and counted (see notices) rather than printed; `verbose` shows them as well.
    `before_step(sim, k)` runs before step k (0-based), to change the fields between steps;
    `keep_positions` keeps the particle positions of every frame."""
    params = with_seed(params)
    with capture_notices(passthrough=verbose) as notices:
        try:
            result = _run(map_source, params, inputs, steps, frames, progress, plain, notices,
                          before_step, keep_positions)
        finally:
            notices.take()
    result.notices = notices.totals
    return result


def _run(map_source: MapSource, params: Parameters, inputs: ResetInputs, steps: int, frames: int,
         progress, plain: bool, notices: NoticeCapture, before_step, keep_positions: bool) -> RunResult:
    sim = build_simulator(map_source, params)
    grid = read_map_grid(map_source.path)
    x_size, y_size = sim.x.shape[1], sim.x.shape[0]  # the index grids are y_size x x_size
    if grid.shape != (x_size, y_size):
        raise ScenarioError(f"map {map_source.name!r}: read as {grid.shape[0]} x {grid.shape[1]} cells, "
                            f"but the simulator read {x_size} x {y_size}")
    reset_simulator(sim, params, inputs)
    notices.take()  # what construction and reset printed, kept apart from the first step's

    afloat = sim.contamination_position.shape[1]
    hopeless = landing_share(params.gamma, x_size, y_size) < HOPELESS_SHARE
    replay = ReleaseReplay(params.dt, params.flow, params.source_fuel, params.number_of_sources, hopeless)
    tally = SpillTally(initial=afloat, fuel=params.source_fuel)
    wanted = set(frame_steps_for(steps, frames))
    window = smoothing_window(x_size, y_size)
    result = RunResult(map_source=map_source, grid=grid, params=params, plain=plain, frame_steps=[],
                       frames=[], frame_afloat=[], afloat_per_step=[afloat], tally=tally)
    _take_frame(result, sim, 0, window, keep_positions)

    for step in progress(range(1, steps + 1)):
        try:
            if before_step is not None:
                before_step(sim, step - 1)
            sim.step()
        except SIMULATOR_ERRORS as error:
            raise ScenarioError(f"step {step} failed: {error}") from None
        off_map = notices.take()["spawned_outside"]
        after = sim.contamination_position.shape[1]
        tally.record_step(afloat, after, replay.step(off_map), off_map)
        afloat = after
        result.afloat_per_step.append(afloat)
        if step in wanted:
            _take_frame(result, sim, step, window, keep_positions)

    result.final = {
        "map": grid,
        "density": np.array(sim.density),
        "normalized_density": sim.get_normalized_density(True),
        "normalized_density_plain": sim.get_normalized_density(False),
        "contamination_position": np.array(sim.contamination_position),
        "source_points": np.array(sim.source_points),
        "wind_speed": np.array(sim.wind_speed),
        "u": np.array(sim.u),
        "v": np.array(sim.v),
    }
    return result


def _take_frame(result: RunResult, sim: "marlinth.marlinth", step: int, window: np.ndarray,
                keep_positions: bool) -> None:
    if keep_positions:
        result.frame_positions.append(np.array(sim.contamination_position))
    plain = sim.get_normalized_density(False)
    shown = plain if result.plain else shown_density(sim.get_normalized_density(True), plain, window)
    result.frame_steps.append(step)
    result.frames.append(shown.astype(np.float32))
    result.frame_afloat.append(sim.contamination_position.shape[1])
