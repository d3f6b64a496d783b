"""Running one scenario: build a simulator, reset it, step it, and keep what the outputs need."""

from __future__ import annotations

import secrets
from pathlib import Path
from collections import Counter
from dataclasses import dataclass, field, replace
from typing import Callable, Iterable

import marlinth
import numpy as np

from ..frames import NormalizedDensity, SparseFrames, smoothing_window
from ..frames.normalized_density import distinct
from ..maps import MapError, MapSource, read_map_grid
from .accounting import HOPELESS_SHARE, ReleaseReplay, SpillTally, landing_share
from .removal import keep_particles
from .notices import NoticeCapture, capture_notices
from .stranding import StepState, land_prefix, stranded_columns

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
    frames: SparseFrames             # the density drawn (see shown_density), float32, x_size x y_size each
    frame_afloat: list[int]          # particles afloat at each frame
    afloat_per_step: list[int]       # afloat after reset and after every step
    final: dict[str, np.ndarray] = field(default_factory=dict)
    tally: SpillTally | None = None
    notices: Counter = field(default_factory=Counter)  # the simulator's notices by kind (see notices)
    frame_positions: list[np.ndarray] = field(default_factory=list)  # 2 x N per frame, if kept
    per_area: bool = False           # frames are particles per km² (else normalized densities)
    coast: str = "stay"              # "strand": particles stopped by land leave the water
    stranded_per_step: list[int] = field(default_factory=list)  # after every step (strand only)
    stranded_step: np.ndarray = field(default_factory=lambda: np.zeros(0, np.int64))   # per stranded particle
    stranded_position: np.ndarray = field(default_factory=lambda: np.zeros((2, 0)))    # 2 x K, where it stopped
    emptied_at: int | None = None    # the step after which nothing was left afloat and nothing to release
    tracker: object | None = None    # with keep_positions: the particles' ids (see identity_tracking)

    @property
    def stranded(self) -> int:
        return int(self.stranded_step.size)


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
        if isinstance(first_argument, str):
            from ..maps import rejected_map_message

            raise ScenarioError(rejected_map_message(name, Path(first_argument), error)) from None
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
                 keep_positions: bool = False, coast: str = "stay",
                 cell_area_km2: np.ndarray | None = None) -> RunResult:
    """Runs `steps` steps. `progress` wraps the step range (a progress bar, for instance).

    A seed of -1 is replaced by a drawn one (see `RunResult.params`). The simulator's notices are
    captured and counted (see notices) rather than printed; `verbose` shows them as well.
    `before_step(sim, k)` runs before step k (0-based), to change the fields between steps;
    `keep_positions` keeps the particle positions of every frame.

    `coast="strand"`: a particle whose move land stops leaves the water after the step (see
    stranding), through a reset with every input given and the seed -1, which draws nothing; a run
    in which nothing strands is the run with `coast="stay"`, bit for bit. When every particle afloat
    strands at once, a reset cannot take them all (it would put new particles on the sources): with
    fuel left the last one stays afloat until a later step; with none the simulator is no longer
    stepped, as nothing would change.

    `cell_area_km2` (x_size x y_size): the frames are then particles per km² of every cell."""
    if coast not in ("stay", "strand"):
        raise ValueError(f"coast must be 'stay' or 'strand', got {coast!r}")
    params = with_seed(params)
    with capture_notices(passthrough=verbose) as notices:
        try:
            result = _run(map_source, params, inputs, steps, frames, progress, plain, notices,
                          before_step, keep_positions, coast, cell_area_km2)
        finally:
            notices.take()
    result.notices = notices.totals
    return result


