"""The spill-response task as a PettingZoo parallel environment: one agent per vessel.

    from marlinth_tools.envs import parallel_env
    env = parallel_env(map="gulf_of_mexico", vessels=3)
    observations, infos = env.reset(seed=1)
    while env.agents:
        actions = {agent: env.action_space(agent).sample() for agent in env.agents}
        observations, rewards, terminations, truncations, infos = env.step(actions)

Agents "vessel_0", "vessel_1", ... . Each acts with Discrete(moves) (the moves of the Gymnasium
environment) and sees a float32 array of shape (4, x_size, y_size), values in [0, 1]: the normalized
density, the land, its own cell and the cells of the other vessels. The task is cooperative: every
agent gets the team's reward (recovered - shoreline_penalty * arrived); its own catch is in its
info under "recovered". The arguments are those of SpillResponseEnv."""

from __future__ import annotations

import functools

import numpy as np
from gymnasium import spaces
from gymnasium.utils import seeding
from pettingzoo import ParallelEnv

from .task import environment_task
from .task_rendering import RendersTask


class SpillResponseParallelEnv(RendersTask, ParallelEnv):
    metadata = {"render_modes": ["human", "rgb_array"], "render_fps": 8, "name": "marlinth_spill_response_v0",
                "is_parallelizable": True}

    def __init__(self, map: str = "gulf_of_mexico", *, render_mode: str | None = None, vessels: int = 2,
                 vessel_speed: int = 2, directions: int = 8, sweep_radius: int = 2, sweep_shape: str = "square",
                 recovery_capacity: int = 20, shoreline_penalty: float = 1.0, max_steps: int = 200,
                 smoothed_density: bool = True, start_distance: int = 5, sources=None, wind=None, currents=None,
                 particles=None, vessel_positions=None, **parameters):
        self.task = environment_task(
            render_mode, self.metadata["render_modes"], map, vessels=vessels, vessel_speed=vessel_speed,
            directions=directions, sweep_radius=sweep_radius, sweep_shape=sweep_shape,
            recovery_capacity=recovery_capacity, shoreline_penalty=shoreline_penalty, max_steps=max_steps,
            smoothed_density=smoothed_density, start_distance=start_distance, sources=sources, wind=wind,
            currents=currents, particles=particles, vessel_positions=vessel_positions, **parameters)
        self.render_mode = render_mode
        self.possible_agents = [f"vessel_{k}" for k in range(vessels)]
        self.agents = []
        self._index = {agent: k for k, agent in enumerate(self.possible_agents)}
        self._np_random = None
        self._renderer = None

    @functools.lru_cache(maxsize=None)
    def observation_space(self, agent: str) -> spaces.Box:
        return spaces.Box(0.0, 1.0, shape=(4, self.task.x_size, self.task.y_size), dtype=np.float32)

    @functools.lru_cache(maxsize=None)
    def action_space(self, agent: str) -> spaces.Discrete:
        return spaces.Discrete(len(self.task.moves))

    def reset(self, seed: int | None = None, options: dict | None = None):
        if seed is not None or self._np_random is None:
            self._np_random, _ = seeding.np_random(seed)
        self.task.start(self._np_random)
        self.agents = list(self.possible_agents)
        if self.render_mode == "human":
            self.render()
        observations = self._observations()
        infos = self._infos(np.zeros(len(self.possible_agents), dtype=np.int64), 0)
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
        infos = self._infos(outcome.recovered, outcome.arrived)
        if outcome.terminated or outcome.truncated:
            self.agents = []
        if self.render_mode == "human":
            self.render()
        return observations, rewards, terminations, truncations, infos

    def _observations(self) -> dict:
        task = self.task
        density = task.density_share()
        vessels = np.zeros(task.grid.shape, dtype=np.float32)
        vessels[task.vessels[:, 0], task.vessels[:, 1]] = 1.0
        observations = {}
        for agent in self.agents:
            x, y = task.vessels[self._index[agent]]
            observation = np.empty((4, task.x_size, task.y_size), dtype=np.float32)
            observation[0] = density
            observation[1] = task.land
            observation[2] = 0.0
            observation[2, x, y] = 1.0
            # The others: every vessel's cell but this one's, unless another vessel shares it.
            observation[3] = vessels
            sharing = np.count_nonzero((task.vessels[:, 0] == x) & (task.vessels[:, 1] == y)) > 1
            observation[3, x, y] = 1.0 if sharing else 0.0
            observations[agent] = observation
        return observations

    def _infos(self, recovered: np.ndarray, arrived: int) -> dict:
        shared = self.task.info()
        shared["arrived"] = arrived
        return {agent: {**shared, "recovered": int(recovered[self._index[agent]])} for agent in self.agents}

    def render(self):
        if self.render_mode is None:
            return None
        return self._render_frame()

    def state(self) -> np.ndarray:
        """The whole picture: density, land and one channel per vessel, as the Gymnasium
        environment observes it."""
        return self.task.picture()


def parallel_env(**kwargs) -> SpillResponseParallelEnv:
    return SpillResponseParallelEnv(**kwargs)
