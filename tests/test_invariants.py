"""Long seeded runs on random maps, checking the bookkeeping after every step.

Each of 40 seeds makes its own map and parameters (with NumPy's seeded generator) and runs 50 steps.

Maps have land of value 0, cells of other values, water, and capacities down to one particle per
cell; some runs blow particles off the map and release from sources on the map's edges, others keep
everything inside a basin ringed by land. After every step:
  - the shapes are those of the rules, and density counts exactly the particles in each cell (so its
    sum is the number of particles);
  - every particle is on the map, on a cell the rules allow (see scenario_checks.py);
  - the fuel: the number of particles released in the step follows from the rules' release loop. The
    accumulator alone decides how many attempts each source makes as long as fuel remains (an attempt
    costs 1 whether it lands or not), and every attempt that lands off the map prints a notice. So the
    step released min(attempts - notices, fuel left) particles, which must match the change in the
    number of particles plus those that left: never negative, never more than were there, and none at
    all inside a closed basin, where old particles also keep their order and either stay put or move
    onto water.
"""

import math

import numpy as np
import pytest

import marlinth
from scenario_checks import ScenarioWatch

SPAWNED_OUTSIDE = "something really bad happened with simulator, particle spawned outside map"
STEPS = 50


class ReleaseModel:
    """The release loop's accumulator (a 32-bit float) and fuel, step by step."""

    def __init__(self, flow, dt, fuel, sources):
        self.flow, self.dt, self.fuel, self.sources = flow, dt, fuel, sources
        self.accumulator = np.float32(0.0)

    def step(self, off_map_attempts):
        """Particles released in one step in which off_map_attempts attempts landed off the map."""
        fuel_before = self.fuel
        if fuel_before <= 0:
            assert off_map_attempts == 0
            return 0
        attempts, accumulator = 0, self.accumulator
        for _ in range(self.sources):
            accumulator = np.float32(float(accumulator) + self.flow)
            while float(accumulator) * self.dt > 1.0:
                attempts += 1
                accumulator = np.float32(accumulator - np.float32(1.0))
        # If the fuel lasted, every attempt the accumulator allowed was made; if it ran out, all of it
        # was released (and the accumulator no longer matters).
        assert off_map_attempts <= attempts
        released = min(attempts - off_map_attempts, fuel_before)
        self.fuel -= released
        self.accumulator = accumulator
        return released


def scenario(seed):
    """A random map and parameters, from a seeded generator: each seed gives a different scenario."""
    rng = np.random.default_rng(seed)

    def pick(values):
        return values[rng.integers(len(values))]

    closed = seed % 2 == 0
    x_size, y_size = int(rng.integers(8, 29)), int(rng.integers(8, 29))
    dt = pick([0.5, 1.0, 2.0])
    kw = pick([0.0, 0.3, 1.0] if closed else [0.5, 1.0, 2.0])
    kc = pick([0.0, 0.5, 1.0])
    gamma = pick([0.0, 0.3, 0.7, 1.5])
    cells = np.ones((x_size, y_size), dtype=np.int32)
    # Blobs of land (0) and of other values.
    for _ in range(rng.integers(0, 7)):
        x0, y0 = rng.integers(0, x_size), rng.integers(0, y_size)
        cells[x0 : x0 + rng.integers(1, 6), y0 : y0 + rng.integers(1, 6)] = pick([0, 0, 2, -3])
    sources = int(rng.integers(1, 5))
    if closed:
        # A ring of land wider than any move or jitter: nothing can leave, no attempt lands off the map.
        # Sources are drawn by the reset among the water cells inside.
        border = math.ceil((kw + kc) * dt + 4 * gamma) + 1
        if min(x_size, y_size) <= 2 * border + 1:
            x_size = y_size = 2 * border + 6
            cells = np.ones((x_size, y_size), dtype=np.int32)
        cells[:border, :] = cells[-border:, :] = 0
        cells[:, :border] = cells[:, -border:] = 0
        cells[border + 1, border + 1] = 1  # at least one water cell
        source_points = None
    else:
        # Sources on the edges (water made sure of) and anywhere else.
        points = []
        for _ in range(sources):
            x, y = int(rng.integers(0, x_size)), int(rng.integers(0, y_size))
            edge = pick(["x0", "x1", "y0", "y1", "inside"])
            x = {"x0": 0, "x1": x_size - 1}.get(edge, x)
            y = {"y0": 0, "y1": y_size - 1}.get(edge, y)
            cells[x, y] = 1
            points.append((x, y))
        source_points = np.array(points, dtype=np.int32).T
    kwargs = {
        "_dt": dt, "_kw": kw, "_kc": kc, "_gamma": gamma,
        "_flow": pick([0.4, 1.5, 3.0, 7.25]),
        "_number_of_sources": sources,
        "_max_contamination_value": int(rng.integers(1, 5)),
        "_source_fuel": pick([0, 30, 150, 400, 400]),
        "_random_seed": int(rng.integers(0, 2**31)),
        "_triangular": bool(rng.integers(0, 2)),
    }
    return cells, closed, source_points, kwargs


@pytest.mark.parametrize("seed", range(40))
def test_long_runs_keep_counts_positions_and_fuel(capfd, seed):
    cells, closed, source_points, kwargs = scenario(seed)
    sim = marlinth.marlinth(cells, **kwargs)
    if source_points is None:
        sim.reset()
    else:
        sim.reset(_source_points_pos=source_points)
    watch = ScenarioWatch(cells, kwargs["_gamma"], kwargs["_number_of_sources"])
    watch.consistent = True
    watch.particles_replaced(sim)
    positions, _ = watch.check(sim)
    fuel = ReleaseModel(kwargs["_flow"], kwargs["_dt"], kwargs["_source_fuel"], kwargs["_number_of_sources"])
    capfd.readouterr()

    for _ in range(STEPS):
        before = positions
        sim.step()
        off_map_attempts = capfd.readouterr().out.splitlines().count(SPAWNED_OUTSIDE)
        positions, _ = watch.check(sim)
        released = fuel.step(off_map_attempts)
        left = before.shape[1] + released - positions.shape[1]
        assert 0 <= left <= before.shape[1]
        if closed:
            assert left == 0 and off_map_attempts == 0
            old = positions[:, : before.shape[1]]
            moved = (old != before).any(axis=0)
            assert (cells[old[0, moved].astype(int), old[1, moved].astype(int)] == 1).all()
    assert fuel.fuel >= 0
