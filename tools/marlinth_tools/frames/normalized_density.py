"""The simulator's normalized densities for the cells near oil only, bit for bit.

`get_normalized_density` writes a float64 result of the whole map (128 MB on 4000 x 4000 cells) at
every call, though on a large map the oil holds a tiny share of the cells and every other cell is 0.
A run's frames need only the cells that are not 0, so they are worked out here from the counts of
the cells near oil, by the module's own arithmetic in its own order:

- plain: count / m, for the water cells (value 1) that hold a count;
- smoothed: for each water cell within two cells of a count, over its 5 x 5 neighbours (a = 0 .. 4
  outside, b = 0 .. 4 inside, neighbour (x + a - 2, y + b - 2)), a neighbour counts when it lies in
  x 2 .. x_size - 3, y 2 .. y_size - 2 and its map value is not 0; one that counts adds
  (count * weight) / m to the running sum s, one that does not takes its weight off the divisor w,
  which starts as the kernel's sum; the value is s / w, or 0.0 when no neighbour counts.

With a positive capacity m a cell that is not near a count is +0.0 in both forms (its sum only adds
0 / m = +0.0), so leaving it out changes nothing. The tests hold these values against the module's."""

from __future__ import annotations

import math
from decimal import Decimal, localcontext

import numpy as np

# The kernel's weights: exp(-(r * r) / s) / (pi * s) for the offsets (i, j) in -2 .. 2, r the
# distance, s = 2 sigma^2 with sigma 1, pi as the double 3.141592653589793.
KERNEL_SIGMA = 1.0
PI = 3.141592653589793
# The cells near oil are found in the box around it while the box has at most this many cells per
# cell with oil; beyond, sorting the neighbours of those cells is quicker.
BOX_CELLS_PER_CELL = 64


def distinct(values: np.ndarray) -> np.ndarray:
    """The distinct values, ascending (np.unique, by a sort: its hashing is several times slower on
    the large arrays of cells met here)."""
    ordered = np.sort(values)
    keep = np.ones(ordered.size, dtype=bool)
    keep[1:] = ordered[1:] != ordered[:-1]
    return ordered[keep]


def correctly_rounded_exp(x: float) -> float:
    """e**x rounded once to the nearest double, as the core computes it (the C library's exp and
    NumPy's may be a last bit off on some machines): decimal's exp is correctly rounded to 60
    digits, which the conversion to float rounds again only for a value within 1e-60 of a midpoint."""
    with localcontext() as context:
        context.prec = 60
        return float(Decimal(x).exp())


def smoothing_kernel() -> tuple[np.ndarray, float]:
    """The 5 x 5 weights (entry [a, b] for offset (a - 2, b - 2)) and their sum, accumulated row by
    row from 0 as the simulator accumulates it."""
    s = 2.0 * KERNEL_SIGMA * KERNEL_SIGMA
    kernel = np.zeros((5, 5))
    total = 0.0
    for i in range(-2, 3):
        for j in range(-2, 3):
            r = math.sqrt(float(i * i + j * j))
            kernel[i + 2, j + 2] = correctly_rounded_exp(-(r * r) / s) / (PI * s)
            total += float(kernel[i + 2, j + 2])
    return kernel, total


def smoothing_window(x_size: int, y_size: int) -> np.ndarray:
    """Cells whose own oil counts in the smoothed density: x in 2 .. x_size - 3, y in 2 .. y_size - 2.
    The smoothing leaves out the oil of every other cell (an outer band of the map)."""
    window = np.zeros((x_size, y_size), dtype=bool)
    window[2:max(2, x_size - 2), 2:max(2, y_size - 1)] = True
    return window


