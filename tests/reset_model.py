"""What a reset must generate, worked out in Python from a model engine (mt19937_model.Engine).

Each function consumes model draws in the order in which the reset makes them, so a test can chain
them (sources, then wind, then currents) and compare every generated member with the simulator's.
"""

import numpy as np

PI = 3.141592653589793


def visitable_cells(base):
    """The water cells (value exactly 1) as rows (x, y) of an array, ordered by y, then x."""
    # Scanning the transpose row by row walks y in the outer and x in the inner loop.
    ys, xs = np.nonzero(np.asarray(base).T == 1)
    return np.column_stack((xs, ys))


def index_spacing(n):
    """n integers spaced linearly from 0 to n with integer arithmetic (0, 2 for n = 2; 1 for n = 1)."""
    if n == 1:
        return [1]
    return [k * (n // (n - 1)) for k in range(n)] if n >= 2 else []


def index_grids(x_size, y_size):
    """The x and y index grids: y_size rows, x_size columns."""
    xs = np.array(index_spacing(x_size), dtype=np.int64)
    ys = np.array(index_spacing(y_size), dtype=np.int64)
    return np.tile(xs, (y_size, 1)), np.tile(ys[:, None], (1, x_size))


def draw_sources(engine, cells, number_of_sources):
    """One uniform_int(0, n - 1) per source, picking an entry of the visitable cells."""
    picks = [cells[engine.uniform_int(0, len(cells) - 1)] for _ in range(number_of_sources)]
    return np.array(picks, dtype=np.int32).reshape(number_of_sources, 2).T


def draw_wind(engine):
    x_component = engine.uniform_real(-1.0, 1.0)
    y_component = engine.uniform_real(-1.0, 1.0)
    return np.array([x_component, y_component])


def sinusoidal_currents(engine, x_size, y_size):
    """The periodic pattern: shifts a (applied to x) and b (applied to y), then L1..L4; returns (u, v)."""
    a = engine.uniform_int(0, y_size - 1)
    b = engine.uniform_int(0, x_size - 1)
    x_grid, y_grid = index_grids(x_size, y_size)
    X = (x_grid - a).astype(np.float64)
    Y = (y_grid - b).astype(np.float64)
    l1 = engine.uniform_real(3.0, 100.0)
    l2 = engine.uniform_real(3.0, 100.0)
    u = np.cos((PI / l2) * Y) * np.sin((PI / l1) * X)
    l3 = engine.uniform_real(3.0, 100.0)
    l4 = engine.uniform_real(3.0, 100.0)
    v = np.sin((PI / l4) * Y) * (-np.cos((PI / l3) * X))
    return u, v


def triangular_currents(engine, x_size, y_size, source, scale=1.0, exponent=1.2):
    """The field pointing away from source (x, y) along the axis of the larger distance; returns (u, v)."""
    u = np.zeros((y_size, x_size))
    v = np.zeros((y_size, x_size))
    sx, sy = float(source[0]), float(source[1])
    for i in range(1, y_size - 1):  # i: y coordinate, a row
        for j in range(1, x_size - 1):  # j: x coordinate, a column
            dx, dy = j - sx, i - sy
            if dx == 0 and dy == 0:
                u[i, j] = scale * engine.uniform_int(-1, 1)
                v[i, j] = scale * engine.uniform_int(-1, 1)
            elif abs(dx) > abs(dy):
                v[i, j] = scale * dx / abs(dx) ** exponent
            else:
                u[i, j] = scale * dy / abs(dy) ** exponent
    return u, v


def default_reset(engine, base, number_of_sources, triangular=False):
    """Everything a reset with no input given draws, in its order: sources, wind, currents."""
    x_size, y_size = base.shape
    sources = draw_sources(engine, visitable_cells(base), number_of_sources)
    wind = draw_wind(engine)
    if triangular:
        if number_of_sources == 0:
            currents = np.zeros((y_size, x_size)), np.zeros((y_size, x_size))
        else:
            currents = triangular_currents(engine, x_size, y_size, sources[:, 0])
    else:
        currents = sinusoidal_currents(engine, x_size, y_size)
    return {"source_points": sources, "wind_speed": wind, "u": currents[0], "v": currents[1]}


def next_wind(sim, sources):
    """The wind that the simulator's engine draws next, seen through a reset that draws nothing else.

    Sources (valid ones, or an empty matrix for a simulator without sources) and currents are given and
    the particles are put on the sources, so the only draws of this reset are the two of the wind.
    """
    y_size, x_size = sim.x.shape
    sim.reset(
        _seed=-1,
        _source_points_pos=np.asarray(sources, dtype=np.int32),
        _u=np.zeros((y_size, x_size)),
        _v=np.zeros((y_size, x_size)),
    )
    return np.array(sim.wind_speed)
