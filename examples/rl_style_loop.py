"""A reinforcement-learning style loop
===================================

An environment-like wrapper around one simulator, as a reinforcement-learning loop would use it.

The observation after every step is the `density` array; the toy reward penalises oil in the cells
next to the coast, so an agent that moved the sources away from the shore would score better. The
agent here only picks random water cells for the sources at every episode.

    .venv/bin/python examples/rl_style_loop.py
"""

import numpy as np

import marlinth
from marlinth_tools.maps import read_map_grid, resolve_map


class SpillEnvironment:
    def __init__(self, map_name: str, sources: int = 2, **parameters):
        path = resolve_map(map_name).path
        self.sources = sources
        self.parameters = parameters
        self.map_path = str(path)
        self.water = read_map_grid(path) == 1
        land = ~self.water
        # Water cells with land among their 4 neighbours: oil there is about to beach.
        near_land = np.zeros_like(land)
        near_land[1:, :] |= land[:-1, :]
        near_land[:-1, :] |= land[1:, :]
        near_land[:, 1:] |= land[:, :-1]
        near_land[:, :-1] |= land[:, 1:]
        self.shore = self.water & near_land
        self.sim = None

    def reset(self, seed: int, source_cells: np.ndarray) -> np.ndarray:
        # Fuel is never refilled by reset, so every episode gets a fresh simulator.
        self.sim = marlinth.marlinth(self.map_path, _number_of_sources=self.sources, _random_seed=seed,
                                     **self.parameters)
        self.sim.reset(_seed=seed, _source_points_pos=source_cells.astype(np.int32))
        return np.array(self.sim.density)

    def step(self) -> tuple[np.ndarray, float]:
        self.sim.step()
        density = self.sim.density  # a read-only view: copy it to keep it past the next step
        reward = -float(density[self.shore].sum())
        return np.array(density), reward


env = SpillEnvironment("cyclades", sources=2, _dt=2.0, _source_fuel=400)
water_cells = np.argwhere(env.water)
rng = np.random.default_rng(0)
for episode in range(3):
    cells = water_cells[rng.choice(len(water_cells), size=env.sources, replace=False)].T  # 2 x sources
    observation = env.reset(seed=episode, source_cells=cells)
    total = 0.0
    for _ in range(40):
        observation, reward = env.step()
        total += reward
    print(f"episode {episode}: sources at {cells.T.tolist()}, {observation.sum()} particles afloat, "
          f"return {total:.0f}")
