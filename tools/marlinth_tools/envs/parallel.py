"""The spill-response task as a PettingZoo parallel environment: one agent per vessel.

    from marlinth_tools.envs import parallel_env
    env = parallel_env(map="gulf_of_mexico", vessels=3)
    observations, infos = env.reset(seed=1)
    while env.agents:
        actions = {agent: env.action_space(agent).sample() for agent in env.agents}
        observations, rewards, terminations, truncations, infos = env.step(actions)

Agents "vessel_0", "vessel_1", ... . Each acts with Discrete(moves) (the moves of the Gymnasium
environment) and by default sees a float32 array of shape (4, x_size, y_size), values in [0, 1]:
the normalized density, the land, its own cell and the cells of the other vessels; with
`observation="local"` a window centred on its vessel (see observations.py). The task is
cooperative: every agent gets the team's reward (recovered - shoreline_penalty * arrived); its own
catch is in its info under "recovered". `state()` is the whole picture, in `state_space`.
`max_cycles` (PettingZoo's name) is `max_steps`. The arguments are those of SpillResponseEnv.

The AEC form, for PettingZoo's turn-based API and its tests, is PettingZoo's own conversion:

    from marlinth_tools.envs import aec_env
    env = aec_env(map="synthetic_bay", vessels=2)
"""

from __future__ import annotations

import functools

import numpy as np
from gymnasium import spaces
from gymnasium.utils import seeding
from pettingzoo import ParallelEnv
from pettingzoo.utils.conversions import parallel_to_aec

from .cloning import Clonable
from .observations import ObservationBuilder
from .task import environment_task
from .task_rendering import RendersTask


class SpillResponseParallelEnv(Clonable, RendersTask, ParallelEnv):
    metadata = {"render_modes": ["human", "rgb_array"], "render_fps": 8, "name": "marlinth_spill_response_v0",
                "is_parallelizable": True}

    def __init__(self, map: str = "gulf_of_mexico", *, render_mode: str | None = None, max_cycles: int | None = None,
                 **options):
        if max_cycles is not None:
            if "max_steps" in options and options["max_steps"] != max_cycles:
                raise ValueError("max_cycles and max_steps name the same limit: give one of them")
            options["max_steps"] = max_cycles
        self.task, settings = environment_task(render_mode, self.metadata["render_modes"], map, options)
        self.observer = ObservationBuilder(self.task, settings, per_agent=True)
        self.max_cycles = self.task.settings.max_steps
        self.render_mode = render_mode
        vessels = self.task.settings.vessels
        self.possible_agents = [f"vessel_{k}" for k in range(vessels)]
        self.agents = []
        self._index = {agent: k for k, agent in enumerate(self.possible_agents)}
        self.state_space = spaces.Box(0.0, 1.0, shape=(2 + vessels, self.task.x_size, self.task.y_size),
                                      dtype=np.float32)
        self._np_random = None
        self._renderer = None

    @functools.lru_cache(maxsize=None)
    def observation_space(self, agent: str) -> spaces.Box:
        return self.observer.space()

    @functools.lru_cache(maxsize=None)
    def action_space(self, agent: str) -> spaces.Discrete:
        return spaces.Discrete(len(self.task.moves))

    def reset(self, seed: int | None = None, options: dict | None = None):
        if seed is not None or self._np_random is None:
            self._np_random, _ = seeding.np_random(seed)
        self.task.start(self._np_random)
        self.observer.start()
        self.agents = list(self.possible_agents)
        if self.render_mode == "human":
            self.render()
        observations = self._observations()
        count = len(self.possible_agents)
        oil = self.task.settings.oil is not None
        infos = self._infos(np.zeros(count, dtype=np.int64), 0, np.zeros(count) if oil else None, 0.0 if oil else None)
        channels = self.observer.info()
        for info in infos.values():
            info.update(channels)
        return observations, infos

    def step(self, actions: dict):
        if not self.agents:
            raise RuntimeError("the episode is over (or never began): call reset()")
        moves = np.zeros(len(self.possible_agents), dtype=np.int64)
        for agent, action in actions.items():
            if agent not in self._index:
                raise ValueError(f"unknown agent {agent!r}; agents are {', '.join(self.possible_agents)}")
            # Checked as given, before any cast: int(3.7), int("4") and int(True) would all pass.
            # A bool is no move, though Python counts True as an int.
            if isinstance(action, (bool, np.bool_)) or not self.action_space(agent).contains(action):
                raise ValueError(f"action of {agent} must be a move from 0 to {len(self.task.moves) - 1}, got {action!r}")
            moves[self._index[agent]] = int(action)
        outcome = self.task.advance(moves)
        observations = self._observations()
        rewards = {agent: outcome.reward for agent in self.agents}
        terminations = {agent: outcome.terminated for agent in self.agents}
        truncations = {agent: outcome.truncated for agent in self.agents}
        infos = self._infos(outcome.recovered, outcome.arrived, outcome.recovered_tonnes, outcome.arrived_tonnes)
        if outcome.terminated or outcome.truncated:
            self.agents = []
        if self.render_mode == "human":
            self.render()
        return observations, rewards, terminations, truncations, infos

    def _observations(self) -> dict:
        self.observer.refresh()
        return {agent: self.observer.write(self.observer.new(), self._index[agent]) for agent in self.agents}

    def _infos(self, recovered: np.ndarray, arrived: int, recovered_tonnes=None, arrived_tonnes=None) -> dict:
        shared = self.task.info()
        shared["arrived"] = arrived
        if recovered_tonnes is None:
            return {agent: {**shared, "recovered": int(recovered[self._index[agent]])} for agent in self.agents}
        shared["arrived_tonnes"] = arrived_tonnes
        return {agent: {**shared, "recovered": int(recovered[self._index[agent]]),
                        "recovered_tonnes": float(recovered_tonnes[self._index[agent]])} for agent in self.agents}

    def _extra_state(self):
        return list(self.agents)

    def _restore_extra(self, agents) -> None:
        self.agents = agents

    def render(self):
        if self.render_mode is None:
            return None
        return self._render_frame()

    def state(self) -> np.ndarray:
        """The whole picture: density, land and one channel per vessel, as the Gymnasium
        environment observes it by default."""
        if self.task.sim is None:
            raise RuntimeError("call reset() before state()")
        return self.task.picture()


def parallel_env(**kwargs) -> SpillResponseParallelEnv:
    return SpillResponseParallelEnv(**kwargs)


def env(**kwargs):
    """The AEC form of the parallel environment (PettingZoo's conversion, order enforced)."""
    return parallel_to_aec(parallel_env(**kwargs))


aec_env = env
