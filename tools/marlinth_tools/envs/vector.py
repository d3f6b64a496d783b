"""N spill-response environments stepped in one call, on threads, into one observation array.

    import gymnasium
    envs = gymnasium.make_vec("marlinth/SpillResponse-Bay-Easy-v1", num_envs=8,
                              vectorization_mode="vector_entry_point")
    observations, infos = envs.reset(seed=0)       # environment i gets the seed 0 + i
    observations, rewards, terminations, truncations, infos = envs.step(envs.action_space.sample())

Each environment is a SpillResponseEnv, stepped without Gymnasium's per-environment wrappers. The
environments are split into one share per thread (`threads`; by default measured, see
thread_choice.py), and each thread does the whole step of its share,
phase by phase: the simulators' steps, the task's recoveries and outcomes (batch_task.py), then the
observations (batch_windows.py). The simulator's calls release the interpreter lock, and so do the
compiled kernels that do the task's work and write the windows, so the shares run at the same time
(share_threads.py says how the threads meet). The observations are written straight into one array,
one row per environment: a new one every step, or with `copy=False` the same one, written over.
Episodes restart as in Gymnasium's own vector environments (autoreset "next step"): the step after
an episode ended resets that environment, with reward 0 and neither terminated nor truncated.

`infos` holds, for every environment, the numbers of the single environment's info ("afloat",
"fuel_left", "recovered", "arrived", the totals and "vessel_positions") as arrays, each with its
Gymnasium mask ("_afloat", ...). While the batch runs, its arrays hold the episodes; an
environment's task holds only its simulator (`sync_task(i)` hands the episode back to it)."""

from __future__ import annotations

import sys
import threading
import time

import gymnasium
import numpy as np
from gymnasium.vector import VectorEnv
from gymnasium.vector.utils import batch_space

from ._batch_kernels import WholeMap
from .batch_task import BatchTask
from .batch_windows import BatchWindows
from .share_threads import ShareThreads
from .thread_choice import ThreadChoice
from .spill_response import SpillResponseEnv

try:  # Gymnasium 1.1 and later name the autoreset mode
    from gymnasium.vector import AutoresetMode
    _NEXT_STEP = AutoresetMode.NEXT_STEP
except ImportError:  # pragma: no cover
    _NEXT_STEP = "NextStep"


# Returned observation arrays kept for writing again once nobody holds them.
RECYCLED_ARRAYS = 3


