"""What the agents see: the whole map or a window centred on a vessel, as float32 or uint8 images.

Layers (each a channel, values in [0, 1], or 0..255 as uint8):
    oil          the normalized density (oil per cell as a share of its capacity), clipped to [0, 1]
    oil_far      (a window with `overview` k) cell (a, b), counted from the centre, shows the most oil
                 of the k x k cells around the cell k a, k b cells off the vessel's: a view k times
                 wider, coarser, of where the oil is beyond the window
    land         1 on every cell that is not water, and outside the map
    sources      1 on the sources' cells while they have fuel left
    vessel_k     (whole map, one agent steering all vessels) 1 on vessel k's cell
    own          (whole map, one agent per vessel) 1 on the agent's own cell
    vessels      (a window: 1 on the cells of the other vessels; whole map, one agent per vessel:
                 every other vessel's cell, and the own cell when another vessel shares it)
    wind_x, wind_y, current_x, current_y
                 the drift: how far the wind (kw * wind * dt) and the current of the cell
                 (kc * current * dt) move oil along x and along y in one step, as
                 0.5 + 0.5 * clip(cells / DRIFT_CELLS, -1, 1): 0.5 is calm, 0 and 1 a drift of
                 DRIFT_CELLS cells or more per step against or along the axis.

A window ("local") has an odd side `view` and the vessel on its centre cell; the one agent of the
Gymnasium environment sees one window per vessel, their channels one after the other. The whole
map ("global") can be reduced to a fixed `global_size` by averaging blocks of cells (the vessels'
and sources' channels by their maximum, so that a vessel never fades). `cell_pixels` repeats every
cell as a square of pixels, so that convolutional networks made for larger images (NatureCNN needs
36 pixels a side) take a small window. uint8 observations are channels-last by default (height,
width, channels: the layout image pipelines and frame stacking expect), float32 ones channels-first.

Everything that stays the same through an episode (land, the drift, the sources until their fuel is
spent) is laid out once per episode in the observation's dtype, with the window's margin around the
map, so a step costs the density, its conversion and a few slice copies."""

from __future__ import annotations

from dataclasses import dataclass

import numpy as np

OBSERVATIONS = ("global", "local")
DTYPES = ("float32", "uint8")
# The drift in cells per step that saturates a drift channel: with the default parameters the
# currents the simulator draws carry oil up to about 10 cells a step, the wind up to about 5.
DRIFT_CELLS = 10.0
DRIFT_LAYERS = ("wind_x", "wind_y", "current_x", "current_y")


@dataclass(frozen=True)
class ObservationSettings:
    observation: str = "global"            # "global": the whole map; "local": a window per vessel
    view: int = 23                         # the window's side in cells (odd)
    global_size: tuple | None = None       # (height, width) the whole map is reduced to; None: every cell
    obs_dtype: str = "float32"             # "float32" in [0, 1], or "uint8" in 0..255
    channels_last: bool | None = None      # None: last for uint8, first for float32
    cell_pixels: int = 1                   # pixels per cell along each side
    source_channel: bool = False
    drift_channels: bool = False
    overview: int = 0                      # odd k > 1: a window k times wider, each cell the most oil of k x k cells

    def check(self, x_size: int, y_size: int) -> None:
        if self.observation not in OBSERVATIONS:
            raise ValueError(f"observation must be one of {', '.join(OBSERVATIONS)}, got {self.observation!r}")
        if self.obs_dtype not in DTYPES:
            raise ValueError(f"obs_dtype must be one of {', '.join(DTYPES)}, got {self.obs_dtype!r}")
        for name in ("view", "cell_pixels"):
            value = getattr(self, name)
            if isinstance(value, bool) or not isinstance(value, (int, np.integer)) or not 1 <= value <= 4096:
                raise ValueError(f"{name} must be a whole number from 1 to 4096, got {value!r}")
        if self.view % 2 == 0:
            raise ValueError(f"view must be odd, so that the vessel sits on the centre cell; got {self.view}")
        if self.global_size is not None:
            size = tuple(self.global_size)
            if (len(size) != 2 or not all(isinstance(n, (int, np.integer)) and not isinstance(n, bool) for n in size)
                    or not (1 <= size[0] <= x_size and 1 <= size[1] <= y_size)):
                raise ValueError(f"global_size must be (height, width) no larger than the map ({x_size}, {y_size}), "
                                 f"got {self.global_size!r}")
            if self.observation != "global":
                raise ValueError("global_size applies to observation='global' only")
        if isinstance(self.overview, bool) or not isinstance(self.overview, (int, np.integer)) or not (
                self.overview == 0 or (self.overview > 1 and self.overview % 2 == 1 and self.overview <= 99)):
            raise ValueError(f"overview must be 0 or an odd whole number from 3 to 99, got {self.overview!r}")
        if self.overview and self.observation != "local":
            raise ValueError("overview applies to observation='local' only")
        for name in ("channels_last", "source_channel", "drift_channels"):
            value = getattr(self, name)
            if not (isinstance(value, bool) or (name == "channels_last" and value is None)):
                raise ValueError(f"{name} must be True or False, got {value!r}")

    @property
    def last(self) -> bool:
        return self.obs_dtype == "uint8" if self.channels_last is None else self.channels_last


