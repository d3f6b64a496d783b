"""The oil of a run's frames as the pictures take it, whether the frames are dense arrays (a dataset's)
or kept as the cells that hold oil (a run's, see frames.SparseFrames): each frame at the resolution
of the picture's image (see image_blocks), the colour scale's top, and a frame whole where a picture
needs every cell (the interactive map)."""

from __future__ import annotations

from typing import Callable, Iterable

import numpy as np

from ..frames import SparseFrames
from .image_blocks import ImageRegion
from .palette import VISIBLE_DENSITY


def colour_top(frames: Iterable[np.ndarray], visible: float = VISIBLE_DENSITY) -> float:
    """One scale for every picture of a run: up to the largest oil of any frame."""
    largest = max((float(np.nanmax(frame)) for frame in frames if np.size(frame) and np.isfinite(frame).any()),
                  default=0.0)
    return top_above(largest, visible)


def top_above(largest: float, visible: float) -> float:
    return max(largest, visible * 10) if visible > 0 else (largest if largest > 0 else 1.0)


class DenseOil:
    """Frames given whole: an array frames x x_size x y_size, or a function of the frame's index."""

    def __init__(self, frame_of: Callable[[int], np.ndarray] | np.ndarray, count: int | None = None):
        if callable(frame_of):
            self._frame_of, self.count = frame_of, int(count)
        else:
            array = frame_of
            self._frame_of, self.count = (lambda k: array[k]), len(array)

    def dense(self, k: int) -> np.ndarray:
        return self._frame_of(k)

    def image(self, k: int, region: ImageRegion) -> np.ndarray:
        return region.of_frame(self._frame_of(k))

    def top(self, visible: float) -> float:
        return colour_top((self._frame_of(k) for k in range(self.count)), visible)

    def largest(self) -> float:
        """The largest oil of any frame, NaN left aside; 0.0 at least."""
        return max((float(np.nanmax(self._frame_of(k), initial=0.0)) for k in range(self.count)), default=0.0)

    def part(self, k: int, rows: slice, columns: slice) -> np.ndarray:
        return np.asarray(self._frame_of(k))[rows, columns]

    def box(self) -> tuple[slice, slice]:
        anywhere = None
        for k in range(self.count):
            held = np.nan_to_num(np.asarray(self._frame_of(k)), nan=0.0) > 0
            anywhere = held if anywhere is None else anywhere | held
        return _box_of(anywhere)


class SparseOil:
    """Frames kept as their cells (SparseFrames), their values times `factor`."""

    def __init__(self, frames: SparseFrames, factor: float = 1.0):
        self.frames, self.factor, self.count = frames, factor, len(frames)
        self._box = None

    def _values(self, k: int) -> np.ndarray:
        values = self.frames.values[k]
        return values if self.factor == 1.0 else values * self.factor

    def dense(self, k: int) -> np.ndarray:
        frame = np.zeros(self.frames.shape[0] * self.frames.shape[1], dtype=self._values(k).dtype)
        frame[self.frames.cells[k]] = self._values(k)
        return frame.reshape(self.frames.shape)

    def image(self, k: int, region: ImageRegion) -> np.ndarray:
        return region.of_cells(self.frames.cells[k], self._values(k))

    def top(self, visible: float) -> float:
        # As colour_top over the dense frames: the cells left out hold 0.0.
        cells = self.frames.shape[0] * self.frames.shape[1]
        largest = None
        for k in range(self.count):
            values = self._values(k)
            has_zeros = self.frames.cells[k].size < cells
            if not (has_zeros or np.isfinite(values).any()):
                continue
            numbers = values[~np.isnan(values)]
            top = max(([float(numbers.max())] if numbers.size else []) + ([0.0] if has_zeros else []))
            largest = top if largest is None else max(largest, top)
        return top_above(0.0 if largest is None else largest, visible)

    def largest(self) -> float:
        """The largest oil of any frame, NaN left aside; 0.0 at least."""
        return max((float(np.nanmax(self._values(k), initial=0.0)) for k in range(self.count)), default=0.0)

    def part(self, k: int, rows: slice, columns: slice) -> np.ndarray:
        """Frame k in the rows and columns given (slices with a start and a stop), every other cell 0."""
        y_size = self.frames.shape[1]
        x, y = np.divmod(self.frames.cells[k], y_size)
        inside = (x >= rows.start) & (x < rows.stop) & (y >= columns.start) & (y < columns.stop)
        part = np.zeros((rows.stop - rows.start, columns.stop - columns.start), dtype=self._values(k).dtype)
        part[x[inside] - rows.start, y[inside] - columns.start] = self._values(k)[inside]
        return part

    def box(self) -> tuple[slice, slice]:
        """The rows and columns holding oil at some frame (one cell when none does)."""
        if self._box is None:
            self._box = self._held_box()
        return self._box

    def _held_box(self) -> tuple[slice, slice]:
        held = [cells[values > 0] for cells, values in
                ((self.frames.cells[k], np.nan_to_num(self._values(k), nan=0.0)) for k in range(self.count))]
        held = np.concatenate(held) if held else np.zeros(0, np.int64)
        if not held.size:
            return slice(0, 1), slice(0, 1)
        x, y = np.divmod(held, self.frames.shape[1])
        return slice(int(x.min()), int(x.max()) + 1), slice(int(y.min()), int(y.max()) + 1)


def _box_of(anywhere: np.ndarray | None) -> tuple[slice, slice]:
    """The rows and columns holding oil at some frame (one cell when none does)."""
    if anywhere is None or not anywhere.any():
        return slice(0, 1), slice(0, 1)
    rows, columns = np.flatnonzero(anywhere.any(axis=1)), np.flatnonzero(anywhere.any(axis=0))
    return slice(rows[0], rows[-1] + 1), slice(columns[0], columns[-1] + 1)


def oil_frames(oil) -> DenseOil | SparseOil:
    """`oil` as the pictures take it: SparseFrames, an array frames x x_size x y_size, or either wrapper."""
    if isinstance(oil, (DenseOil, SparseOil)):
        return oil
    if isinstance(oil, SparseFrames):
        return SparseOil(oil)
    return DenseOil(np.asarray(oil))
