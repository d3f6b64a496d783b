"""Response vessels: their moves on the grid, their sweeps and the particles they recover.

Cells are (x, y) as in the simulator: x is the row of the map, y the column. A vessel occupies one
water cell. Everything here works on whole arrays (all vessels, all particles) with NumPy, so the
cost per step stays a few small array operations whatever the number of particles."""

from __future__ import annotations

import numpy as np

# Action 0 stays; actions 1..4 are the four sides, 5..8 the diagonals (with 8 directions).
_MOVES = np.array([(0, 0), (-1, 0), (1, 0), (0, -1), (0, 1), (-1, -1), (-1, 1), (1, -1), (1, 1)],
                  dtype=np.int64)
MOVE_NAMES = ("stay", "-x", "+x", "-y", "+y", "-x-y", "-x+y", "+x-y", "+x+y")
SWEEP_SHAPES = ("square", "disc")


def moves_for(directions: int) -> np.ndarray:
    """The (dx, dy) of every action: stay and the 4 sides, or stay, the sides and the diagonals."""
    if directions not in (4, 8):
        raise ValueError(f"directions must be 4 or 8, got {directions!r}")
    return _MOVES[: directions + 1]


def move_vessels(positions: np.ndarray, actions: np.ndarray, moves: np.ndarray, water: np.ndarray,
                 speed: int) -> np.ndarray:
    """New positions (K x 2) after every vessel went up to `speed` cells in its action's direction.

    A vessel advances one cell at a time and stops before the first cell that is land or off the
    map, so it never leaves the water. Vessels do not block each other. The few vessels and cells
    make plain integers faster here than array operations."""
    x_size, y_size = water.shape
    moved = []
    for (x, y), action in zip(np.asarray(positions).tolist(), np.asarray(actions).tolist()):
        dx, dy = moves[action].tolist()
        if dx or dy:
            for _ in range(speed):
                nx, ny = x + dx, y + dy
                if not (0 <= nx < x_size and 0 <= ny < y_size and water[nx, ny]):
                    break
                x, y = nx, ny
        moved.append((x, y))
    return np.array(moved, dtype=np.int64).reshape(-1, 2)


def particle_cells(positions: np.ndarray) -> tuple[np.ndarray, np.ndarray]:
    """The cell of every particle (2 x N real positions): each coordinate truncated toward zero."""
    return np.trunc(positions[0]).astype(np.int64), np.trunc(positions[1]).astype(np.int64)


def in_sweep(cell_x: np.ndarray, cell_y: np.ndarray, vessel: np.ndarray, radius: int, shape: str) -> np.ndarray:
    """Which of the given cells lie in the sweep of a vessel: the square of side 2 * radius + 1
    centred on its cell, or the disc of cells whose centre lies within `radius` cells of its centre."""
    dx = cell_x - vessel[0]
    dy = cell_y - vessel[1]
    if shape == "square":
        return (np.abs(dx) <= radius) & (np.abs(dy) <= radius)
    return dx * dx + dy * dy <= radius * radius


def select_recovered(cell_x: np.ndarray, cell_y: np.ndarray, vessels: np.ndarray, radius: int, shape: str,
                     capacity: int) -> np.ndarray:
    """The vessel that recovers each particle, or -1 for the particles left in the water.

    Vessel 0 goes first, then vessel 1 on what is left, and so on; each takes the particles of its
    sweep in the order of the simulator's columns (the oldest first), at most `capacity` of them."""
    owner = np.full(cell_x.shape[0], -1, dtype=np.int64)
    # Every vessel's sweep over every particle at once (vessels x particles); most steps end here,
    # with no particle in any sweep.
    inside = in_sweep(cell_x[None, :], cell_y[None, :], vessels.T[:, :, None], radius, shape)
    if capacity == 0 or not inside.any():
        return owner
    for k in range(len(vessels)):
        candidates = np.flatnonzero(inside[k] & (owner < 0))[:capacity]
        owner[candidates] = k
    return owner


def sweep_cells(vessel: np.ndarray, radius: int, shape: str, x_size: int, y_size: int) -> np.ndarray:
    """The cells (M x 2) of a vessel's sweep that lie on the map, for drawing."""
    xs, ys = np.meshgrid(np.arange(vessel[0] - radius, vessel[0] + radius + 1),
                         np.arange(vessel[1] - radius, vessel[1] + radius + 1), indexing="ij")
    xs, ys = xs.ravel(), ys.ravel()
    keep = in_sweep(xs, ys, vessel, radius, shape) & (xs >= 0) & (xs < x_size) & (ys >= 0) & (ys < y_size)
    return np.column_stack([xs[keep], ys[keep]])
