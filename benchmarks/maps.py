"""Maps and particle clouds for the benchmarks, built from fixed seeds so every run measures the same work."""

import numpy as np

WATER, LAND = 1, 0


def all_water(x_size, y_size):
    return np.ones((x_size, y_size), dtype=np.int32)


def coastline(x_size, y_size, seed):
    """Open water at low y, a ragged coast running along x, land beyond it, and a scatter of islands."""
    draws = np.random.default_rng(seed)
    steps = draws.integers(-2, 3, size=x_size)
    coast = np.clip(y_size * 3 // 5 + np.cumsum(steps), y_size // 3, y_size - 3)
    cells = (np.arange(y_size)[None, :] < coast[:, None]).astype(np.int32)
    for _ in range(max(1, x_size * y_size // 4000)):
        cx, cy = draws.integers(0, x_size), draws.integers(0, y_size // 2)
        rx, ry = draws.integers(1, 5, size=2)
        cells[max(cx - rx, 0) : cx + rx, max(cy - ry, 0) : cy + ry] = LAND
    return cells


def enclosed_lagoon(size, lagoon):
    """Land everywhere but a lagoon of lagoon x lagoon water cells in the middle: no way out of it."""
    cells = np.full((size, size), LAND, dtype=np.int32)
    low = size // 2 - lagoon // 2
    cells[low : low + lagoon, low : low + lagoon] = WATER
    return cells, low


def uniform_particles(count, x_size, y_size, seed):
    """count positions spread uniformly over the map, in random order."""
    draws = np.random.default_rng(seed)
    # The upper bounds stay clear of the far edge, which rounding could otherwise reach.
    return np.vstack([draws.uniform(0, x_size - 1e-6, count), draws.uniform(0, y_size - 1e-6, count)])


def particles_on_water(cells, count, seed):
    """count positions on water cells: whole cells drawn uniformly, each with a random point inside."""
    draws = np.random.default_rng(seed)
    water_x, water_y = np.nonzero(cells == WATER)
    pick = draws.integers(0, water_x.size, count)
    inside = draws.uniform(0, 0.999, size=(2, count))
    return np.vstack([water_x[pick] + inside[0], water_y[pick] + inside[1]])
