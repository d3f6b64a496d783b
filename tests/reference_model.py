"""A slow, literal Python model of the simulator's time step and normalized density.

The tests compare the extension with this model bit for bit. It is written straight from the rules of
the step, the free-cell search, the draws and the density output, one particle at a time and without
any of the shortcuts the C++ core takes (compacting survivors, bounding the ring scan, appending all
releases at once), so that it fails where the core takes a shortcut that is not equivalent.

Coordinates follow the simulator: a map `base` and `density` are indexed [x][y]; the currents `u` and
`v` are indexed [y][x]; a position is [x, y].
"""

import math

import numpy as np

INT32_MIN = -(2**31)
INT32_MAX = 2**31 - 1
WORD_MASK = 0xFFFFFFFF


class Engine:
    """32-bit MT19937 words with the standard integer seeding.

    NumPy's legacy RandomState seeds its Mersenne Twister with exactly that seeding for an integer
    seed, and its bit generator hands out the tempered 32-bit words unchanged. Words are fetched in
    blocks and consumed one by one; only the consumed ones count.
    """

    def __init__(self, seed):
        self._bits = np.random.RandomState(seed & WORD_MASK)._bit_generator
        self._block = []
        self.words_drawn = 0

    def word(self):
        if not self._block:
            self._block = self._bits.random_raw(1024).tolist()[::-1]
        self.words_drawn += 1
        return self._block.pop()

    def uniform_int(self, a, b):
        """Uniform over a..b, both included: multiply-and-reject on 32-bit words."""
        span = (b - a) & WORD_MASK
        if span == WORD_MASK:
            value = (a + self.word()) & WORD_MASK
            return value - 2**32 if value > INT32_MAX else value
        n = span + 1
        product = self.word() * n
        if (product & WORD_MASK) < n:
            threshold = (2**32 - n) % n
            while (product & WORD_MASK) < threshold:
                product = self.word() * n
        return a + (product >> 32)

    def uniform_real(self, a, b):
        """Uniform on [a, b) from two words: the second gives the high 32 of 53 bits."""
        w1 = self.word()
        w2 = self.word()
        k = w2 * 2**21 + (w1 >> 11)
        u = k * 2.0**-53
        return (b - a) * u + a


def cell_coordinate(value):
    """The cell coordinate of a real coordinate (truncation toward zero), or None when there is none."""
    if math.isnan(value) or math.isinf(value):
        return None
    t = math.trunc(value)
    if t < INT32_MIN or t > INT32_MAX:
        return None
    return t


def format_coordinate(value):
    """A double as a C++ stream prints it by default: six significant digits, general notation."""
    return "%g" % value


def format_position(x, y):
    """Both coordinates right-aligned to the wider of the two, separated by one space."""
    a, b = format_coordinate(x), format_coordinate(y)
    width = max(len(a), len(b))
    return a.rjust(width) + " " + b.rjust(width)


def remove_column(columns, index):
    """Shifts the columns after `index` one place to the left, then drops the last one."""
    for k in range(index, len(columns) - 1):
        columns[k] = columns[k + 1]
    columns.pop()


MOVE_OUT = "something weird happened, erased particle where should be none, move out at "
MOVE_IN = "something weird happened, erased particle where should be none, move in at "
SPAWNED_OUTSIDE = "something really bad happened with simulator, particle spawned outside map"
LOOKED_TOO_LONG = "looked for too long"