OBSERVATION_NAMES = tuple(ObservationSettings.__dataclass_fields__)


def _encode_drift(cells: np.ndarray) -> np.ndarray:
    return (0.5 + 0.5 * np.clip(cells / DRIFT_CELLS, -1.0, 1.0)).astype(np.float32)


def _block_edges(size: int, parts: int) -> np.ndarray:
    return (np.arange(parts) * size) // parts


class ObservationBuilder:
    """Observations of one task. `per_agent`: one observation per vessel (PettingZoo), centred on or
    marking that vessel; otherwise one observation of all vessels (Gymnasium)."""

    def __init__(self, task, settings: ObservationSettings, per_agent: bool):
        settings.check(task.x_size, task.y_size)
        self.task = task
        self.settings = settings
        self.per_agent = per_agent
        self.local = settings.observation == "local"
        self.dtype = np.dtype(settings.obs_dtype)
        self.high = 255 if self.dtype == np.uint8 else 1.0
        vessels = task.settings.vessels
        extras = (["sources"] if settings.source_channel else []) + (list(DRIFT_LAYERS) if settings.drift_channels else [])
        # The layers laid out once per episode, in this order behind the oil.
        self.static_names = ["land"] + extras
        if self.local:
            self.layer_names = ["oil"] + (["oil_far"] if settings.overview else []) + self.static_names + ["vessels"]
            if per_agent:
                self.channels = list(self.layer_names)
            else:
                self.channels = [f"vessel_{k}/{name}" for k in range(vessels) for name in self.layer_names]
            self.margin = settings.view // 2
            cells = (settings.view, settings.view)
        else:
            marks = ["own", "vessels"] if per_agent else [f"vessel_{k}" for k in range(vessels)]
            # Today's order first (oil, land, the vessels), the extra layers behind.
            self.channels = ["oil", "land"] + marks + extras
            self.margin = 0
            cells = tuple(settings.global_size) if settings.global_size is not None else (task.x_size, task.y_size)
        self.cells = cells
        pixels = (cells[0] * settings.cell_pixels, cells[1] * settings.cell_pixels)
        count = len(self.channels)
        self.shape = (*pixels, count) if settings.last else (count, *pixels)
        # Working buffers, one plane per layer (whole-plane and window copies stay contiguous): the
        # map with its margin (oil as float32 and in the observation's dtype, the unchanging layers),
        # the observation in cells, and for channels-last images its cells transposed.
        padded = (task.x_size + 2 * self.margin, task.y_size + 2 * self.margin)
        self._oil = np.zeros(padded, dtype=self.dtype)
        # The overview: the map in the observation's dtype with room around it for the widest window
        # and half a block more.
        k = settings.overview
        self._far_margin = k * self.margin + k // 2 if k else 0
        self._far = (np.zeros((task.x_size + 2 * self._far_margin, task.y_size + 2 * self._far_margin), self.dtype)
                     if k else None)
        self._static = np.zeros((len(self.static_names), *padded), dtype=self.dtype)
        reduced = settings.global_size is not None
        self._grid = np.zeros((count, *cells), dtype=np.float32 if reduced else self.dtype)
        self._interleaved = np.zeros((*cells, count), dtype=self.dtype)
        self._sources_lit = False
        if reduced:
            self._full = np.zeros((count, task.x_size, task.y_size), np.float32)
            self._row_edges = _block_edges(task.x_size, cells[0])
            self._col_edges = _block_edges(task.y_size, cells[1])
            counts = np.add.reduceat(np.add.reduceat(np.ones(task.grid.shape), self._row_edges, 0), self._col_edges, 1)
            self._block_cells = counts[None].astype(np.float32)
            self._peak = np.array([name in ("sources", "own", "vessels") or name.startswith("vessel_")
                                   for name in self.channels])

    # The layers of an episode -----------------------------------------------------------------------

    def start(self) -> None:
        """Lays out the episode's unchanging layers (call after the task started its episode)."""
        task, m = self.task, self.margin
        layers = np.zeros(self._static.shape, dtype=np.float32)
        layers[0] = 1.0                            # land, also all around the map
        inner = layers[:, m:m + task.x_size, m:m + task.y_size]
        inner[0] = task.land
        names = self.static_names
        if "wind_x" in names:
            sim, params = task.sim, task.params
            wind = np.asarray(sim.wind_speed) * params.kw * params.dt
            # The currents as the simulator reads them: (y, x) arrays, v along x and u along y.
            current_x = np.asarray(sim.v).T * params.kc * params.dt
            current_y = np.asarray(sim.u).T * params.kc * params.dt
            k = names.index("wind_x")
            layers[k] = _encode_drift(wind[0])
            layers[k + 1] = _encode_drift(wind[1])
            layers[k + 2] = 0.5
            layers[k + 3] = 0.5
            inner[k + 2] = _encode_drift(current_x)
            inner[k + 3] = _encode_drift(current_y)
        self._to_dtype(layers, self._static)
        self._sources_lit = False
        self._update_sources()

    def _update_sources(self) -> None:
        if "sources" not in self.static_names:
            return
        lit = self.task.fuel_left > 0
        if lit == self._sources_lit:
            return
        k, m = self.static_names.index("sources"), self.margin
        layer = self._static[k]
        layer[...] = 0
        if lit:
            sources = np.asarray(self.task.sim.source_points)
            layer[sources[0] + m, sources[1] + m] = self.high
        self._sources_lit = lit

    def _to_dtype(self, values: np.ndarray, out: np.ndarray) -> None:
        if self.dtype == np.uint8:
            np.multiply(values, 255.0, out=values)
            np.add(values, 0.5, out=values)
            np.copyto(out, values, casting="unsafe")
        else:
            np.copyto(out, values)

    # One step's observations -----------------------------------------------------------------------

    def space(self):
        from gymnasium import spaces
        return spaces.Box(0, self.high, shape=self.shape, dtype=self.dtype)

    def new(self) -> np.ndarray:
        return np.empty(self.shape, dtype=self.dtype)

    def refresh(self) -> None:
        """Reads the step's oil from the simulator; then `write` builds the observations."""
        task, m = self.task, self.margin
        inner = (slice(m, m + task.x_size), slice(m, m + task.y_size))
        if self.dtype == np.uint8:
            if task.emptied:
                self._oil[inner] = 0
            else:
                # The simulator's fresh array is ours: scaled, rounded and clipped in place.
                density = task.sim.get_normalized_density(task.settings.smoothed_density)
                np.multiply(density, 255.0, out=density)
                np.add(density, 0.5, out=density)
                np.minimum(np.maximum(density, 0.0, out=density), 255.5, out=density)
                self._oil[inner] = density
        else:
            task.density_share(out=self._oil[inner])
        if self._far is not None:
            f = self._far_margin
            self._far[f:f + task.x_size, f:f + task.y_size] = self._oil[inner]
        self._update_sources()

    def write(self, out: np.ndarray, agent: int | None = None) -> np.ndarray:
        """The observation (of vessel `agent` with `per_agent`) written into `out`."""
        grid = self._grid
        if self.local:
            layers = len(self.layer_names)
            for k in ([agent] if self.per_agent else range(self.task.settings.vessels)):
                self._window(k, grid[k * layers:(k + 1) * layers] if not self.per_agent else grid)
        else:
            self._whole(agent)
        pixels = self.settings.cell_pixels
        if not self.settings.last:
            if pixels == 1:
                out[...] = grid
            else:
                h, w = self.cells
                out.reshape(-1, h, pixels, w, pixels)[...] = grid[:, :, None, :, None]
        elif pixels == 1:
            out[...] = grid.transpose(1, 2, 0)
        else:
            # Channels last: each cell's channels are one block of bytes, repeated as a whole.
            cells = self._interleaved
            cells[...] = grid.transpose(1, 2, 0)
            h, w = self.cells
            block = np.dtype((np.void, cells.shape[2] * cells.itemsize))
            out.view(block).reshape(h, pixels, w, pixels)[...] = cells.view(block).reshape(h, 1, w, 1)
        return out

    def _window(self, k: int, cells: np.ndarray) -> None:
        task, view = self.task, self.settings.view
        positions = task.vessels.tolist()  # a few vessels: plain integers beat array operations
        x, y = positions[k]
        # The padded map puts cell (x, y) at (x + margin, y + margin): the window starts at (x, y).
        cells[0] = self._oil[x:x + view, y:y + view]
        wide = self.settings.overview
        if wide:
            # The block of window cell (a, b) is centred on cell (x + wide (a - margin), y + wide (b - margin)).
            blocks = self._far[x:x + wide * view, y:y + wide * view].reshape(view, wide, view, wide)
            cells[1] = blocks.max(axis=(1, 3))
        first = 2 if wide else 1   # the first unchanging layer
        statics = len(self.static_names)
        cells[first:first + statics] = self._static[:, x:x + view, y:y + view]
        others = cells[first + statics]
        others[...] = 0
        corner_x, corner_y = x - self.margin, y - self.margin
        for j, (ox, oy) in enumerate(positions):
            dx, dy = ox - corner_x, oy - corner_y
            if j != k and 0 <= dx < view and 0 <= dy < view:
                others[dx, dy] = self.high

    def _whole(self, agent: int | None) -> None:
        task, settings = self.task, self.settings
        reduced = settings.global_size is not None
        grid = self._full if reduced else self._grid
        scale = np.float32(1.0 / 255.0) if (reduced and self.dtype == np.uint8) else None
        high = 1.0 if reduced else self.high
        if scale is None:
            grid[0] = self._oil
            grid[1] = self._static[0]
        else:
            np.multiply(self._oil, scale, out=grid[0])
            np.multiply(self._static[0], scale, out=grid[1])
        vessels = task.vessels
        marks = 2 if self.per_agent else len(vessels)
        grid[2:2 + marks] = 0
        if self.per_agent:
            x, y = vessels[agent]
            grid[2, x, y] = high
            grid[3, vessels[:, 0], vessels[:, 1]] = high
            sharing = np.count_nonzero((vessels[:, 0] == x) & (vessels[:, 1] == y)) > 1
            grid[3, x, y] = high if sharing else 0
        else:
            grid[2 + np.arange(len(vessels)), vessels[:, 0], vessels[:, 1]] = high
        if len(self.channels) > 2 + marks:
            if scale is None:
                grid[2 + marks:] = self._static[1:]
            else:
                np.multiply(self._static[1:], scale, out=grid[2 + marks:])
        if reduced:
            self._reduce(grid)

    def _reduce(self, full: np.ndarray) -> None:
        sums = np.add.reduceat(np.add.reduceat(full, self._row_edges, 1), self._col_edges, 2)
        means = sums / self._block_cells
        peaks = np.maximum.reduceat(np.maximum.reduceat(full, self._row_edges, 1), self._col_edges, 2)
        means[self._peak] = peaks[self._peak]
        if self.dtype == np.uint8:
            np.multiply(means, 255.0, out=means)
            np.add(means, 0.5, out=means)
        self._grid[...] = means
        if self.dtype == np.uint8:
            np.floor(self._grid, out=self._grid)

    def info(self) -> dict:
        return {"channels": tuple(self.channels)}

