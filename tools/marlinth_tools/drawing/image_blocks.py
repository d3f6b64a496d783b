"""The image a picture is drawn from: the map's cells in square blocks, so that a picture costs what
its pixels cost, not what the map's cells do.

A picture is about 560 pixels wide; a map of 4000 x 4000 cells drawn cell by cell would hand
matplotlib 16 million values per frame to resample, and its nearest-cell sampling would drop most
cells, thin oil with them. So a map with more cells than the picture has pixels along a side is
drawn in blocks of `size` x `size` cells, at most one block a pixel: a block is water when most of
its cells are, and its oil is the largest value of its water cells, so oil in any one cell still
shows. Maps that fit the picture (the bundled maps, for one) are drawn cell by cell as they are:
`size` 1 hands matplotlib the very arrays it was given before."""

from __future__ import annotations

import math

import numpy as np

from ..geo import Georeference


def block_size(shape: tuple[int, int], width_pixels: float, height_pixels: float) -> int:
    """Cells a side of a block: the fewest that leave no more blocks than pixels along either side of
    a map of `shape` (x_size rows, y_size columns) drawn within width x height pixels."""
    x_size, y_size = shape
    if width_pixels <= 0 or height_pixels <= 0:
        return 1
    return max(1, math.ceil(y_size / width_pixels), math.ceil(x_size / height_pixels))