class Model:
    """The state a step reads and writes, and the step itself.

    Everything is given: the map, the parameters, the scenario (sources, currents, wind, particles),
    the seed the engine starts from, and optionally counts that disagree with the positions, an
    accumulator and fuel left over from earlier steps. `notices` collects every printed line.
    """

    def __init__(self, base, *, dt, kw, kc, gamma, flow, max_contamination_value, source_fuel, seed,
                 sources, u, v, wind, positions, density=None, emission_accumulator=0.0, step_count=0):
        base = np.asarray(base)
        self.x_size, self.y_size = base.shape
        self.base = base.astype(int).tolist()
        self.dt, self.kw, self.kc, self.gamma, self.flow = float(dt), float(kw), float(kc), float(gamma), float(flow)
        self.max_contamination_value = int(max_contamination_value)
        self.source_fuel = int(source_fuel)
        self.engine = Engine(seed)
        self.sources = [(int(sx), int(sy)) for sx, sy in np.asarray(sources).reshape(2, -1).T]
        self.u = np.asarray(u, dtype=float).tolist()
        self.v = np.asarray(v, dtype=float).tolist()
        self.wind = [float(w) for w in np.asarray(wind, dtype=float).ravel()]
        self.positions = [[float(x), float(y)] for x, y in np.asarray(positions, dtype=float).reshape(2, -1).T]
        if density is None:
            counts = [[0] * self.y_size for _ in range(self.x_size)]
            for x, y in self.positions:
                counts[math.trunc(x)][math.trunc(y)] += 1
            self.density = counts
        else:
            self.density = np.asarray(density).astype(int).tolist()
        self.emission_accumulator = np.float32(emission_accumulator)
        self.step_count = int(step_count)
        self.notices = []
        # How often the rarer paths ran, so that a test can show that its scenario reaches them.
        self.events = {"removed": 0, "blocked": 0, "search": 0, "released": 0}

    # What Python reads back, in the simulator's layout.
    def position_matrix(self):
        return np.array(self.positions, dtype=np.float64).reshape(-1, 2).T

    def density_matrix(self):
        return np.array(self.density, dtype=np.int32).reshape(self.x_size, self.y_size)

    def on_map(self, jx, jy):
        return jx is not None and jy is not None and 0 <= jx <= self.x_size - 1 and 0 <= jy <= self.y_size - 1

    def jitter(self):
        return self.uniform_real(-2.0, 2.0)

    def uniform_real(self, a, b):
        return self.engine.uniform_real(a, b)

    def find_free_cell(self, px, py):
        self.events["search"] += 1
        limit = self.x_size // 3 + self.y_size // 3
        for r in range(1, limit + 1):
            candidates = []
            for i in range(-r, r + 1):
                for j in range(-r, r + 1):
                    if math.trunc(math.sqrt(i * i + j * j)) != r:
                        continue
                    cx, cy = float(i) + px, float(j) + py
                    jx, jy = cell_coordinate(cx), cell_coordinate(cy)
                    if not self.on_map(jx, jy):
                        continue
                    if self.base[jx][jy] != 1 or self.density[jx][jy] >= self.max_contamination_value:
                        continue
                    candidates.append((cx, cy))
            if candidates:
                return candidates[self.engine.uniform_int(0, len(candidates) - 1)]
        self.notices.append(LOOKED_TOO_LONG)
        return px, py

    def step(self):
        self.transport()
        self.release()
        self.step_count += 1

    def transport(self):
        k = 0
        while k < len(self.positions):
            r1 = self.jitter()
            r2 = self.jitter()
            x, y = self.positions[k]
            ix, iy = math.trunc(x), math.trunc(y)
            cx, cy = self.v[iy][ix], self.u[iy][ix]
            px = ((self.kw * self.wind[0] + self.kc * cx) * self.dt + self.gamma * r1) + x
            py = ((self.kw * self.wind[1] + self.kc * cy) * self.dt + self.gamma * r2) + y
            jx, jy = cell_coordinate(px), cell_coordinate(py)
            if not self.on_map(jx, jy):
                self.density[ix][iy] -= 1
                if self.density[ix][iy] < 0:
                    self.notices.append(MOVE_OUT + str(self.step_count) + format_position(x, y))
                remove_column(self.positions, k)
                self.events["removed"] += 1
                continue
            if self.base[jx][jy] != 1:
                self.events["blocked"] += 1
                k += 1
                continue
            self.density[ix][iy] -= 1
            if self.density[ix][iy] < 0:
                self.notices.append(MOVE_IN + str(self.step_count) + "  " + format_position(x, y))
                self.density[ix][iy] = 0
            if self.density[jx][jy] >= self.max_contamination_value:
                px, py = self.find_free_cell(px, py)
            self.positions[k] = [px, py]
            self.density[math.trunc(px)][math.trunc(py)] += 1
            k += 1

    def release(self):
        one = np.float32(1.0)
        for sx, sy in self.sources:
            if self.source_fuel <= 0:
                continue
            self.emission_accumulator = np.float32(float(self.emission_accumulator) + self.flow)
            while float(self.emission_accumulator) * self.dt > 1.0 and self.source_fuel > 0:
                r1 = self.jitter()
                r2 = self.jitter()
                px, py = float(sx) + self.gamma * r1, float(sy) + self.gamma * r2
                jx, jy = cell_coordinate(px), cell_coordinate(py)
                if not self.on_map(jx, jy):
                    self.notices.append(SPAWNED_OUTSIDE)
                    self.emission_accumulator = np.float32(self.emission_accumulator - one)
                    continue
                if self.base[jx][jy] == 0:
                    px, py = float(sx), float(sy)
                self.positions.append([0.0, 0.0])
                if self.density[math.trunc(px)][math.trunc(py)] >= self.max_contamination_value:
                    px, py = self.find_free_cell(px, py)
                self.positions[-1] = [px, py]
                self.density[math.trunc(px)][math.trunc(py)] += 1
                self.source_fuel -= 1
                self.events["released"] += 1
                self.emission_accumulator = np.float32(self.emission_accumulator - one)


