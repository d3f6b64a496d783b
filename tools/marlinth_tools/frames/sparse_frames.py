"""A run's frames kept as the cells that hold a value and those values, so that they cost what the oil
covers, not what the map has: on a 4000 x 4000 map a dense float32 frame is 64 MB, and 60 of them
3.8 GB, for oil that covers a few thousand cells.

A frame is every cell of the map (x_size x y_size); the cells it keeps are those whose value is not
+0.0 (the others are +0.0), as flat indices x * y_size + y in ascending order. `dense(k)` and
`stack()` give the frames back as they were, bit for bit, where a dense array is needed (run.nc).

In an archive (`final_state.npz`) the frames are three arrays, `frame_start` (frames + 1 offsets),
`frame_cell` and `frame_value`: frame k is `frame_cell[frame_start[k]:frame_start[k + 1]]` with its
values; `dense_frames(archive)` rebuilds the frames x x_size x y_size array."""

from __future__ import annotations

from collections.abc import Mapping

import numpy as np

ARCHIVE_NAMES = ("frame_start", "frame_cell", "frame_value")


def kept(values: np.ndarray) -> np.ndarray:
    """The values a frame keeps: all but +0.0 (-0.0 and NaN are kept, so that frames rebuild exactly)."""
    if values.dtype.kind == "f":
        return (values != 0) | np.signbit(values)
    return values != 0


def cell_dtype(shape: tuple[int, int]) -> np.dtype:
    """int32 for the flat index of a map's cell, int64 on maps of 2**31 cells or more."""
    return np.dtype(np.int32 if shape[0] * shape[1] < 2**31 else np.int64)


class SparseFrames:
    """The frames of one map, in the order they were taken, each its cells that hold a value."""

    def __init__(self, shape: tuple[int, int], dtype=np.float32):
        self.shape = (int(shape[0]), int(shape[1]))
        self.dtype = np.dtype(dtype)
        self.cells: list[np.ndarray] = []
        self.values: list[np.ndarray] = []

    def __len__(self) -> int:
        return len(self.cells)

    def append(self, cells: np.ndarray, values: np.ndarray) -> None:
        """A frame from cells in ascending order and their values (converted to the frames' type);
        the cells whose value is +0.0 after the conversion are left out."""
        values = np.asarray(values).astype(self.dtype, copy=False)
        keep = kept(values)
        self.cells.append(np.asarray(cells)[keep].astype(cell_dtype(self.shape)))
        self.values.append(values[keep])

    def append_dense(self, frame: np.ndarray) -> None:
        """A frame from a dense x_size x y_size array."""
        frame = np.asarray(frame)
        if frame.shape != self.shape:
            raise ValueError(f"a frame of this map must be {self.shape}, got {frame.shape}")
        flat = np.ascontiguousarray(frame).ravel().astype(self.dtype, copy=False)
        cells = np.flatnonzero(kept(flat))
        self.cells.append(cells.astype(cell_dtype(self.shape)))
        self.values.append(flat[cells])

    def append_empty(self) -> None:
        self.cells.append(np.zeros(0, cell_dtype(self.shape)))
        self.values.append(np.zeros(0, self.dtype))

    def dense(self, k: int) -> np.ndarray:
        frame = np.zeros(self.shape[0] * self.shape[1], self.dtype)
        frame[self.cells[k]] = self.values[k]
        return frame.reshape(self.shape)

    def stack(self) -> np.ndarray:
        """Every frame, frames x x_size x y_size: as much memory as the map's cells times the frames."""
        frames = np.zeros((len(self), self.shape[0] * self.shape[1]), self.dtype)
        for k, (cells, values) in enumerate(zip(self.cells, self.values)):
            frames[k, cells] = values
        return frames.reshape(len(self), *self.shape)

    def map_values(self, function) -> "SparseFrames":
        """The frames with each frame's values replaced by function(values, cells) (any type: the frames
        take the first frame's); a cell whose new value is +0.0 is left out, and the cells left out
        stay +0.0, so `function` must map 0 to 0."""
        mapped = None
        for cells, values in zip(self.cells, self.values):
            result = np.asarray(function(values, cells))
            if mapped is None:
                mapped = SparseFrames(self.shape, result.dtype)
            mapped.append(cells, result)
        return mapped if mapped is not None else SparseFrames(self.shape, self.dtype)

    def archive_arrays(self) -> dict[str, np.ndarray]:
        """The frames as an archive holds them (see the module's description)."""
        sizes = np.array([cells.size for cells in self.cells], dtype=np.int64)
        start = np.concatenate([[0], np.cumsum(sizes)]).astype(np.int64)
        empty_cells, empty_values = np.zeros(0, cell_dtype(self.shape)), np.zeros(0, self.dtype)
        return {"frame_start": start,
                "frame_cell": np.concatenate(self.cells) if self.cells else empty_cells,
                "frame_value": np.concatenate(self.values) if self.values else empty_values}

    @classmethod
    def from_archive(cls, archive: Mapping, shape: tuple[int, int] | None = None) -> "SparseFrames":
        """The frames of an archive (an opened .npz, or a dict of its arrays); the map's shape is that
        of its `map` unless given."""
        missing = [name for name in ARCHIVE_NAMES if name not in archive]
        if missing:
            raise KeyError(f"no frames in this archive: {', '.join(missing)} missing")
        if shape is None:
            shape = np.shape(archive["map"])
        start, cells, values = (np.asarray(archive[name]) for name in ARCHIVE_NAMES)
        frames = cls(shape, values.dtype)
        for k in range(start.size - 1):
            frames.cells.append(cells[start[k]:start[k + 1]])
            frames.values.append(values[start[k]:start[k + 1]])
        return frames


def per_area(frames: SparseFrames, area: np.ndarray) -> SparseFrames:
    """The frames divided by the area of each cell (x_size x y_size), as float32: the oil per km² of
    every frame, as the frames stacked and divided would give it."""
    area = np.ascontiguousarray(area).ravel()
    return frames.map_values(lambda values, cells: (values / area[cells]).astype(np.float32))


def dense_frames(archive: Mapping, shape: tuple[int, int] | None = None) -> np.ndarray:
    """The frames of a `final_state.npz` (np.load of it, or a dict of its arrays) as one dense array,
    frames x x_size x y_size, the map's shape taken from its `map` unless given."""
    return SparseFrames.from_archive(archive, shape).stack()
