"""Runs a short seeded scenario and prints a digest of everything it produced.

Two builds of the module that behave alike print the same line: scripts/check_packaging.sh runs this
with the installed wheel and with the development build and compares the two. The map has land, a
bay and an island, so the run crosses land, full cells and the map's edge.
"""

import hashlib

import numpy as np

import marlinth

water = np.ones((30, 40), dtype=np.int32)
water[:4, :] = 0  # a coast along the top
water[4:12, 15:20] = 0  # a headland
water[18:22, 28:31] = 2  # an island
sim = marlinth.marlinth(water, _dt=2.0, _flow=20.0, _max_contamination_value=3, _source_fuel=400, _random_seed=11)
# Sources at least two cells inside the edges, so no release attempt falls off the map; wind and
# currents are drawn.
sources = np.array([[15, 25, 10], [10, 30, 35]], dtype=np.int32)
sim.reset(_seed=11, _source_points_pos=sources)
digest = hashlib.sha256()
for _ in range(40):
    sim.step()
    digest.update(sim.density.tobytes(order="F"))
for array in (sim.contamination_position, sim.source_points, sim.wind_speed, sim.u, sim.v,
              sim.get_normalized_density(), sim.get_normalized_density(False)):
    digest.update(np.ascontiguousarray(array).tobytes())
print(marlinth.__version__, sim.contamination_position.shape[1], digest.hexdigest())
