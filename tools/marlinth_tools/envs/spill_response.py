"""The spill-response task as a Gymnasium environment: one agent steers all the vessels.

    import gymnasium
    env = gymnasium.make("marlinth/SpillResponse-v0", map="gulf_of_mexico", vessels=2)
    observation, info = env.reset(seed=1)
    observation, reward, terminated, truncated, info = env.step(env.action_space.sample())

Action: MultiDiscrete([moves] * vessels), one move per vessel: 0 stays, 1..4 go -x, +x, -y, +y
(x is the map's row, y its column), and with 8 directions 5..8 go -x-y, -x+y, +x-y, +x+y; a vessel
goes up to `vessel_speed` cells and stops before land or the map's edge.

Observation (see observations.py): by default float32, shape (2 + vessels, x_size, y_size), every
value in [0, 1]:
    channel 0      the normalized density (oil per cell as a share of the cell's capacity; smoothed
                   unless smoothed_density=False), clipped to [0, 1]
    channel 1      land: 1 on every cell that is not water
    channel 2 + k  vessel k: 1 on its cell, 0 elsewhere
With `observation="local"` one window of side `view` centred on each vessel; `obs_dtype="uint8"`
gives 0..255 images (channels last unless `channels_last=False`); `source_channel` and
`drift_channels` add the sources and the wind and current. The reset's info names the channels
under "channels".

Reward (see reward.py): particles recovered this step - shoreline_penalty * particles that reached
coastal cells this step; with an `oil` (the oil-mass levels, oil_mass.py) the same in tonnes of the
oil those particles still hold, which the step's info gives as "recovered_tonnes" (per vessel) and
"arrived_tonnes".

Episode end: terminated when no oil is afloat and the sources' fuel is spent (with
end_when_ashore, also when all oil left lies on the coast); truncated after max_steps steps.
"""

from __future__ import annotations

import gymnasium as gym
import numpy as np
from gymnasium import spaces

from .cloning import Clonable
from .observations import ObservationBuilder
from .task import environment_task
from .task_rendering import RendersTask


class SpillResponseEnv(Clonable, RendersTask, gym.Env):
    """Response vessels recovering oil on a marlinth spill. Keyword arguments: `map` (a bundled map
    name or a map file), the task (`vessels`, `vessel_speed`, `directions`, `sweep_radius`,
    `sweep_shape`, `recovery_capacity`, `shoreline_penalty`, `max_steps`, `smoothed_density`,
    `start_distance`, `release_steps`, `wind_strength`, `current_strength`, `end_when_ashore`), the
    observation (`observation`, `view`, `global_size`, `obs_dtype`, `channels_last`, `cell_pixels`,
    `source_channel`, `drift_channels`), the scenario (`sources` as a list of (x, y) cells, `wind` as
    (along x, along y), `currents` as (v, u) arrays of shape (y_size, x_size), `particles` as (x, y)
    positions, `vessel_positions`; each drawn from the episode's seed when left out) and the
    simulator's parameters (`dt`, `kw`, `kc`, `gamma`, `flow`, `number_of_sources`,
    `max_contamination_value`, `source_fuel`, `triangular`)."""

    metadata = {"render_modes": ["human", "rgb_array"], "render_fps": 8}

    def __init__(self, map: str = "gulf_of_mexico", *, render_mode: str | None = None, **options):
        self.task, settings = environment_task(render_mode, self.metadata["render_modes"], map, options)
        self.observer = ObservationBuilder(self.task, settings, per_agent=False)
        self.render_mode = render_mode
        self.action_space = spaces.MultiDiscrete([len(self.task.moves)] * self.task.settings.vessels)
        self.observation_space = self.observer.space()
        self._renderer = None

    def reset(self, *, seed: int | None = None, options: dict | None = None):
        super().reset(seed=seed)
        self.task.start(self.np_random)
        self.observer.start()
        if self.render_mode == "human":
            self.render()
        vessels = self.task.settings.vessels
        oil = self.task.settings.oil is not None
        info = self._info(np.zeros(vessels, dtype=np.int64), 0, np.zeros(vessels) if oil else None, 0.0 if oil else None)
        info.update(self.observer.info())
        return self._observation(), info

    def step(self, action):
        if self.task.sim is None:
            raise RuntimeError("call reset() before step()")
        outcome = self.task.advance(self.checked_moves(action))
        if self.render_mode == "human":
            self.render()
        return (self._observation(), outcome.reward, outcome.terminated, outcome.truncated,
                self._info(outcome.recovered, outcome.arrived, outcome.recovered_tonnes, outcome.arrived_tonnes))

    def checked_moves(self, action) -> np.ndarray:
        """The action as one move per vessel, refused unless it is that (bools are not moves)."""
        moves = np.asarray(action)
        count = len(self.task.moves)
        # A few vessels: their moves checked as plain integers, cheaper than array reductions.
        if (moves.dtype.kind not in "iu" or moves.shape != (self.task.settings.vessels,)
                or not all(0 <= m < count for m in moves.tolist())):
            raise ValueError(f"action must be {self.task.settings.vessels} whole-number moves from 0 to {count - 1}, "
                             f"got {np.asarray(action).tolist()!r}")
        return moves

    def _observation(self) -> np.ndarray:
        self.observer.refresh()
        return self.observer.write(self.observer.new())

    def _info(self, recovered: np.ndarray, arrived: int, recovered_tonnes=None, arrived_tonnes=None) -> dict:
        info = self.task.info()
        info["recovered"] = recovered
        info["arrived"] = arrived
        if recovered_tonnes is not None:
            info["recovered_tonnes"] = recovered_tonnes
            info["arrived_tonnes"] = arrived_tonnes
        return info

    def render(self):
        if self.render_mode is None:
            gym.logger.warn("render() called without a render_mode; pass render_mode='rgb_array' or 'human'")
            return None
        return self._render_frame()
