"""N spill-response environments stepped in one call, on threads, into one observation array.

    import gymnasium
    envs = gymnasium.make_vec("marlinth/SpillResponse-Bay-Easy-v1", num_envs=8,
                              vectorization_mode="vector_entry_point")
    observations, infos = envs.reset(seed=0)       # environment i gets the seed 0 + i
    observations, rewards, terminations, truncations, infos = envs.step(envs.action_space.sample())

Each environment is a SpillResponseEnv, stepped without Gymnasium's per-environment wrappers. The
simulator releases the interpreter lock in its step, its reset and its density, so the
environments are split into one share per thread (`threads`, by default one per core) and the
shares run at the same time. The observations go into one preallocated array, one row per
environment: windows gathered for the whole batch at once (observations.BatchWindows), whole-map
views written by each environment (returned as a copy unless `copy=False`). Episodes restart as in Gymnasium's
own vector environments (autoreset "next step"): the step after an episode ended resets that
environment, with reward 0 and neither terminated nor truncated.

`infos` holds, for every environment, the numbers of the single environment's info ("afloat",
"fuel_left", "recovered", "arrived", the totals and "vessel_positions") as arrays, each with its
Gymnasium mask ("_afloat", ...)."""

from __future__ import annotations

import os
from concurrent.futures import ThreadPoolExecutor

import gymnasium
import numpy as np
from gymnasium.vector import VectorEnv
from gymnasium.vector.utils import batch_space

from .observations import BatchWindows
from .spill_response import SpillResponseEnv

try:  # Gymnasium 1.1 and later name the autoreset mode
    from gymnasium.vector import AutoresetMode
    _NEXT_STEP = AutoresetMode.NEXT_STEP
except ImportError:  # pragma: no cover
    _NEXT_STEP = "NextStep"

_SCALAR_INFOS = ("afloat", "fuel_left", "recovered_total", "arrived_total", "released_total", "arrived")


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
        self._pool = ThreadPoolExecutor(self.threads, thread_name_prefix="spill-env") if self.threads > 1 else None
        # Windows are gathered for the whole batch at once; whole-map views environment by environment.
        self._windows = BatchWindows([env.observer for env in self.envs]) if first.observer.local else None
        self._observations = np.zeros((num_envs, *self.single_observation_space.shape),
                                      dtype=self.single_observation_space.dtype)
        self._rewards = np.zeros(num_envs, dtype=np.float64)
        self._terminations = np.zeros(num_envs, dtype=np.bool_)
        self._truncations = np.zeros(num_envs, dtype=np.bool_)
        self._restart = np.zeros(num_envs, dtype=np.bool_)
        self._recovered = np.zeros((num_envs, self.vessels), dtype=np.int64)
        self._numbers = {name: np.zeros(num_envs, dtype=np.int64) for name in _SCALAR_INFOS}
        self._positions = np.zeros((num_envs, self.vessels, 2), dtype=np.int64)
        self._seeds: list = [None] * num_envs
        self._actions = None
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
        self._run(self._reset_share)
        self._write_windows()
        self._restart[:] = False
        self._recovered[:] = 0
        self._numbers["arrived"][:] = 0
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
        self._actions = actions
        self._run(self._step_share)
        self._write_windows()
        self._restart[:] = self._terminations | self._truncations
        return (self._result(), self._rewards.copy(), self._terminations.copy(), self._truncations.copy(),
                self._infos())

    def close_extras(self, **kwargs):
        if self._pool is not None:
            self._pool.shutdown()
            self._pool = None
        for env in self.envs:
            env.close()

    # The work of one thread ---------------------------------------------------------------------------

    def _run(self, work) -> None:
        if self._pool is None:
            work(self._shares[0])
            return
        for future in [self._pool.submit(work, share) for share in self._shares]:
            future.result()

    def _reset_share(self, share: range) -> None:
        for i in share:
            self._reset_one(i, self._seeds[i])

    def _reset_one(self, i: int, seed) -> None:
        env = self.envs[i]
        gymnasium.Env.reset(env, seed=seed)  # the episode's generator, as the single environment seeds it
        env.task.start(env.np_random)
        env.observer.start()
        env.observer.refresh()
        if self._windows is None:
            env.observer.write(self._observations[i])
        self._record(i)

    def _write_windows(self) -> None:
        if self._windows is not None:
            self._windows.write(self._observations)

    def _step_share(self, share: range) -> None:
        for i in share:
            if self._restart[i]:
                self._reset_one(i, None)
                self._rewards[i] = 0.0
                self._terminations[i] = self._truncations[i] = False
                self._recovered[i] = 0
                self._numbers["arrived"][i] = 0
                continue
            env = self.envs[i]
            outcome = env.task.advance(self._actions[i])
            env.observer.refresh()
            if self._windows is None:
                env.observer.write(self._observations[i])
            self._rewards[i] = outcome.reward
            self._terminations[i] = outcome.terminated
            self._truncations[i] = outcome.truncated
            self._recovered[i] = outcome.recovered
            self._numbers["arrived"][i] = outcome.arrived
            self._record(i)

    def _record(self, i: int) -> None:
        task = self.envs[i].task
        numbers = self._numbers
        numbers["afloat"][i] = task.afloat
        numbers["fuel_left"][i] = task.fuel_left
        numbers["recovered_total"][i] = task.recovered_total
        numbers["arrived_total"][i] = task.arrived_total
        numbers["released_total"][i] = task.released_total
        self._positions[i] = task.vessels

    def _result(self) -> np.ndarray:
        return self._observations.copy() if self.copy else self._observations

    def _infos(self) -> dict:
        infos = {name: values.copy() for name, values in self._numbers.items()}
        infos["recovered"] = self._recovered.copy()
        infos["vessel_positions"] = self._positions.copy()
        every = np.ones(self.num_envs, dtype=np.bool_)
        for name in list(infos):
            infos[f"_{name}"] = every
        return infos