class NormalizedDensity:
    """The plain and smoothed normalized densities of one map and capacity at the cells near oil.

    Cells are flat indices x * y_size + y (int64). `counts` is the simulator's `density` (a view, in
    any memory order), read only at the cells that hold particles.

    The smoothed value of a cell is worked out from the counts around it that are not 0: a count of
    0 adds (0 * weight) / m = +0.0, which leaves the sum as it is (the sum starts at +0.0 and is
    never -0.0), so the sum of a cell is the same when only its neighbours with a count are added, in
    the order of the scan. That order is kept by going through the 25 offsets in it and adding, at
    every offset, the terms of the cells with a count to the cells they are that neighbour of. A cell
    near a count that counts has a neighbour that counts, so its value is s / w; its divisor depends
    on the map alone."""

    def __init__(self, grid: np.ndarray, capacity: int):
        self.shape = grid.shape
        self.m = float(capacity)
        self.water = np.ascontiguousarray(grid == 1).ravel()
        self.window = smoothing_window(*grid.shape).ravel()
        self.counting = self.window & np.ascontiguousarray(grid != 0).ravel()
        self.kernel, self.kernel_sum = smoothing_kernel()

    @property
    def exact_near_oil(self) -> bool:
        """Whether the cells away from oil are +0.0 (a positive capacity): else every water cell has a
        value of its own (NaN for a capacity of 0, -0.0 for a negative one) and only the module's
        whole-map result gives them."""
        return self.m > 0

    # Every method takes `counts` and `occupied`: every cell whose count is not 0, ascending (cells
    # whose count is 0 may be among them), and gives cells (ascending) and their values, the cells
    # left out being +0.0.

    def _held(self, counts: np.ndarray, occupied: np.ndarray) -> tuple[np.ndarray, np.ndarray]:
        occupied = np.asarray(occupied, dtype=np.int64)
        x, y = np.divmod(occupied, self.shape[1])
        held = np.asarray(counts[x, y])
        nonzero = held != 0
        return occupied[nonzero], held[nonzero].astype(np.float64)

    def plain_at(self, counts: np.ndarray, occupied: np.ndarray) -> tuple[np.ndarray, np.ndarray]:
        """get_normalized_density(False) at the water cells with a count."""
        occupied, held = self._held(counts, occupied)
        water = self.water[occupied]
        return occupied[water], held[water] / self.m

    def smoothed_at(self, counts: np.ndarray, occupied: np.ndarray) -> tuple[np.ndarray, np.ndarray]:
        """get_normalized_density(True) at the water cells near a count."""
        occupied, held = self._held(counts, occupied)
        counting = self.counting[occupied]
        return self._smoothed(occupied[counting], held[counting], window_only=False)

    def shown(self, counts: np.ndarray, occupied: np.ndarray, plain: bool) -> tuple[np.ndarray, np.ndarray]:
        """The density the pictures draw: the plain density (`plain`), or the smoothed density in the
        window and the plain one in the map's outer band, whose own oil the smoothing leaves out."""
        if plain:
            return self.plain_at(counts, occupied)
        occupied, held = self._held(counts, occupied)
        band = self.water[occupied] & ~self.window[occupied]
        counting = self.counting[occupied]
        cells, values = self._smoothed(occupied[counting], held[counting], window_only=True)
        cells = np.concatenate([cells, occupied[band]])
        values = np.concatenate([values, held[band] / self.m])
        order = np.argsort(cells, kind="stable")
        return cells[order], values[order]

    def whole(self, counts: np.ndarray, occupied: np.ndarray, gaussian: bool) -> np.ndarray:
        """get_normalized_density(gaussian) itself: x_size x y_size float64, column-major as the module's.
        Its zeros are pages the system hands out zeroed when they are first read, not written here."""
        cells, values = (self.smoothed_at if gaussian else self.plain_at)(counts, occupied)
        result = np.zeros(self.shape, order="F")
        x, y = np.divmod(cells, self.shape[1])
        result[x, y] = values
        return result

    def _smoothed(self, occupied: np.ndarray, held: np.ndarray, window_only: bool) -> tuple[np.ndarray, np.ndarray]:
        """The smoothed values of the water cells near `occupied` (cells that count, holding the counts
        `held` as float64), of the window's alone with `window_only`."""
        x_size, y_size = self.shape
        targets = self.near(occupied)
        targets = targets[self.water[targets] & self.window[targets] if window_only else self.water[targets]]
        total = np.zeros(targets.shape)
        x, y = np.divmod(occupied, y_size)
        for a in range(5):
            for b in range(5):
                # The cells that have the cells `occupied` as their neighbour (a, b).
                tx, ty = x - (a - 2), y - (b - 2)
                on_map = (tx >= 0) & (tx < x_size) & (ty >= 0) & (ty < y_size)
                cell = (tx * y_size + ty)[on_map]
                at = np.minimum(np.searchsorted(targets, cell), max(targets.size - 1, 0))
                found = targets[at] == cell if targets.size else np.zeros(cell.shape, bool)
                at = at[found]
                total[at] = (held[on_map][found] * float(self.kernel[a, b])) / self.m + total[at]
        return targets, total / self.divisor(targets)

    def divisor(self, cells: np.ndarray) -> np.ndarray:
        """The kernel's sum less the weights of the neighbours that do not count, in the scan's order."""
        x_size, y_size = self.shape
        x, y = np.divmod(cells, y_size)
        divisor = np.full(cells.shape, self.kernel_sum)
        for a in range(5):
            # A neighbour off the map is clipped onto the map's outer band, where nothing counts.
            row = np.clip(x + (a - 2), 0, x_size - 1) * y_size
            for b in range(5):
                counts_here = self.counting[row + np.clip(y + (b - 2), 0, y_size - 1)]
                divisor = np.where(counts_here, divisor, divisor - float(self.kernel[a, b]))
        return divisor

    def near(self, cells: np.ndarray) -> np.ndarray:
        """The cells within two cells (in both directions) of `cells`, ascending."""
        x_size, y_size = self.shape
        if not cells.size:
            return cells
        x, y = np.divmod(cells, y_size)
        x0, y0 = max(int(x.min()) - 2, 0), max(int(y.min()) - 2, 0)
        x1, y1 = min(int(x.max()) + 3, x_size), min(int(y.max()) + 3, y_size)
        if (x1 - x0) * (y1 - y0) <= BOX_CELLS_PER_CELL * cells.size:
            # The box around them, marked and widened by two cells each way.
            marked = np.zeros((x1 - x0 + 4, y1 - y0 + 4), dtype=bool)
            marked[x - x0 + 2, y - y0 + 2] = True
            rows = marked.copy()
            for shift in (1, 2):
                rows[shift:] |= marked[:-shift]
                rows[:-shift] |= marked[shift:]
            near = rows.copy()
            for shift in (1, 2):
                near[:, shift:] |= rows[:, :-shift]
                near[:, :-shift] |= rows[:, shift:]
            bx, by = np.nonzero(near[2:-2, 2:-2])
            return (bx + x0) * y_size + (by + y0)
        around = []
        for a in range(-2, 3):
            for b in range(-2, 3):
                i, j = x + a, y + b
                on_map = (i >= 0) & (i < x_size) & (j >= 0) & (j < y_size)
                around.append((i * y_size + j)[on_map])
        return distinct(np.concatenate(around))
