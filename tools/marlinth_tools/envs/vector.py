"""N spill-response environments stepped in one call, on threads, into one observation array.

    import gymnasium
    envs = gymnasium.make_vec("marlinth/SpillResponse-Bay-Easy-v1", num_envs=8,
                              vectorization_mode="vector_entry_point")
    observations, infos = envs.reset(seed=0)       # environment i gets the seed 0 + i
    observations, rewards, terminations, truncations, infos = envs.step(envs.action_space.sample())

Each environment is a SpillResponseEnv, stepped without Gymnasium's per-environment wrappers; the
task's step is done for the whole batch at once in array operations (batch_task.py: all vessels
moved together, the particles of all simulators swept and counted together), and so are the
windows (batch_windows.py). What is left per environment is its simulator's calls: its step, the
reset that removes the particles recovered, and its density. Those release the interpreter lock,
so the environments are split into one share per thread (`threads`, by default one per core) and
the shares' calls run at the same time. The observations go into one preallocated array, one row
per environment (returned as a copy unless `copy=False`); whole-map views are written by each
environment's own builder. Episodes restart as in Gymnasium's own vector environments (autoreset
"next step"): the step after an episode ended resets that environment, with reward 0 and neither
terminated nor truncated.

`infos` holds, for every environment, the numbers of the single environment's info ("afloat",
"fuel_left", "recovered", "arrived", the totals and "vessel_positions") as arrays, each with its
Gymnasium mask ("_afloat", ...). While the batch runs, its arrays hold the episodes; an
environment's task holds only its simulator (`sync_task(i)` hands the episode back to it)."""

from __future__ import annotations

import os
from concurrent.futures import ThreadPoolExecutor

import gymnasium
import numpy as np
from gymnasium.vector import VectorEnv
from gymnasium.vector.utils import batch_space

from .batch_task import BatchTask
from .batch_windows import BatchWindows
from .removal import replace_particles
from .spill_response import SpillResponseEnv

try:  # Gymnasium 1.1 and later name the autoreset mode
    from gymnasium.vector import AutoresetMode
    _NEXT_STEP = AutoresetMode.NEXT_STEP
except ImportError:  # pragma: no cover
    _NEXT_STEP = "NextStep"


