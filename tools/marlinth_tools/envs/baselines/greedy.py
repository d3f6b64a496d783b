"""The greedy heuristic: every vessel takes the move after which its sweep covers the most oil; a
vessel with no oil within reach heads for the densest oil on the map (on the oil-mass levels, oil
in tonnes). Vessels choose in turn, and
the oil a vessel will sweep is taken off the picture for the vessels after it, so two vessels do not
chase the same patch. It reads the whole map's oil from the simulator."""

from __future__ import annotations

import numpy as np

from ..vessels import in_sweep, move_vessels


class GreedyPolicy:
    def bind(self, env) -> None:
        self.use(env.unwrapped.task)

    def use(self, task) -> None:
        """Acts on this task's episode from now on."""
        settings = task.settings
        self.task = task
        self.moves = task.moves
        self.speed = settings.vessel_speed
        self.radius = settings.sweep_radius
        self.shape = settings.sweep_shape

    def __call__(self, observation) -> np.ndarray:
        return self.act_on_task()

    def act_on_task(self) -> np.ndarray:
        """The moves in the bound task's episode now: those `act` gives for its picture, read
        straight from the task."""
        task = self.task
        return self.act_on(task.oil_map(), task.water, task.vessels)

    def act(self, picture: np.ndarray) -> np.ndarray:
        """The moves from a whole-map picture: oil, land, then one channel per vessel."""
        vessels = np.argwhere(picture[2:] == 1)            # rows (vessel, x, y), vessel order
        return self.act_on(picture[0].astype(np.float64), picture[1] == 0, vessels[np.argsort(vessels[:, 0]), 1:])

    def act_on(self, oil: np.ndarray, water: np.ndarray, positions: np.ndarray) -> np.ndarray:
        """The moves from the oil (float64, changed: each vessel's sweep is taken off it), the water
        and the vessels' cells in vessel order."""
        actions = np.zeros(len(positions), dtype=np.int64)
        for k, position in enumerate(positions):
            candidates = move_vessels(np.repeat(position[None], len(self.moves), axis=0),
                                      np.arange(len(self.moves)), self.moves, water, self.speed)
            scores = np.array([self._swept(oil, cell) for cell in candidates])
            if scores.max() > 0:
                best = int(np.argmax(scores))
            else:
                # Nothing within reach: the move that brings the vessel closest to the densest oil.
                target = np.unravel_index(int(np.argmax(oil)), oil.shape)
                distance = np.abs(candidates - np.array(target)).max(axis=1)
                best = int(np.argmin(distance))
            actions[k] = best
            window, swept = self._sweep(oil, candidates[best])
            window[swept] = 0.0
        return actions

    def _swept(self, oil: np.ndarray, cell: np.ndarray) -> float:
        if self.shape == "square":
            # The whole window is the sweep: its cells in the same order as the masked ones below,
            # so the same sum, bit for bit.
            x0, y0 = max(cell[0] - self.radius, 0), max(cell[1] - self.radius, 0)
            return float(oil[x0:cell[0] + self.radius + 1, y0:cell[1] + self.radius + 1].ravel().sum())
        window, swept = self._sweep(oil, cell)
        return float(window[swept].sum())

    def _sweep(self, oil: np.ndarray, cell: np.ndarray) -> tuple[np.ndarray, np.ndarray]:
        """The window of `oil` around `cell` (a view) and which of its cells a sweep from `cell` covers."""
        x0, y0 = max(cell[0] - self.radius, 0), max(cell[1] - self.radius, 0)
        window = oil[x0:cell[0] + self.radius + 1, y0:cell[1] + self.radius + 1]
        xs, ys = np.indices(window.shape)
        return window, in_sweep(xs + x0, ys + y0, cell, self.radius, self.shape)