def smoothing_kernel(sigma=1.0):
    """The 5 x 5 Gaussian weights for offsets -2..2 and their sum, accumulated row by row.

    math.exp is the C library's exp, as in the core; NumPy's may differ in the last bit.
    """
    s = 2.0 * sigma * sigma
    kernel = [[0.0] * 5 for _ in range(5)]
    total = 0.0
    for i in range(-2, 3):
        for j in range(-2, 3):
            r = math.sqrt(i * i + j * j)
            kernel[i + 2][j + 2] = math.exp(-(r * r) / s) / (math.pi * s)
            total += kernel[i + 2][j + 2]
    return kernel, total


def visitable_cells(base):
    base = np.asarray(base)
    x_size, y_size = base.shape
    return [(x, y) for y in range(y_size) for x in range(x_size) if base[x, y] == 1]


def normalized_density(base, density, max_contamination_value, gaussian):
    """The counts of the visitable cells over the capacity, plain or smoothed; 0.0 elsewhere.

    The capacity is a NumPy float64, so that its quotients follow IEEE arithmetic as in the core: a
    capacity of 0 gives infinities and NaN (Python's own floats would raise), a negative one flips
    the signs, zeros included.
    """
    with np.errstate(divide="ignore", invalid="ignore"):
        return _normalized_density(base, density, max_contamination_value, gaussian)


def _normalized_density(base, density, max_contamination_value, gaussian):
    base = np.asarray(base)
    x_size, y_size = base.shape
    counts = np.asarray(density).astype(int).tolist()
    values = base.astype(int).tolist()
    result = np.zeros((x_size, y_size), dtype=np.float64)
    m = np.float64(max_contamination_value)
    if not gaussian:
        for x, y in visitable_cells(base):
            result[x, y] = float(counts[x][y]) / m
        return result
    kernel, kernel_sum = smoothing_kernel()
    for x, y in visitable_cells(base):
        w = kernel_sum
        s = 0.0
        any_counted = False
        for a in range(5):
            for b in range(5):
                i, j = x + a - 2, y + b - 2
                k = kernel[a][b]
                if i > 1 and i < x_size - 2 and j > 1 and j < y_size - 1 and values[i][j] != 0:
                    s = (float(counts[i][j]) * k) / m + s
                    any_counted = True
                else:
                    w = w - k
        result[x, y] = s / w if any_counted else 0.0
    return result
