"""The reward of the spill-response task and the coastal cells it watches.

    reward = recovered - shoreline_penalty * arrived

recovered: particles the vessels took out of the water this step (all vessels together).
arrived:   max(0, C_after_step - C_before), where C is the number of particles in coastal cells,
           C_before counted at the start of the step (after the previous step's recovery) and
           C_after_step right after the simulator's step, before the vessels recover anything. So
           oil that reaches the coast is charged once, in the step it arrives, even when a vessel
           picks it up at once; oil moving along the coast is not charged again.

Coastal cells are the water cells with land (any cell that is not water) among their 8
neighbours; the map's edge is open sea, not land."""

from __future__ import annotations

import numpy as np


def coastal_cells(water: np.ndarray) -> np.ndarray:
    """Water cells next to land (8 neighbours), as a bool array of the map's shape."""
    land = np.pad(~water, 1, constant_values=False)
    x_size, y_size = water.shape
    near_land = np.zeros_like(water)
    for dx in (-1, 0, 1):
        for dy in (-1, 0, 1):
            if dx or dy:
                near_land |= land[1 + dx:1 + dx + x_size, 1 + dy:1 + dy + y_size]
    return water & near_land


def coastal_load(coastal: np.ndarray, cell_x: np.ndarray, cell_y: np.ndarray) -> int:
    """Particles whose cell is coastal (the cells must lie on the map)."""
    return int(np.count_nonzero(coastal[cell_x, cell_y]))


def step_reward(recovered: int, arrived: int, shoreline_penalty: float) -> float:
    return float(recovered) - shoreline_penalty * float(arrived)