class ImageBlocks:
    """The map of one picture in blocks of `size` x `size` cells (the last ones cut by the map's edge)."""

    def __init__(self, grid: np.ndarray, size: int = 1):
        self.grid = grid
        self.size = int(size)
        x_size, y_size = grid.shape
        self.shape = (-(-x_size // self.size), -(-y_size // self.size))
        self._water = None
        self._flat_water = None
        self._water_count = None

    @property
    def reduced(self) -> bool:
        return self.size > 1

    def _blocks(self, values: np.ndarray, fill) -> np.ndarray:
        """`values` (x_size x y_size) padded to whole blocks, as rows x size x columns x size."""
        f = self.size
        rows, columns = self.shape
        if values.shape != (rows * f, columns * f):
            padded = np.full((rows * f, columns * f), fill, dtype=values.dtype)
            padded[:values.shape[0], :values.shape[1]] = values
            values = padded
        return values.reshape(rows, f, columns, f)

    def _water_cells(self) -> np.ndarray:
        """The water cells of each block."""
        if self._water_count is None:
            self._water_count = self._blocks(self.grid == 1, False).sum(axis=(1, 3), dtype=np.int32)
        return self._water_count

    @property
    def land_and_water(self) -> np.ndarray:
        """1 for water and 0 for land, per block (a block is water when most of its map cells are)."""
        if not self.reduced:
            return (self.grid == 1).astype(np.int8)
        x_size, y_size = self.grid.shape
        f = self.size
        # The map's cells in each block: f x f but in the last row and column of blocks.
        rows = np.minimum(f, x_size - f * np.arange(self.shape[0]))
        columns = np.minimum(f, y_size - f * np.arange(self.shape[1]))
        return (2 * self._water_cells() >= rows[:, None] * columns[None, :]).astype(np.int8)

    @property
    def flat_water(self) -> np.ndarray:
        """Whether each cell is water, by flat index x * y_size + y."""
        if self._flat_water is None:
            self._flat_water = np.ascontiguousarray(self.grid == 1).ravel()
        return self._flat_water

    def extent(self, georeference: Georeference | None):
        """matplotlib's extent of the whole block image (None at size 1, as imshow places the map's cells)."""
        return self.region().extent(georeference)

    @property
    def water(self) -> np.ndarray:
        """1 where a block has water (the map itself at size 1)."""
        if self._water is None:
            self._water = self.grid if not self.reduced else (self._water_cells() > 0).astype(np.int8)
        return self._water

    def region(self, box: tuple[slice, slice] | None = None) -> "ImageRegion":
        """The part of the block image the oil is drawn on: the blocks of `box` (rows and columns of
        cells, the oil's reach over a run) with a block to spare each way, or every block (None)."""
        rows, columns = self.shape
        if box is None:
            return ImageRegion(self, slice(0, rows), slice(0, columns))
        f = self.size
        return ImageRegion(self, slice(max(box[0].start // f - 1, 0), min(-(-box[0].stop // f) + 1, rows)),
                           slice(max(box[1].start // f - 1, 0), min(-(-box[1].stop // f) + 1, columns)))


class ImageRegion:
    """Rows and columns of blocks of an ImageBlocks: the oil's image, which need not cover the map."""

    def __init__(self, blocks: ImageBlocks, rows: slice, columns: slice):
        self.blocks, self.rows, self.columns = blocks, rows, columns
        self.whole = (rows.start, rows.stop, columns.start, columns.stop) == (0, blocks.shape[0], 0, blocks.shape[1])

    @property
    def water(self) -> np.ndarray:
        """The grid the oil is drawn on: 1 where a block has water (the map itself at size 1)."""
        water = self.blocks.water
        return water if self.whole else water[self.rows, self.columns]

    def of_frame(self, frame: np.ndarray) -> np.ndarray:
        """A frame (x_size x y_size) per block of the region: the largest value of its water cells
        (NaN left aside, 0 where there is none); the frame itself at size 1 on the whole map."""
        blocks = self.blocks
        if not blocks.reduced:
            return frame if self.whole else np.asarray(frame)[self.rows, self.columns]
        frame = np.asarray(frame)
        f = blocks.size
        rows = slice(self.rows.start * f, self.rows.stop * f)
        columns = slice(self.columns.start * f, self.columns.stop * f)
        part = np.where(blocks.grid[rows, columns] == 1, np.nan_to_num(frame[rows, columns], nan=0.0), 0)
        part = part.astype(frame.dtype, copy=False)
        region = ImageBlocks(blocks.grid[rows, columns], f)
        return region._blocks(part, 0).max(axis=(1, 3))

    def of_cells(self, cells: np.ndarray, values: np.ndarray) -> np.ndarray:
        """A frame given as flat cells (x * y_size + y) and their values, per block as `of_frame`
        gives it (every other cell 0)."""
        blocks = self.blocks
        y_size = blocks.grid.shape[1]
        rows, columns = self.rows.stop - self.rows.start, self.columns.stop - self.columns.start
        image = np.zeros(rows * columns, dtype=values.dtype)
        if blocks.reduced:
            water = blocks.flat_water[cells]
            cells, values = cells[water], values[water]
        x, y = np.divmod(cells, y_size)
        bx, by = x // blocks.size - self.rows.start, y // blocks.size - self.columns.start
        inside = (bx >= 0) & (bx < rows) & (by >= 0) & (by < columns)
        if blocks.reduced:
            np.fmax.at(image, (bx * columns + by)[inside], values[inside])
        else:
            image[(bx * columns + by)[inside]] = values[inside]
        return image.reshape(rows, columns)

    def extent(self, georeference: Georeference | None):
        """matplotlib's extent of the region's image; None for the whole map cell by cell (an image of
        the map's cells, as imshow places it by default)."""
        blocks = self.blocks
        if self.whole and not blocks.reduced:
            return georeference.extent if georeference is not None else None
        f = blocks.size
        row0, row1 = self.rows.start * f, self.rows.stop * f
        column0, column1 = self.columns.start * f, self.columns.stop * f
        if georeference is None:
            return (column0 - 0.5, column1 - 0.5, row1 - 0.5, row0 - 0.5)
        west, north = georeference.west, georeference.north
        return (west + column0 * georeference.lon_deg, west + column1 * georeference.lon_deg,
                north - row1 * georeference.cell_deg, north - row0 * georeference.cell_deg)

    def limit(self, axes, georeference: Georeference | None) -> None:
        """The axes cut to the map itself, where the images do not cover it exactly."""
        if self.whole and not self.blocks.reduced:
            return
        if georeference is None:
            x_size, y_size = self.blocks.grid.shape
            axes.set_xlim(-0.5, y_size - 0.5)
            axes.set_ylim(x_size - 0.5, -0.5)
        else:
            west, east, south, north = georeference.extent
            axes.set_xlim(west, east)
            axes.set_ylim(south, north)


_last: list[ImageBlocks] = []


def blocks_for(grid: np.ndarray, size: int) -> ImageBlocks:
    """The blocks of `grid`, kept for the next picture of the same map (the PNG and the GIF of a run
    share them: reducing a 4000 x 4000 map takes a tenth of a second)."""
    if _last and _last[0].grid is grid and _last[0].size == size:
        return _last[0]
    _last[:] = [ImageBlocks(grid, size)]
    return _last[0]
