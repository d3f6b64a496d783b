"""Running ensemble members: the worker side, the same in every executor.

A member builds its own simulator from the setup's map and parameters with its own seed, resets it
with the setup's inputs and its own wind, steps it and reports the first step at which each cell
held oil (step 0 is the state right after the reset) and the normalized density at the end. Only
the simulator's calls run during the steps, and they release the interpreter lock, so members in
threads run in parallel; the per-step bookkeeping is two plain whole-array NumPy passes.
"""

from __future__ import annotations

from dataclasses import replace
from typing import Callable

import marlinth
import numpy as np

from ..scenario import SIMULATOR_ERRORS, Parameters, ScenarioError, reset_simulator, simulator_on
from ..scenario.accounting import (
    HOPELESS_SHARE,
    ReleaseReplay,
    SpillTally,
    landing_share,
    sources_keep_clear_of_edges,
)
from ..scenario.notices import capture_notices
from .partials import NO_BUDGET, MemberOutcome, Partial, RunningSum
from .seeds import member_draws
from .setup import EnsembleError, EnsembleMap, EnsembleSetup


def build_member_simulator(map_: EnsembleMap, params: Parameters) -> "marlinth.marlinth":
    with map_.opened() as first_argument:
        return simulator_on(first_argument, map_.name, params)


def run_member(setup: EnsembleSetup, index: int) -> MemberOutcome:
    """Runs member `index`. The simulator's notices are captured while it runs (see notices): the
    release attempts that fell off the map are counted for this member alone, which the exact
    counts of released particles need. Only a member whose sources lie within the jitter's reach of
    the map's edge can make such attempts, so only such members count them, one at a time while
    they step (`exclusive_window`); every other member steps freely beside them."""
    with capture_notices() as notices:
        return _run_member(setup, index, notices)


def _run_member(setup: EnsembleSetup, index: int, notices) -> MemberOutcome:
    seed, wind = member_draws(setup.base_seed, index, setup.inputs.wind, setup.wind_spread)
    params = replace(setup.params, random_seed=seed)
    try:
        sim = build_member_simulator(setup.map, params)
        reset_simulator(sim, params, replace(setup.inputs, wind=wind))
    except ScenarioError as error:
        raise EnsembleError(f"member {index} (seed {seed}): {error}") from None

    x_size, y_size = sim.x.shape[1], sim.x.shape[0]  # the index grids are y_size x x_size
    # clean is 1 while the cell has held no oil, 0 from then on: 1 >> count keeps it 1 only while the
    # count is 0 (NumPy shifts by 32 or more to 0). Adding it up after each look counts the looks
    # before the first oil: the first-arrival step, or steps + 1 where oil never came. Two plain
    # integer passes per step (a masked minimum costs ten times as much), column-major like
    # `density`, so that they run straight through memory.
    clean = np.ones((x_size, y_size), dtype=np.int32, order="F")
    looks = np.zeros((x_size, y_size), dtype=np.int32, order="F")
    afloat = np.empty(setup.steps + 1, dtype=np.int64)
    off_map = np.zeros(setup.steps + 1, dtype=np.int64)
    reaches_edge = not sources_keep_clear_of_edges(sim.source_points, params.gamma, x_size, y_size)

    density = sim.density  # a view: `step` updates the counts in place
    # The loop runs with the interpreter lock held except inside the simulator and NumPy calls, and
    # every moment it holds the lock another thread may wait: so it is kept to the bare calls.
    right_shift, add, step_once = np.right_shift, np.add, sim.step
    if setup.step_fields is not None:
        step_once = _stepping_with_fields(sim, setup.step_fields)
    for step in range(setup.steps + 1):
        if step:
            try:
                if reaches_edge:
                    with notices.exclusive_window() as printed:
                        step_once()
                    off_map[step] = printed["spawned_outside"]
                else:
                    step_once()
            except SIMULATOR_ERRORS as error:
                raise EnsembleError(f"member {index} (seed {seed}): step {step} failed: {error}") from None
        right_shift(clean, density, out=clean)
        add(looks, clean, out=looks)
        afloat[step] = sim.contamination_position.shape[1]

    tally = SpillTally(initial=int(afloat[0]), fuel=params.source_fuel)
    replay = ReleaseReplay(params.dt, params.flow, params.source_fuel, params.number_of_sources,
                           hopeless=landing_share(params.gamma, x_size, y_size) < HOPELESS_SHARE)
    for step in range(1, setup.steps + 1):
        wasted = int(off_map[step])
        tally.record_step(int(afloat[step - 1]), int(afloat[step]), replay.step(wasted), wasted)
    unknown = -1
    numbers = dict(seed=seed, wind=np.array(sim.wind_speed), initial=tally.initial, afloat=int(afloat[-1]),
                   released=tally.released if tally.known else unknown,
                   left=tally.left if tally.known else unknown,
                   fuel_left=tally.fuel_left if tally.known else unknown,
                   off_map=tally.off_map, counts_known=tally.known, stranded=0, currents_filled=-1,
                   wind_filled=-1, **NO_BUDGET)
    return MemberOutcome(clean=clean, looks=looks, final_density=sim.get_normalized_density(setup.gaussian),
                         numbers=numbers)


def _stepping_with_fields(sim, step_fields: tuple[np.ndarray, np.ndarray]) -> Callable[[], None]:
    """A step that first hands the simulator the fields of that step."""
    from ..geo.field_updates import replace_fields

    v_per_step, u_per_step = step_fields
    wind = np.array(sim.wind_speed)
    steps_done = 0

    def step_once() -> None:
        nonlocal steps_done
        replace_fields(sim, v_per_step[steps_done], u_per_step[steps_done], wind)
        steps_done += 1
        sim.step()

    return step_once


def run_block(setup: EnsembleSetup, members: range,
              on_member: Callable[[], None] | None = None) -> Partial:
    """The members of one block, in index order, added pairwise; `on_member` is called after each."""
    block_sum = RunningSum(start=members.start)
    for index in members:
        partial = Partial.of_member(index, run_member(setup, index))
        if on_member is not None:
            on_member()
        if len(members) == 1:
            return partial  # as it is: the receiver adds it to its own sums
        block_sum.add(partial)
    return block_sum.total()
