"""Ensembles of a `SpillModel`: many runs of one spill in real units, each with its own random seed.

    from marlinth_tools.ensemble import run_model_ensemble
    result = run_model_ensemble(model, members=64, hours=48, step_minutes=15, base_seed=7, workers=8)
    result.probability, result.arrival_mean   # arrival in steps; result.step_seconds long each

Members run in blocks that share one forcing schedule (see model_members); the blocks run on the
calling thread, on a thread pool or on a Dask cluster, and add up along one fixed tree, so the
results have the same bits on any of them and for any block size."""

from __future__ import annotations

from concurrent.futures import ThreadPoolExecutor
from typing import Callable

import numpy as np

from ..model import ModelError, SpillModel
from ..scenario import Parameters
from ..scenario.notices import capture_notices
from .executors import run_dask
from .model_members import ModelEnsembleSetup, run_model_block
from .partials import BlockOrder
from .results import EnsembleResult
from .setup import EnsembleError


def run_model_ensemble(model: SpillModel, members: int, *, base_seed: int = 0, wind_spread: float = 0.0,
                       workers: int | None = None, scheduler=None, members_per_task: int | None = None,
                       connect_timeout: float = 5.0, on_members: Callable[[int], None] | None = None,
                       **run_options) -> EnsembleResult:
    """Runs `members` runs of `model`, with the settings of `SpillModel.run` (hours or steps, the
    time step, start, diffusivity, coast, ...; not its seed: member i's seed comes from
    (base_seed, i)), and returns their statistics per cell: the share of members whose oil was ever
    afloat in the cell, the first step it was, and the particles afloat per km² at the end.

    wind_spread: m/s; with a uniform wind, member i's wind is that wind plus an offset drawn
        uniformly from the disc of this radius.
    workers: threads on this machine; scheduler: a Dask scheduler's address or a Client (its
        workers must reach the forcing files); neither: the calling thread.
    members_per_task: members stepped together on one forcing schedule, a power of two (default:
        as many as still gives every worker two tasks or more); the results do not depend on it.

    EnsembleError (a RuntimeError) for settings the model refuses or a scheduler out of reach,
    ValueError for numbers out of range."""
    if workers is not None and scheduler is not None:
        raise ValueError("give either workers (threads) or a scheduler (Dask), not both")
    if workers is not None and (isinstance(workers, bool) or not isinstance(workers, int) or workers < 1):
        raise ValueError(f"workers must be a whole number of at least 1, got {workers!r}")
    setup = ModelEnsembleSetup(model=model, members=members, run_options=dict(run_options), base_seed=base_seed,
                               wind_spread=wind_spread)
    setup.check()
    if members_per_task is not None:
        next(setup.blocks(members_per_task), None)  # a size that is no power of two fails here
    common = _checked(setup)

    def members_done(count: int) -> None:
        if on_members is not None:
            on_members(count)

    pool = None
    with capture_notices():
        if scheduler is not None:
            finished = run_dask(setup, scheduler, members_done, connect_timeout, members_per_task, run_model_block)
            block_size = members_per_task
        elif workers is not None and workers > 1:
            # Threads share out each step of a block's members, the step's fields made once: blocks
            # as large as memory allows, one after the other.
            block_size = members_per_task or lockstep_block_size(setup, common, workers)
            pool = ThreadPoolExecutor(max_workers=workers, thread_name_prefix="marlinth-ensemble")
            finished = _blocks_on_pool(setup, block_size, pool, workers, members_done)
        else:
            block_size = members_per_task or members
            blocks = setup.blocks(members_per_task) if members_per_task else iter([range(members)])
            finished = ((index, run_model_block(setup, block, lambda: members_done(1)))
                        for index, block in enumerate(blocks))
        in_order = None
        try:
            for block_index, block in finished:
                if in_order is None:
                    # A cluster chooses its block size from its workers: block i starts at i * size.
                    size = block_size or (block.start // block_index if block_index else block.count)
                    in_order = BlockOrder(size, members)
                in_order.add(block_index, block)
        finally:
            if pool is not None:
                pool.shutdown(wait=True, cancel_futures=True)
    if in_order is None or not in_order.complete:
        raise EnsembleError("the ensemble ended before all its members came back")
    area = model.map
    settings = common.settings
    result = EnsembleResult.from_total(
        in_order.sum.total(), map_name=area.name, grid=area.grid, members=members, steps=settings.steps,
        base_seed=base_seed, wind_spread=wind_spread, gaussian=False,
        parameters=Parameters(dt=1.0, kw=1.0, kc=1.0, gamma=settings.gamma, flow=0.0, number_of_sources=0,
                              max_contamination_value=settings.capacity, source_fuel=0, random_seed=-1),
        wind=None if model.wind.ms is None else np.asarray(model.wind.ms, dtype=np.float64), sources=None)
    result.georeference = area.geo
    result.step_seconds = settings.step_seconds
    return result


# Members held at once by threads stepping in lockstep: at most this much memory for them.
LOCKSTEP_MEMORY = 2 * 2**30
MAX_LOCKSTEP_BLOCK = 256


def lockstep_block_size(setup: ModelEnsembleSetup, common, workers: int) -> int:
    """The largest power of two of members whose simulators fit LOCKSTEP_MEMORY together (each holds
    its own copy of the fields, its counts and its particles), at least one a thread when it can."""
    x_size, y_size = setup.model.map.shape
    particles = sum(int(seed.number) for seed in setup.model.seeds)
    padded = (x_size + 2 * 16) * (y_size + 2 * 16)
    per_member = 20 * padded + 16 * x_size * y_size + 200 * particles
    fits = max(1, LOCKSTEP_MEMORY // per_member)
    size = 1
    while size * 2 <= min(setup.members, fits, MAX_LOCKSTEP_BLOCK):
        size *= 2
    del workers  # the threads share a block's members whatever its size
    return size


def _blocks_on_pool(setup: ModelEnsembleSetup, block_size: int, pool, workers: int, members_done):
    for index, block in enumerate(setup.blocks(block_size)):
        partial_sum = run_model_block(setup, block, pool=pool, threads=workers)
        members_done(len(block))
        yield index, partial_sum


def _checked(setup: ModelEnsembleSetup):
    """The run's settings checked once here, and the first member's seeds placed, before any worker
    starts: a bad setting is one clear error, not one per worker."""
    from ..model.preparing import prepare_common
    from .seeds import member_draws

    try:
        common = prepare_common(setup.model, **setup.options)
        try:
            common.plan(member_draws(setup.base_seed, 0, None, 0.0)[0])
        finally:
            common.close()
    except ModelError as error:
        raise EnsembleError(str(error)) from None
    return common
