"""The window observations of a batch of environments of the same settings, built for all
environments and vessels at once.

Every cell of the padded maps (the window's margin around the map) is one record of the
observation's channels (oil, the unchanging layers, the other vessels), so a window is a block of
whole record rows, copied by one indexing of a sliding view for the whole batch. Only the oil under
the windows is read from the simulators' densities and converted, not the whole map; channels-last
records are moved as whole machine words and blown up to `cell_pixels` by repeating whole runs."""

from __future__ import annotations

import numpy as np


class BatchWindows:
    def __init__(self, builders: list):
        first = builders[0]
        settings = first.settings
        self.builders = builders
        self.view, self.margin, self.pixels, self.last = settings.view, first.margin, settings.cell_pixels, settings.last
        self.dtype, self.high = first.dtype, first.high
        count, view = len(builders), settings.view
        self.vessels = first.task.settings.vessels
        self.layers = len(first.layer_names)          # oil, the unchanging layers, the other vessels
        self.source_layer = (1 + first.static_names.index("sources")) if "sources" in first.static_names else None
        padded = first._static.shape[1:]
        self.records = np.zeros((count, *padded, self.layers), dtype=self.dtype)
        b, x, y, c = self.records.strides
        self.windows = np.lib.stride_tricks.as_strided(
            self.records, (count, padded[0] - view + 1, padded[1] - view + 1, view, view, self.layers),
            (b, x, y, x, y, c), writeable=False)
        self.batch = np.arange(count)[:, None]
        self.oil = np.zeros((count, self.vessels, view, view), dtype=np.float64)  # as the simulators give it
        # The flat index (in the density's column order) of every window cell, 0 off the map, and
        # 1.0 on the map, 0.0 off it: set by `locate` for the step's vessels.
        self.x_size, self.y_size = first.task.x_size, first.task.y_size
        self.cells_of_windows = np.zeros((count, self.vessels * view * view), dtype=np.int64)
        self.on_map = np.zeros(self.oil.shape, dtype=np.float64)
        self.oil_rows = list(self.oil.reshape(count, -1))
        self.span = np.arange(view)
        self.sources_lit = np.zeros(count, dtype=np.bool_)
        record = self.layers * self.dtype.itemsize
        self.word = np.dtype(f"u{next(w for w in (8, 4, 2, 1) if record % w == 0)}")
        self.cells = np.zeros((count, view, view, self.vessels, self.layers), dtype=self.dtype)

    def start(self, i: int) -> None:
        """Takes environment i's unchanging layers (its builder has just laid them out)."""
        builder = self.builders[i]
        self.records[i, :, :, 1:self.layers - 1] = builder._static.transpose(1, 2, 0)
        self.sources_lit[i] = builder._sources_lit

    def light_sources(self, lit: np.ndarray, source_points) -> None:
        """The sources' layer on where `lit` (their fuel not spent), off elsewhere."""
        if self.source_layer is None:
            return
        for i in np.flatnonzero(lit != self.sources_lit).tolist():
            layer = self.records[i, :, :, self.source_layer]
            layer[...] = 0
            if lit[i]:
                sources = np.asarray(source_points(i))
                layer[sources[0] + self.margin, sources[1] + self.margin] = self.high
            self.sources_lit[i] = lit[i]

    def locate(self, positions: np.ndarray) -> None:
        """The cells under every window, for the vessels at `positions` (batch, vessel, 2)."""
        rows = positions[..., 0, None] - self.margin + self.span            # (batch, vessel, view)
        cols = positions[..., 1, None] - self.margin + self.span
        on_map = (((rows >= 0) & (rows < self.x_size))[..., :, None] & ((cols >= 0) & (cols < self.y_size))[..., None, :])
        self.on_map[...] = on_map
        self.cells_of_windows[...] = np.where(on_map, cols[..., None, :] * self.x_size + rows[..., :, None],
                                              0).reshape(len(positions), -1)

    def read_oil(self, i: int, density: np.ndarray | None) -> None:
        """The oil under environment i's windows (see `locate`), from its simulator's density (None:
        no oil); safe on a thread of its own."""
        oil = self.oil_rows[i]
        if density is None:
            oil[...] = 0.0
        elif density.flags.f_contiguous:
            density.T.reshape(-1).take(self.cells_of_windows[i], out=oil)
        else:  # pragma: no cover - the module returns its densities in column order
            density.ravel(order="F").take(self.cells_of_windows[i], out=oil)

    def write(self, out: np.ndarray, positions: np.ndarray) -> np.ndarray:
        """Every environment's observation (one agent, all vessels at `positions`) into `out`."""
        oil = self.oil
        oil *= self.on_map              # beyond the map there is no oil
        # As ObservationBuilder.refresh converts the whole map, here only the windows.
        if self.dtype == np.uint8:
            np.multiply(oil, 255.0, out=oil)
            np.add(oil, 0.5, out=oil)
            np.minimum(np.maximum(oil, 0.0, out=oil), 255.5, out=oil)
        else:
            np.minimum(np.maximum(oil, 0.0, out=oil), 1.0, out=oil)
        view, m, layers = self.view, self.margin, self.layers
        # The padded map puts cell (x, y) at (x + margin, y + margin): a window starts at (x, y).
        windows = self.windows[self.batch, positions[..., 0], positions[..., 1]]   # (batch, vessel, view, view, layer)
        windows[..., 0] = oil
        windows[..., layers - 1] = 0
        if self.vessels > 1:
            # Vessel j in vessel k's window: its offset from k's corner, for every pair j != k.
            offset = positions[:, None, :, :] - positions[:, :, None, :] + m   # (batch, k, j, 2)
            seen = np.all((offset >= 0) & (offset < view), axis=-1)
            seen &= ~np.eye(self.vessels, dtype=bool)
            b, k, j = np.nonzero(seen)
            windows[b, k, offset[b, k, j, 0], offset[b, k, j, 1], layers - 1] = self.high
        count, pixels = len(out), self.pixels
        if not self.last:
            out.reshape(count, self.vessels, layers, view, pixels, view, pixels)[...] = \
                windows.transpose(0, 1, 4, 2, 3)[:, :, :, :, None, :, None]
            return out
        # Channels last: a cell's channels are the vessels' records one after the other.
        words = windows.view(self.word)
        if pixels == 1:
            out.view(self.word).reshape(count, view, view, self.vessels, -1)[...] = words.transpose(0, 2, 3, 1, 4)
            return out
        cells = self.cells.view(self.word)
        cells[...] = words.transpose(0, 2, 3, 1, 4)
        rows = np.repeat(cells.reshape(count, view, view, -1), pixels, axis=2)  # each cell's run repeated
        out.reshape(count, view, pixels, -1)[...] = rows.view(self.dtype).reshape(count, view, 1, -1)
        return out
