"""Checks of a simulator's state that hold after every reset and every step, from the rules alone.

Shared by the fuzz and invariant tests. The state is read through the attributes only.

Where a particle may be:
  - a particle placed by a reset sits anywhere on the map and keeps its exact position until it moves;
  - a move in the transport phase only ends on a water cell (value 1): a proposal onto any other value
    leaves the particle where it is, and the free-cell search only picks water;
  - a release whose jittered cell has value 0 puts the particle exactly on its source (water); any other
    value keeps the jittered position, so a released particle may also sit on a cell of a value other
    than 0 and 1, at most 2 |gamma| from its source in each direction (the jitter is gamma times a
    draw from [-2, 2)).
So every particle's cell is on the map, and it is water, or the particle is still where a reset put it,
or its cell's value is not 0 and it lies within the jitter span of a source.
"""

import numpy as np


def cells_of(positions, x_size, y_size):
    """The cells of the positions (truncated toward zero) and whether each lies on the map."""
    xs, ys = positions[0], positions[1]
    with np.errstate(invalid="ignore"):
        on_map = (xs > -1) & (xs < x_size) & (ys > -1) & (ys < y_size)
    ix = np.trunc(np.where(on_map, xs, 0)).astype(np.int64)
    iy = np.trunc(np.where(on_map, ys, 0)).astype(np.int64)
    return ix, iy, on_map


def recount(positions, x_size, y_size):
    ix, iy, on_map = cells_of(positions, x_size, y_size)
    counts = np.zeros((x_size, y_size), dtype=np.int64)
    np.add.at(counts, (ix[on_map], iy[on_map]), 1)
    return counts


def check_shapes(sim, x_size, y_size, number_of_sources):
    assert sim.x.shape == (y_size, x_size) and sim.y.shape == (y_size, x_size)
    assert sim.source_points.shape == (2, number_of_sources)
    assert sim.contamination_position.shape[0] == 2
    assert sim.density.shape == (x_size, y_size)
    assert sim.u.shape == (y_size, x_size) and sim.v.shape == (y_size, x_size)
    assert sim.wind_speed.shape == (2,)


class ScenarioWatch:
    """Follows one simulator across resets and steps and checks its state after each of them.

    consistent: whether the counts are known to agree with the positions (true after a completed reset;
    a reset that fails at the currents has already replaced the particles but not the counts).
    """

    def __init__(self, base, gamma, number_of_sources):
        self.base = np.asarray(base)
        self.x_size, self.y_size = self.base.shape
        self.gamma = gamma
        self.number_of_sources = number_of_sources
        self.consistent = False
        self.placed = set()  # positions put by the last reset that replaced the particles
        self.sources = set()  # every source cell since then

    def particles_replaced(self, sim):
        self.placed = {tuple(column) for column in np.array(sim.contamination_position).T}
        self.sources = set()
        self.sources_seen(sim)

    def sources_seen(self, sim):
        self.sources |= {tuple(column) for column in np.array(sim.source_points).T}

    def check(self, sim):
        check_shapes(sim, self.x_size, self.y_size, self.number_of_sources)
        positions = np.array(sim.contamination_position)
        ix, iy, on_map = cells_of(positions, self.x_size, self.y_size)
        assert on_map.all(), f"particles off the map: {positions[:, ~on_map]}"
        density = np.array(sim.density)
        if self.consistent:
            np.testing.assert_array_equal(density, recount(positions, self.x_size, self.y_size))
        values = self.base[ix, iy]
        for k in np.flatnonzero(values != 1):
            position = (positions[0, k], positions[1, k])
            if position in self.placed:
                continue
            assert values[k] != 0, f"particle {k} at {position} on a cell of value 0"
            span = 2 * abs(self.gamma) * (1 + 1e-12)
            assert any(abs(position[0] - sx) <= span and abs(position[1] - sy) <= span for sx, sy in self.sources), (
                f"particle {k} at {position} on a cell of value {values[k]}, away from every source {self.sources}")
        return positions, density
