"""The spill-response task as a Gymnasium environment: one agent steers all the vessels.

    import gymnasium
    env = gymnasium.make("marlinth/SpillResponse-v0", map="gulf_of_mexico", vessels=2)
    observation, info = env.reset(seed=1)
    observation, reward, terminated, truncated, info = env.step(env.action_space.sample())

Action: MultiDiscrete([moves] * vessels), one move per vessel: 0 stays, 1..4 go -x, +x, -y, +y
(x is the map's row, y its column), and with 8 directions 5..8 go -x-y, -x+y, +x-y, +x+y; a vessel
goes up to `vessel_speed` cells and stops before land or the map's edge.

Observation: float32, shape (2 + vessels, x_size, y_size), every value in [0, 1]:
    channel 0      the normalized density (oil per cell as a share of the cell's capacity; smoothed
                   unless smoothed_density=False), clipped to [0, 1]
    channel 1      land: 1 on every cell that is not water
    channel 2 + k  vessel k: 1 on its cell, 0 elsewhere

Reward (see reward.py): particles recovered this step - shoreline_penalty * particles that reached
coastal cells this step.

Episode end: terminated when no oil is afloat and the sources' fuel is spent; truncated after
max_steps steps.
"""

from __future__ import annotations

import gymnasium as gym
import numpy as np
from gymnasium import spaces

from .task import environment_task
from .task_rendering import RendersTask


class SpillResponseEnv(RendersTask, gym.Env):
    """Response vessels recovering oil on a marlinth spill. Keyword arguments: `map` (a bundled map
    name or a map file), the task (`vessels`, `vessel_speed`, `directions`, `sweep_radius`,
    `sweep_shape`, `recovery_capacity`, `shoreline_penalty`, `max_steps`, `smoothed_density`,
    `start_distance`), the scenario (`sources` as a list of (x, y) cells, `wind` as (along x, along
    y), `currents` as (v, u) arrays of shape (y_size, x_size), `particles` as (x, y) positions,
    `vessel_positions`; each drawn from the episode's seed when left out) and the simulator's
    parameters (`dt`, `kw`, `kc`, `gamma`, `flow`, `number_of_sources`, `max_contamination_value`,
    `source_fuel`, `triangular`)."""

    metadata = {"render_modes": ["human", "rgb_array"], "render_fps": 8}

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
        task = self.task
        self.render_mode = render_mode
        self.action_space = spaces.MultiDiscrete([len(task.moves)] * vessels)
        self.observation_space = spaces.Box(0.0, 1.0, shape=(2 + vessels, task.x_size, task.y_size),
                                            dtype=np.float32)
        self._renderer = None

    def reset(self, *, seed: int | None = None, options: dict | None = None):
        super().reset(seed=seed)
        self.task.start(self.np_random)
        if self.render_mode == "human":
            self.render()
        return self.task.picture(), self._info(np.zeros(self.task.settings.vessels, dtype=np.int64), 0)

    def step(self, action):
        if self.task.sim is None:
            raise RuntimeError("call reset() before step()")
        moves = np.asarray(action).tolist()
        count = len(self.task.moves)
        if not (isinstance(moves, list) and len(moves) == self.task.settings.vessels
                and all(isinstance(m, int) and not isinstance(m, bool) and 0 <= m < count for m in moves)):
            raise ValueError(f"action must be {self.task.settings.vessels} moves from 0 to {count - 1}, got {moves}")
        outcome = self.task.advance(moves)
        if self.render_mode == "human":
            self.render()
        return (self.task.picture(), outcome.reward, outcome.terminated, outcome.truncated,
                self._info(outcome.recovered, outcome.arrived))

    def _info(self, recovered: np.ndarray, arrived: int) -> dict:
        info = self.task.info()
        info["recovered"] = recovered
        info["arrived"] = arrived
        return info

    def render(self):
        if self.render_mode is None:
            gym.logger.warn("render() called without a render_mode; pass render_mode='rgb_array' or 'human'")
            return None
        return self._render_frame()