def _run(map_source: MapSource, params: Parameters, inputs: ResetInputs, steps: int, frames: int,
         progress, plain: bool, notices: NoticeCapture, before_step, keep_positions: bool, coast: str,
         cell_area_km2: np.ndarray | None) -> RunResult:
    grid, sim = _map_and_simulator(map_source, params)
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
    if cell_area_km2 is not None and cell_area_km2.shape != grid.shape:
        raise ScenarioError(f"cell areas of shape {cell_area_km2.shape} for a map of "
                            f"{grid.shape[0]} x {grid.shape[1]} cells")
    result = RunResult(map_source=map_source, grid=grid, params=params, plain=plain, frame_steps=[],
                       frames=SparseFrames(grid.shape), frame_afloat=[], afloat_per_step=[afloat], tally=tally,
                       per_area=cell_area_km2 is not None, coast=coast)
    if keep_positions:
        from .identity_tracking import CellTracker

        result.tracker = CellTracker(np.asarray(sim.contamination_position))
    tracker = result.tracker
    frame = _FrameTaker(result, keep_positions, cell_area_km2)
    frame.take(sim, 0)
    land_table = land_prefix(grid) if coast == "strand" else None
    strand_steps: list[np.ndarray] = []
    strand_positions: list[np.ndarray] = []

    for step in progress(range(1, steps + 1)):
        if result.emptied_at is not None:
            tally.record_step(0, 0, replay.step(0), 0)
            result.afloat_per_step.append(0)
            result.stranded_per_step.append(0)
            if step in wanted:
                frame.take(sim, step)
            continue
        try:
            if before_step is not None:
                before_step(sim, step - 1)
            tracked = coast == "strand" or tracker is not None
            state = StepState.before_step(sim, grid, params, land_table) if tracked else None
            sim.step()
        except SIMULATOR_ERRORS as error:
            raise ScenarioError(f"step {step} failed: {error}") from None
        kinds = notices.take()
        off_map = kinds["spawned_outside"]
        if kinds["consistency"]:
            frame.counts_disagree = True
        after = sim.contamination_position.shape[1]
        released = replay.step(off_map)
        tally.record_step(afloat, after, released, off_map)
        afloat = after
        if tracker is not None:
            tracker.after_step(state, np.asarray(sim.contamination_position), released, step,
                               params.max_contamination_value)
        if coast == "strand":
            afloat, stopped = _strand(sim, state, released, replay.fuel, result, step)
            result.stranded_per_step.append(int(stopped.shape[1]))
            if stopped.shape[1]:
                strand_steps.append(np.full(stopped.shape[1], step, dtype=np.int64))
                strand_positions.append(stopped)
        result.afloat_per_step.append(afloat)
        if step in wanted:
            frame.take(sim, step)
    if strand_steps:
        result.stranded_step = np.concatenate(strand_steps)
        result.stranded_position = np.hstack(strand_positions)

    emptied = result.emptied_at is not None
    # The simulator's matrices as its read-only views, not copies: a view keeps what it shows, and
    # the simulator is not stepped again (a copy of u and v on a 4000 x 4000 map is 256 MB).
    result.final = {
        "map": grid,
        "density": np.zeros_like(sim.density) if emptied else np.asarray(sim.density),
        "normalized_density": (np.zeros(grid.shape) if emptied else frame.final_density(sim, True)),
        "normalized_density_plain": (np.zeros(grid.shape) if emptied else frame.final_density(sim, False)),
        "contamination_position": np.zeros((2, 0)) if emptied else np.asarray(sim.contamination_position),
        "source_points": np.array(sim.source_points),
        "wind_speed": np.array(sim.wind_speed),
        "u": np.asarray(sim.u),
        "v": np.asarray(sim.v),
    }
    return result


def _map_and_simulator(map_source: MapSource, params: Parameters):
    """The map's cells, read by the tools by the module's rules, and the simulator built on those cells:
    both constructors build the same simulator from the same cells, and the module then parses no
    text (a fifth of a second on a 4000 x 4000 map). A file the tools refuse is handed to the module,
    so that its refusal is the module's own, as the user would meet it through the module."""
    try:
        grid = read_map_grid(map_source.path)
    except MapError:
        build_simulator(map_source, params)
        raise
    return grid, simulator_on(grid, map_source.name, params)


def _strand(sim, state: StepState, released: int | None, fuel_left: int, result: RunResult,
            step: int) -> tuple[int, np.ndarray]:
    """Takes the particles that land stopped out of the water; returns the particles afloat and
    the positions of those that stranded (2 x K)."""
    positions = np.asarray(sim.contamination_position)
    stranded = stranded_columns(state, positions, released)
    if not stranded.any():
        return positions.shape[1], np.zeros((2, 0))
    if stranded.all():
        if fuel_left > 0:
            stranded[np.flatnonzero(stranded)[-1]] = False  # see run_scenario
        else:
            result.emptied_at = step
            if result.tracker is not None:
                result.tracker.strand_all(positions, step)
            return 0, positions.copy()
    stopped = positions[:, stranded].copy()
    if result.tracker is not None:
        result.tracker.strand(stranded, positions, step)
    keep_particles(sim, ~stranded)
    return int((~stranded).sum()), stopped