class SpillResponseVectorEnv(VectorEnv):
    metadata = {"autoreset_mode": _NEXT_STEP, "render_modes": []}

    def __init__(self, num_envs: int = 1, *, threads: int | None = None, copy: bool = True,
                 map: str = "gulf_of_mexico", render_mode: str | None = None, max_episode_steps: int | None = None,
                 **options):
        if isinstance(num_envs, bool) or not isinstance(num_envs, int) or num_envs < 1:
            raise ValueError(f"num_envs must be a whole number of at least 1, got {num_envs!r}")
        if render_mode is not None:
            raise ValueError("the batched environment does not render; render one SpillResponseEnv instead")
        if threads is not None and (isinstance(threads, bool) or not isinstance(threads, int) or threads < 1):
            raise ValueError(f"threads must be a whole number of at least 1, got {threads!r}")
        if max_episode_steps is not None:
            # What make_vec passes for the id's time limit: the episodes end at the earlier limit.
            options["max_steps"] = min(max_episode_steps, options.get("max_steps", max_episode_steps))
        self.envs = [SpillResponseEnv(map, **options) for _ in range(num_envs)]
        first = self.envs[0]
        if first.task.maps is not None:
            raise ValueError("the batched environment steps episodes of one map; the coastline levels draw a "
                             "map for every episode: batch them with gymnasium.make_vec(..., "
                             "vectorization_mode='sync') or SB3's make_vec_env")
        if first.task.settings.oil is not None:
            raise ValueError("the batched environment counts particles; the oil-mass levels weather each particle's "
                             "oil: batch them with gymnasium.make_vec(..., vectorization_mode='sync') or SB3's "
                             "make_vec_env")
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
        # The thread counts to choose from (one unless measured), each with a pool whose shares of
        # environments are contiguous, so that each thread writes its own rows.
        self._choice = ThreadChoice(num_envs, first.task.x_size * first.task.y_size, threads)
        self._pools = {}
        for count in self._choice.candidates:
            bounds = np.linspace(0, num_envs, count + 1).round().astype(int)
            self._pools[count] = ShareThreads([range(a, b) for a, b in zip(bounds[:-1], bounds[1:])])
        self._workers = self._pools[self._choice.candidates[0]]
        self.batch = BatchTask([env.task for env in self.envs])
        # Windows are written by the kernel; whole-map views environment by environment.
        self._windows = (BatchWindows([env.observer for env in self.envs], self.batch.vessels, self.batch.fuel)
                         if first.observer.local else None)
        self._smoothed = first.task.settings.smoothed_density
        # Today's whole-map observation (oil, land, one channel per vessel; float32, channels first,
        # a pixel per cell) is written here straight from the density, as the single environment's
        # observer writes it, without handing the episode back to its task every step.
        settings = first.observer.settings
        plain_whole = (not first.observer.local and settings.global_size is None and settings.cell_pixels == 1
                       and first.observer.dtype == np.float32 and not settings.last
                       and len(self.channels) == 2 + self.vessels)
        self._whole = WholeMap(np.ascontiguousarray(first.task.land), self.batch.vessels) if plain_whole else None
        self._observations = np.zeros((num_envs, *self.single_observation_space.shape),
                                      dtype=self.single_observation_space.dtype)
        self._returned: list = []
        self._restart = np.zeros(num_envs, dtype=np.bool_)
        self._going = np.ones(num_envs, dtype=np.bool_)
        self._every = np.ones(num_envs, dtype=np.bool_)
        self._seeds: list = [None] * num_envs
        # One call at a time: the threads' rounds of work and the batch's arrays serve one step.
        self._lock = threading.Lock()
        self.closed = False

    # Gymnasium's API ------------------------------------------------------------------------------------

    def reset(self, *, seed=None, options: dict | None = None):
        with self._lock:
            self._check_open("reset")
            return self._reset(seed)

    def _reset(self, seed):
        if seed is None:
            seeds = [None] * self.num_envs
        elif isinstance(seed, (int, np.integer)) and not isinstance(seed, bool):
            seeds = [int(seed) + i for i in range(self.num_envs)]
        else:
            seeds = list(seed)
            if len(seeds) != self.num_envs:
                raise ValueError(f"seed must be one whole number or {self.num_envs} of them, got {len(seeds)}")
        self._seeds = seeds
        self._out = self._output()
        self._run(self._reset_share)
        batch = self.batch
        batch.recovered[...] = 0
        batch.arrived[...] = 0
        self._restart[:] = False
        infos = self._infos()
        infos["channels"] = self.channels
        return self._out, infos

    def step(self, actions):
        with self._lock:
            self._check_open("step")
            return self._step(actions)

    def _step(self, actions):
        actions = np.asarray(actions)
        if actions.ndim == 1 and self.vessels == 1 and actions.shape[0] == self.num_envs:
            actions = actions[:, None]
        batch, going = self.batch, self._going
        np.logical_not(self._restart, out=going)
        if (actions.dtype.kind not in "iu" or actions.shape != (self.num_envs, self.vessels)
                or not batch.move(np.ascontiguousarray(actions, dtype=np.int64), going)):
            raise ValueError(f"actions must be {self.num_envs} x {self.vessels} whole-number moves from 0 to "
                             f"{self.moves - 1}, got an array of shape {actions.shape} and dtype {actions.dtype}")
        self._out = self._output()
        self._run_measured(self._step_share)   # the simulators step and the vessels recover; ended episodes restart
        np.logical_or(batch.terminated, batch.truncated, out=self._restart)
        return self._out, batch.rewards.copy(), batch.terminated.copy(), batch.truncated.copy(), self._infos()

    def restart_ended(self) -> np.ndarray:
        """Starts now the episodes that ended in the last step, instead of on the next step, and
        writes their first observations into their rows of the array that step returned (which is
        returned again): for libraries whose vector environments restart at once, such as
        stable-baselines3's (sb3_vec_env.py). The next step then steps them as any other."""
        with self._lock:
            self._check_open("restart_ended")
            ended = np.flatnonzero(self._restart).tolist()
            for i in ended:
                self._reset_one(i, None)
                self.batch.restart(i)
            if ended:
                self._observe(ended)
            self._restart[:] = False
            return self._out

    def close_extras(self, **kwargs):
        with self._lock:
            for pool in self._pools.values():
                pool.close()
            for env in self.envs:
                env.close()

    def sync_task(self, i: int) -> None:
        """Hands environment i's episode back to its task (the batch's arrays hold it while it runs)."""
        with self._lock:
            self._check_open("sync_task")
            self.batch.sync(i)

    def _check_open(self, call: str) -> None:
        # Closed, its threads are gone: a step would leave their shares unstepped and unwritten.
        if self.closed:
            raise RuntimeError(f"{call}() on a closed batched environment; make a new one")

    # The work of the threads --------------------------------------------------------------------------

    @property
    def threads(self) -> int | None:
        """The threads that step the batch: the count given, or the one measured fastest (None
        while the first steps still measure)."""
        return self._choice.chosen

    def _run(self, work) -> None:
        self._workers.run(work)

    def _run_measured(self, work) -> None:
        count = self._choice.next_count()
        if count is None:
            self._workers.run(work)
            return
        pool = self._pools[count]
        started = time.perf_counter()
        pool.run(work)
        chosen = self._choice.record(count, time.perf_counter() - started)
        if chosen is not None:
            # The others' workers end: only the chosen pool steps from now on.
            self._workers = self._pools[chosen]
            for other in [c for c in self._pools if c != chosen]:
                self._pools.pop(other).close()

    def _reset_share(self, share: range) -> None:
        for i in share:
            self._reset_one(i, self._seeds[i])
        self._observe(list(share))

    def _reset_one(self, i: int, seed) -> None:
        env = self.envs[i]
        gymnasium.Env.reset(env, seed=seed)  # the episode's generator, as the single environment seeds it
        env.task.start(env.np_random)
        env.observer.start()
        self.batch.adopt(i)
        if self._windows is not None:
            self._windows.start(i)

    def _step_share(self, share: range) -> None:
        batch, restart = self.batch, self._restart
        stepping = list(share)
        if restart[share.start:share.stop].any():
            stepping = []
            for i in share:
                if restart[i]:
                    self._reset_one(i, None)
                    batch.restart(i)
                else:
                    stepping.append(i)
        batch.step_share(stepping)
        self._observe(list(share))

    def _observe(self, share: list[int]) -> None:
        batch = self.batch
        windows = self._windows
        if windows is not None:
            # Each density is let go before the next is made: the same memory serves them all.
            for i, gone in zip(share, batch.emptied[share].tolist()):
                windows.gather(i, None if gone else batch.tasks[i].sim.get_normalized_density(self._smoothed))
            windows.write(share, self._out)
            return
        if self._whole is not None:
            tasks = batch.tasks
            self._whole.write(share, [None if gone else tasks[i].sim.get_normalized_density(self._smoothed)
                                      for i, gone in zip(share, batch.emptied[share].tolist())], self._out)
            return
        for i in share:
            batch.sync(i)
            observer = self.envs[i].observer
            observer.refresh()
            observer.write(self._out[i])

    def _output(self) -> np.ndarray:
        """The array this step's observations go into: a new one, or the same one with copy=False.

        A new one is, when it can be, one returned a few steps before that nobody holds any more
        (no reference but this batch's, and no view of it: a view holds its base): taking a fresh
        block of memory each step costs the page faults of all of it, as much as the simulators'
        steps on a whole map. An array still held anywhere is never written again."""
        if not self.copy:
            return self._observations
        for k, array in enumerate(self._returned):
            # References: the list's, the loop's name and getrefcount's own argument.
            if sys.getrefcount(array) == 3:
                del self._returned[k]
                self._returned.append(array)
                return array
        array = np.empty_like(self._observations)
        self._returned.append(array)
        if len(self._returned) > RECYCLED_ARRAYS:
            del self._returned[0]
        return array

    def _infos(self) -> dict:
        batch = self.batch
        infos = {"afloat": batch.afloat, "fuel_left": batch.fuel_left, "recovered_total": batch.recovered_total.copy(),
                 "arrived_total": batch.arrived_total.copy(), "released_total": batch.released_total,
                 "arrived": batch.arrived.copy(), "recovered": batch.recovered.copy(),
                 "vessel_positions": batch.vessels.copy()}
        for name in list(infos):
            infos[f"_{name}"] = self._every
        return infos
