"""The spill-response task's step for a batch of episodes of the same settings and map. It gives
exactly what `SpillResponseTask.advance` gives episode by episode.

The episodes' numbers live in whole arrays, one row per episode, and the compiled kernels
(`_batch_kernels.Episodes`, tools/batch_kernels/episodes.h) do the task's work on them: `move`
moves every vessel of the batch at once; a step then steps an episode's simulator, its vessels
recover the particles in their sweeps (without the interpreter lock), the coast is charged, and the
particles recovered leave the simulator (see `scenario/removal.py`). `step_share` does that for a share of the
episodes and is safe on a thread of its own for each share, so the caller runs the episodes'
simulators and their recoveries on threads.

Between `adopt` (after a task started its episode) and `sync`, the batch's arrays hold the episode;
the tasks hold only their simulators. The kernels hold the arrays: they are written in place, never
replaced."""

from __future__ import annotations

import numpy as np

from ._batch_kernels import Episodes
from .release_table import ReleaseTable
from ..scenario.removal import replace_particles


class BatchTask:
    def __init__(self, tasks: list):
        first = tasks[0]
        self.tasks = tasks
        self.settings = s = first.settings
        count, vessels = len(tasks), s.vessels
        self.moves = np.ascontiguousarray(first.moves, dtype=np.int64)
        self.releases = ReleaseTable(first.params)
        self.vessels = np.zeros((count, vessels, 2), dtype=np.int64)
        self.steps = np.zeros(count, dtype=np.int64)
        self.emptied = np.zeros(count, dtype=np.bool_)
        self.particles = np.zeros(count, dtype=np.int64)       # the simulator's particle count
        self.coastal_before = np.zeros(count, dtype=np.int64)
        self.recovered_total = np.zeros(count, dtype=np.int64)
        self.arrived_total = np.zeros(count, dtype=np.int64)
        self.fuel = np.zeros(count, dtype=np.int64)            # the fuel left after the episode's steps
        self.released = np.zeros(count, dtype=np.int64)        # the particles the episode's step releases
        # The last step's outcome, one row per episode.
        self.recovered = np.zeros((count, vessels), dtype=np.int64)
        self.arrived = np.zeros(count, dtype=np.int64)
        self.rewards = np.zeros(count, dtype=np.float64)
        self.terminated = np.zeros(count, dtype=np.bool_)
        self.truncated = np.zeros(count, dtype=np.bool_)
        self.most_steps = 0
        # Water with a border of land: a vessel one cell off the map stands on "land" and stops.
        water = np.ascontiguousarray(np.pad(first.water, 1, constant_values=False))
        rows = {name: getattr(self, name) for name in (
            "vessels", "steps", "emptied", "particles", "coastal_before", "recovered_total", "arrived_total",
            "recovered", "arrived", "rewards", "terminated", "truncated", "fuel", "released")}
        kernel_settings = {name: getattr(s, name) for name in (
            "vessels", "vessel_speed", "sweep_radius", "recovery_capacity", "max_steps", "sweep_shape",
            "end_when_ashore", "shore_charge")}
        kernel_settings["shoreline_penalty"] = float(s.shoreline_penalty)
        params = first.params
        kernel_settings.update(kw=float(params.kw), kc=float(params.kc), dt=float(params.dt), gamma=float(params.gamma))
        self.once = s.shore_charge == "once"
        self.kernel = Episodes(kernel_settings, water, np.ascontiguousarray(first.coastal), self.moves, rows)

    # Episodes -------------------------------------------------------------------------------------

    def adopt(self, i: int) -> None:
        """Takes over episode i from its task, which has just started it."""
        task = self.tasks[i]
        self.vessels[i] = task.vessels
        self.steps[i] = task.steps
        self.emptied[i] = task.emptied
        self.particles[i] = task._afloat
        self.coastal_before[i] = task.coastal_before
        self.recovered_total[i] = task.recovered_total
        self.arrived_total[i] = task.arrived_total
        self.fuel[i] = task.replay.fuel
        if self.once:
            sim = task.sim
            self.kernel.start(i, np.ascontiguousarray(sim.v, dtype=np.float64),
                              np.ascontiguousarray(sim.u, dtype=np.float64),
                              np.ascontiguousarray(sim.wind_speed, dtype=np.float64), task.positions_before,
                              np.ascontiguousarray(task.charged, dtype=np.bool_))

    def sync(self, i: int) -> None:
        """Hands episode i back to its task, as its own steps would have left it."""
        task, steps = self.tasks[i], int(self.steps[i])
        task.vessels = self.vessels[i].copy()
        task.steps = steps
        task.emptied = bool(self.emptied[i])
        task._afloat = int(self.particles[i])
        task.coastal_before = int(self.coastal_before[i])
        task.recovered_total = int(self.recovered_total[i])
        task.arrived_total = int(self.arrived_total[i])
        task.released_total = int(self.releases.released[steps])
        task.replay.fuel = int(self.releases.fuel[steps])
        task.replay.budget = self.releases.budget[steps]
        if self.once and not task.emptied:
            task.charged = self.kernel.charged(i)
            task.positions_before = self.kernel.positions_before(i)

    @property
    def afloat(self) -> np.ndarray:
        return np.where(self.emptied, 0, self.particles)

    @property
    def fuel_left(self) -> np.ndarray:
        return self.fuel

    @property
    def released_total(self) -> np.ndarray:
        return self.releases.released[self.steps]

    # One step -------------------------------------------------------------------------------------

    def move(self, actions: np.ndarray, going: np.ndarray) -> bool:
        """Every vessel of the episodes where `going` goes up to `vessel_speed` cells in its
        action's direction (actions: episodes x vessels), one cell at a time, stopping before land or
        the map's edge; then their step counts and fuel move on. False, with nothing changed, when
        an action is no move."""
        if not self.kernel.move(actions, going):
            return False
        self.steps[going] += 1
        self.most_steps += 1                    # an upper bound of self.steps, cheaper than its max
        self.releases.cover(self.most_steps)
        self.releases.fuel.take(self.steps, out=self.fuel)
        released = self.releases.released
        np.subtract(released.take(self.steps), released.take(np.maximum(self.steps - 1, 0)), out=self.released)
        return True

    def step_share(self, share: list[int]) -> None:
        """The step of the episodes `share` after `move` (none restarting): their simulators step,
        the vessels recover, the particles recovered leave the simulators, and the outcome rows are
        filled. Safe on a thread of its own for each share. The kernel does the recoveries of the
        whole share in one call: every hand-over of the interpreter lock between threads costs."""
        sims = [self.tasks[i].sim for i in share]
        emptied = self.emptied[share].tolist()
        for sim, gone in zip(sims, emptied):
            if not gone:
                sim.step()
        positions = [None if gone else sim.contamination_position for sim, gone in zip(sims, emptied)]
        for sim, kept in zip(sims, self.kernel.recover(share, positions)):
            if kept is not None:
                replace_particles(sim, kept)

    def restart(self, i: int) -> None:
        """Episode i restarted in this step (after `adopt`): an empty outcome."""
        self.kernel.restart(i)