class _FrameTaker:
    """Takes the frames: the normalized density (smoothed or plain), or particles per km², each as the
    cells that hold a value (see frames.SparseFrames), bit for bit what the module's whole-map
    densities give there.

    Only the cells near oil are worked out (see frames.NormalizedDensity): the cells of the particles,
    where every count other than 0 lies as long as the counts agree with the positions. Should the
    simulator report that they disagree (its "something weird happened" notice), or oil cover so much
    of the map that a pass over the whole of it is quicker, the frame is read from the module's
    whole-map result instead."""

    # Beyond this share of the map's cells holding particles, the module's whole-map densities
    # (a pass over every cell) cost less than working out the 25 neighbours of the cells near oil.
    WHOLE_MAP_SHARE = 1 / 64

    def __init__(self, result: RunResult, keep_positions: bool, cell_area_km2: np.ndarray | None):
        self.result, self.keep_positions = result, keep_positions
        self.cell_area_km2 = None if cell_area_km2 is None else np.ascontiguousarray(cell_area_km2).ravel()
        self.densities = NormalizedDensity(result.grid, result.params.max_contamination_value)
        self.window = None
        self.counts_disagree = False

    def take(self, sim, step: int) -> None:
        result = self.result
        if result.emptied_at is not None:
            result.frame_steps.append(step)
            result.frames.append_empty()
            result.frame_afloat.append(0)
            if self.keep_positions:
                result.frame_positions.append(np.zeros((2, 0)))
                result.tracker.frame(step, np.zeros((2, 0)))
            return
        if self.keep_positions:
            result.frame_positions.append(np.array(sim.contamination_position))
        self._oil(sim)
        result.frame_steps.append(step)
        result.frame_afloat.append(sim.contamination_position.shape[1])
        if result.tracker is not None:
            result.tracker.frame(step, result.frame_positions[-1])

    def occupied(self, sim) -> np.ndarray | None:
        """The cells of the particles afloat (flat, ascending), or None where every cell must be read."""
        if self.counts_disagree:
            return None
        x_size, y_size = self.result.grid.shape
        positions = np.asarray(sim.contamination_position)
        if positions.shape[1] > x_size * y_size * self.WHOLE_MAP_SHARE:
            return None
        x, y = np.trunc(positions[0]), np.trunc(positions[1])
        on_map = (x >= 0) & (x < x_size) & (y >= 0) & (y < y_size)  # NaN is not
        return distinct(x[on_map].astype(np.int64) * y_size + y[on_map].astype(np.int64))

    def final_density(self, sim, gaussian: bool) -> np.ndarray:
        """sim.get_normalized_density(gaussian), worked out near the oil when that is exact and quicker."""
        occupied = self.occupied(sim)
        if occupied is None or not self.densities.exact_near_oil:
            return sim.get_normalized_density(gaussian)
        return self.densities.whole(np.asarray(sim.density), occupied, gaussian)

    def _oil(self, sim) -> None:
        frames, counts = self.result.frames, np.asarray(sim.density)
        occupied = self.occupied(sim)
        if self.cell_area_km2 is not None:
            if occupied is None:
                occupied = np.flatnonzero(np.ascontiguousarray(counts))
            x, y = np.divmod(occupied, counts.shape[1])
            frames.append(occupied, counts[x, y] / self.cell_area_km2[occupied])
        elif occupied is not None and self.densities.exact_near_oil:
            frames.append(*self.densities.shown(counts, occupied, self.result.plain))
        else:
            plain = sim.get_normalized_density(False)
            if self.result.plain:
                frames.append_dense(plain)
                return
            if self.window is None:
                self.window = smoothing_window(*self.result.grid.shape)
            frames.append_dense(shown_density(sim.get_normalized_density(True), plain, self.window))
