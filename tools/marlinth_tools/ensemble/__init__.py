"""Ensembles of spill runs: the probability that oil reaches each cell, and when.

    from marlinth_tools.ensemble import run_ensemble
    result = run_ensemble("gulf_of_mexico", members=200, steps=120, base_seed=7,
                          inputs=ResetInputs(sources=..., wind=np.array([-0.3, -0.5])), wind_spread=0.2,
                          workers=2)             # or scheduler="tcp://HOST:8786" for a Dask cluster
    result.probability, result.arrival_mean, result.save_npz("ensemble.npz")

Member i runs with seeds drawn from (base_seed, i) alone (see seeds), so any executor can
run any member, and the results are the same bits whether the members ran in this thread, on a
thread pool or on a Dask cluster: the members' sums are added along one fixed tree (see
partials).
"""

from __future__ import annotations

from dataclasses import replace
from pathlib import Path
from typing import Callable

import numpy as np

from ..maps import MapError, MapSource, read_map_grid
from ..scenario import Parameters, ResetInputs, ScenarioError, reset_simulator
from ..scenario.notices import capture_notices
from .executors import run_dask, run_sequential, run_threads
from .members import build_member_simulator
from .partials import BlockOrder
from .results import EnsembleResult
from .setup import EnsembleError, EnsembleMap, EnsembleSetup

__all__ = ["run_ensemble", "run_model_ensemble", "EnsembleResult", "EnsembleError"]


def __getattr__(name: str):
    if name == "run_model_ensemble":  # on the model layer, loaded when asked for
        from .model_ensemble import run_model_ensemble

        return run_model_ensemble
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")


def run_ensemble(map: "EnsembleMap | MapSource | str | Path | np.ndarray", members: int, steps: int, *,
                 params: Parameters = Parameters(), inputs: ResetInputs = ResetInputs(), base_seed: int = 0,
                 wind_spread: float = 0.0, gaussian: bool = True, workers: int | None = None,
                 scheduler=None, task_size: int | None = None, connect_timeout: float = 5.0,
                 on_members: Callable[[int], None] | None = None,
                 step_fields: tuple[np.ndarray, np.ndarray] | None = None) -> EnsembleResult:
    """Runs `members` members of `steps` steps each and returns their statistics.

    map: a map file, the name of a bundled map, a `MapSource`, or a 2-D array of cell values.
    params, inputs: the simulator's parameters (their random_seed is not used) and the reset's
        inputs; what inputs leave out, each member's simulator draws from the member's own seed.
    wind_spread: with inputs.wind given, member i's wind is that wind plus an offset drawn uniformly
        from the disc of this radius; 0 gives every member the same wind.
    gaussian: whether density_mean and density_max use the smoothed normalized density.
    workers: run on a pool of this many threads; None runs in the calling thread.
    scheduler: a Dask scheduler's address or a `distributed.Client`: run on that cluster.
    task_size: members per Dask task, a power of two (default: as many as still gives every worker
        thread of the cluster a task); the results do not depend on it.
    on_members: called with the number of members just finished, in the calling thread.
    step_fields: (v, u), each `steps` fields in the layout of the reset's, handed to every member
        before each step: currents that change in time (see marlinth_tools.geo).

    ValueError for numbers out of range; EnsembleError (a RuntimeError) for a map or scenario the
    simulator rejects, or a scheduler that cannot be reached.

    The simulator's notices are captured while the members run in this process, not printed (see
    scenario.notices); each member counts its own release attempts that fell off the map.
    """
    with capture_notices():
        return _run_ensemble(map, members, steps, params=params, inputs=inputs, base_seed=base_seed,
                             wind_spread=wind_spread, gaussian=gaussian, workers=workers, scheduler=scheduler,
                             task_size=task_size, connect_timeout=connect_timeout, on_members=on_members,
                             step_fields=step_fields)


def _run_ensemble(map, members: int, steps: int, *, params: Parameters, inputs: ResetInputs, base_seed: int,
                  wind_spread: float, gaussian: bool, workers: int | None, scheduler, task_size: int | None,
                  connect_timeout: float, on_members: Callable[[int], None] | None,
                  step_fields: tuple[np.ndarray, np.ndarray] | None) -> EnsembleResult:
    if workers is not None and scheduler is not None:
        raise ValueError("give either workers (threads) or a scheduler (Dask), not both")
    if workers is not None and (isinstance(workers, bool) or not isinstance(workers, int) or workers < 1):
        raise ValueError(f"workers must be a whole number of at least 1, got {workers!r}")
    setup = EnsembleSetup(map=EnsembleMap.from_argument(map), members=members, steps=steps, params=params,
                        inputs=inputs, base_seed=base_seed, wind_spread=wind_spread, gaussian=gaussian,
                        step_fields=step_fields)
    setup.check()
    if task_size is not None:
        setup.blocks(task_size)  # a task size that is no power of two fails here, before any work
    grid = map_grid(setup)

    def members_done(count: int) -> None:
        if on_members is not None:
            on_members(count)

    if scheduler is not None:
        finished, block_size = run_dask(setup, scheduler, members_done, connect_timeout, task_size), task_size
    elif workers is not None:
        finished, block_size = run_threads(setup, workers, members_done), 1
    else:
        finished, block_size = run_sequential(setup, members_done), members
    in_order = None
    for block_index, partial in finished:
        if in_order is None:
            # A cluster given no task size chooses one from its workers: block i starts at i * size.
            size = block_size or (partial.start // block_index if block_index else partial.count)
            in_order = BlockOrder(size, members)
        in_order.add(block_index, partial)
    if in_order is None or not in_order.complete:
        raise EnsembleError("the ensemble ended before all its members came back")
    return EnsembleResult.from_total(
        in_order.sum.total(), map_name=setup.map.name, grid=grid, members=members, steps=steps,
        base_seed=base_seed, wind_spread=wind_spread, gaussian=gaussian,
        parameters=replace(params, random_seed=-1), wind=inputs.wind, sources=inputs.sources)


def map_grid(setup: EnsembleSetup) -> np.ndarray:
    """The map's cell values, after checking here, before any worker starts, that the simulator
    accepts the map and the first member's scenario: a bad map is one clear error, not one per worker."""
    params = replace(setup.params, random_seed=0)
    try:
        sim = build_member_simulator(setup.map, params)
        reset_simulator(sim, params, setup.inputs)
    except ScenarioError as error:
        raise EnsembleError(str(error)) from None
    shape = (sim.x.shape[1], sim.x.shape[0])  # the index grids are y_size x x_size
    with setup.map.opened() as first_argument:
        if not isinstance(first_argument, str):
            return first_argument
        try:
            grid = read_map_grid(Path(first_argument))
        except MapError as error:
            raise EnsembleError(str(error)) from None
    if grid.shape != shape:
        raise EnsembleError(f"map {setup.map.name!r}: read as {grid.shape[0]} x {grid.shape[1]} cells, "
                            f"but the simulator read {shape[0]} x {shape[1]}")
    return grid