class SpillResponseVectorEnv(VectorEnv):
    metadata = {"autoreset_mode": _NEXT_STEP, "render_modes": []}

    def __init__(self, num_envs: int = 1, *, threads: int | None = None, copy: bool = True,
                 map: str = "gulf_of_mexico", render_mode: str | None = None, max_episode_steps: int | None = None,
                 **options):
        if isinstance(num_envs, bool) or not isinstance(num_envs, int) or num_envs < 1:
            raise ValueError(f"num_envs must be a whole number of at least 1, got {num_envs!r}")
        if render_mode is not None:
            raise ValueError("the batched environment does not render; render one SpillResponseEnv instead")
        if threads is None:
            threads = min(os.cpu_count() or 1, num_envs)
        if isinstance(threads, bool) or not isinstance(threads, int) or threads < 1:
            raise ValueError(f"threads must be a whole number of at least 1, got {threads!r}")
        if max_episode_steps is not None:
            # What make_vec passes for the id's time limit: the episodes end at the earlier limit.
            options["max_steps"] = min(max_episode_steps, options.get("max_steps", max_episode_steps))
        self.envs = [SpillResponseEnv(map, **options) for _ in range(num_envs)]
        first = self.envs[0]
        self.num_envs = num_envs
        self.copy = copy
        self.single_observation_space = first.observation_space
        self.single_action_space = first.action_space
        self.observation_space = batch_space(self.single_observation_space, num_envs)
        self.action_space = batch_space(self.single_action_space, num_envs)
        self.render_mode = None
        self.vessels = first.task.settings.vessels
        self.moves = len(first.task.moves)
        self.channels = first.observer.info()["channels"]
        # One share of environments per thread, contiguous, so each thread writes its own rows.
        self.threads = min(threads, num_envs)
        bounds = np.linspace(0, num_envs, self.threads + 1).round().astype(int)
        self._shares = [range(a, b) for a, b in zip(bounds[:-1], bounds[1:])]
        self._pool = ThreadPoolExecutor(self.threads - 1, thread_name_prefix="spill-env") if self.threads > 1 else None
        self.batch = BatchTask([env.task for env in self.envs])
        # Windows are built for the whole batch at once; whole-map views environment by environment.
        self._windows = BatchWindows([env.observer for env in self.envs]) if first.observer.local else None
        self._smoothed = first.task.settings.smoothed_density
        self._observations = np.zeros((num_envs, *self.single_observation_space.shape),
                                      dtype=self.single_observation_space.dtype)
        self._restart = np.zeros(num_envs, dtype=np.bool_)
        self._going = np.ones(num_envs, dtype=np.bool_)
        self._every = np.ones(num_envs, dtype=np.bool_)
        self._seeds: list = [None] * num_envs
        self.closed = False

    # Gymnasium's API ------------------------------------------------------------------------------------

    def reset(self, *, seed=None, options: dict | None = None):
        if seed is None:
            seeds = [None] * self.num_envs
        elif isinstance(seed, (int, np.integer)) and not isinstance(seed, bool):
            seeds = [int(seed) + i for i in range(self.num_envs)]
        else:
            seeds = list(seed)
            if len(seeds) != self.num_envs:
                raise ValueError(f"seed must be one whole number or {self.num_envs} of them, got {len(seeds)}")
        self._seeds = seeds
        self.batch.removals = {}               # a step's removals belong to the episodes it ended
        self._restart[:] = True
        self._run(self._reset_share)
        self._observe()
        self._restart[:] = False
        batch = self.batch
        batch.recovered[...] = 0
        batch.arrived[...] = 0
        infos = self._infos()
        infos["channels"] = self.channels
        return self._result(), infos

    def step(self, actions):
        actions = np.asarray(actions)
        if actions.ndim == 1 and self.vessels == 1 and actions.shape[0] == self.num_envs:
            actions = actions[:, None]
        if (actions.dtype.kind not in "iu" or actions.shape != (self.num_envs, self.vessels)
                or actions.min() < 0 or actions.max() >= self.moves):
            raise ValueError(f"actions must be {self.num_envs} x {self.vessels} whole-number moves from 0 to "
                             f"{self.moves - 1}, got an array of shape {actions.shape} and dtype {actions.dtype}")
        batch, going = self.batch, self._going
        np.logical_not(self._restart, out=going)
        batch.move(actions, going)
        self._stepping = batch.stepping(going)
        self._run(self._step_share)            # the simulators step; ended episodes restart
        batch.recover(going)
        self._observe()
        self._restart[:] = batch.terminated | batch.truncated
        return (self._result(), batch.rewards.copy(), batch.terminated.copy(), batch.truncated.copy(),
                self._infos())

    def close_extras(self, **kwargs):
        if self._pool is not None:
            self._pool.shutdown()
            self._pool = None
        for env in self.envs:
            env.close()

    def sync_task(self, i: int) -> None:
        """Hands environment i's episode back to its task (the batch's arrays hold it while it runs)."""
        self.batch.sync(i)

    # The work of the threads --------------------------------------------------------------------------

    def _run(self, work) -> None:
        if self._pool is None:
            work(self._shares[0])
            return
        # This thread does the first share itself: one hand-over fewer.
        futures = [self._pool.submit(work, share) for share in self._shares[1:]]
        work(self._shares[0])
        for future in futures:
            future.result()

    def _reset_share(self, share: range) -> None:
        for i in share:
            self._reset_one(i, self._seeds[i])

    def _reset_one(self, i: int, seed) -> None:
        env = self.envs[i]
        gymnasium.Env.reset(env, seed=seed)  # the episode's generator, as the single environment seeds it
        env.task.start(env.np_random)
        env.observer.start()
        self.batch.adopt(i)
        if self._windows is not None:
            self._windows.start(i)

    def _step_share(self, share: range) -> None:
        restart, batch = self._restart, self.batch
        for i in share:
            if restart[i]:
                self._reset_one(i, None)
        for i in self._stepping.tolist():
            if share.start <= i < share.stop:
                batch.step_one(i)

    def _observe(self) -> None:
        """The particles recovered leave the simulators, then the observations are built."""
        if self._windows is not None:
            batch = self.batch
            self._windows.light_sources(batch.fuel_left > 0, lambda i: batch.tasks[i].sim.source_points)
            self._windows.locate(batch.vessels)
        self._run(self._observe_share)
        if self._windows is not None:
            self._windows.write(self._observations, self.batch.vessels)

    def _observe_share(self, share: range) -> None:
        batch, removals, windows = self.batch, self.batch.removals, self._windows
        emptied = batch.emptied.tolist()
        for i in share:
            sim = batch.tasks[i].sim
            if i in removals:
                replace_particles(sim, removals[i])
            if windows is not None:
                density = None if emptied[i] else sim.get_normalized_density(self._smoothed)
                windows.read_oil(i, density)
            else:
                batch.sync(i)
                observer = self.envs[i].observer
                observer.refresh()
                observer.write(self._observations[i])

    def _result(self) -> np.ndarray:
        return self._observations.copy() if self.copy else self._observations

    def _infos(self) -> dict:
        batch = self.batch
        infos = {"afloat": batch.afloat, "fuel_left": batch.fuel_left, "recovered_total": batch.recovered_total.copy(),
                 "arrived_total": batch.arrived_total.copy(), "released_total": batch.released_total,
                 "arrived": batch.arrived.copy(), "recovered": batch.recovered.copy(),
                 "vessel_positions": batch.vessels.copy()}
        for name in list(infos):
            infos[f"_{name}"] = self._every
        return infos
