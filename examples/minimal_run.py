"""A minimal run
=============

The smallest complete run: build a simulator on a map file, reset a scenario, step, read back.

    .venv/bin/python examples/minimal_run.py
"""

import numpy as np

import marlinth
from marlinth_tools.maps import resolve_map

# Any map file works here; this one ships with the tools (x = line of the file, y = column).
map_path = str(resolve_map("strait_of_gibraltar").path)

sim = marlinth.marlinth(map_path, _dt=2.0, _flow=5.0, _number_of_sources=2, _source_fuel=500, _random_seed=42)
# Sources on two water cells in the strait; wind, currents and the initial particles are drawn.
sim.reset(_seed=42, _source_points_pos=np.array([[75, 80], [100, 110]], dtype=np.int32))

for step in range(1, 51):
    sim.step()
    if step % 10 == 0:
        print(f"step {step:3d}: {sim.contamination_position.shape[1]:4d} particles afloat")

density = sim.density                        # int32, (x_size, y_size): particles per cell
smoothed = sim.get_normalized_density()      # float64, same shape: share of cell capacity, smoothed
x, y = np.unravel_index(np.argmax(smoothed), smoothed.shape)
print(f"map {density.shape[0]} x {density.shape[1]} cells; wind {sim.wind_speed.round(3)}")
print(f"thickest oil at cell x={x}, y={y}: {density[x, y]} particles, smoothed {smoothed[x, y]:.2f}")
