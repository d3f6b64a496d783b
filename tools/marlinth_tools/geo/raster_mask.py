"""The 30 arc-second land mask of `global-land-mask`, read for a box only.

The package keeps the mask as one compressed array of 21600 x 43200 booleans; importing its
`globe` module unpacks all of it (seconds, and about a gigabyte). Here the archive is unpacked
once, a band of rows at a time, into a cache file of 1-degree tiles (120 x 120 mask cells): a
tile that is all land or all ocean is one byte, a mixed one its cells packed into bits. A box then
reads the few tiles it covers. The cells looked up are the package's own: a latitude or longitude
becomes an index by the same clipping and the same arithmetic as `globe.lat_to_index` and
`globe.lon_to_index`, so every sample is the value `globe.is_ocean` gives."""

from __future__ import annotations

import hashlib
import importlib.metadata
import importlib.util
import io
import zipfile
from pathlib import Path
from typing import Callable

import numpy as np

from .tile_cache import CacheError, CacheFile, cache_dir, check_crc, open_or_build

ARCHIVE_NAME = "globe_combined_mask_compressed.npz"
MASK_SHAPE = (21600, 43200)
TILE = 120  # mask cells a tile side: one degree
LAND, OCEAN, MIXED = 0, 1, 2
CACHE_NAME = "globe-30s-tiles.bin"
FORMAT = 1


def archive_path() -> Path | None:
    """The package's mask archive, found without importing the package (which would unpack it)."""
    found = importlib.util.find_spec("global_land_mask")
    if found is None or not found.submodule_search_locations:
        return None
    for folder in found.submodule_search_locations:
        path = Path(folder) / ARCHIVE_NAME
        if path.is_file():
            return path
    return None


def source_identity(archive: Path) -> dict:
    data = archive.read_bytes()
    return {"mask": "global-land-mask 30s", "format": FORMAT,
            "package": importlib.metadata.version("global-land-mask"),
            "archive_bytes": len(data), "archive_sha256": hashlib.sha256(data).hexdigest()}


class RasterMask:
    """Ocean (True) or land of the mask's cells by index, from the tile cache."""

    def __init__(self, cache: CacheFile):
        self.cache = cache
        axes = cache.array("axes")
        self.lat0, self.dlat, self.lat_min, self.lat_max = (float(v) for v in axes[:4])
        self.lon0, self.dlon, self.lon_min, self.lon_max = (float(v) for v in axes[4:])
        self.state = cache.array("tile_state")
        self.slot = cache.array("tile_slot")
        self.crc = cache.array("tile_crc")
        self.bits = cache.raw("tile_bits")

    def lat_index(self, lat: np.ndarray) -> np.ndarray:
        """As `globe.lat_to_index`: clipped to the mask's latitudes, then truncated."""
        lat = np.array(lat, dtype=np.float64)
        lat[lat > self.lat_max] = self.lat_max
        lat[lat < self.lat_min] = self.lat_min
        return ((lat - self.lat0) / self.dlat).astype("int")

    def lon_index(self, lon: np.ndarray) -> np.ndarray:
        lon = np.array(lon, dtype=np.float64)
        lon[lon > self.lon_max] = self.lon_max
        lon[lon < self.lon_min] = self.lon_min
        return ((lon - self.lon0) / self.dlon).astype("int")

    def ocean(self, rows: np.ndarray, cols: np.ndarray) -> np.ndarray:
        """mask[rows x cols]: ocean at every (row, col) of the two index vectors."""
        rows, cols = np.asarray(rows), np.asarray(cols)
        out = np.empty((rows.size, cols.size), dtype=bool)
        tile_rows, tile_cols = rows // TILE, cols // TILE
        for tile_row in np.unique(tile_rows):
            in_row = np.flatnonzero(tile_rows == tile_row)
            for tile_col in np.unique(tile_cols):
                in_col = np.flatnonzero(tile_cols == tile_col)
                state = self.state[tile_row, tile_col]
                if state != MIXED:
                    out[np.ix_(in_row, in_col)] = state == OCEAN
                    continue
                slot = self.slot[tile_row, tile_col]
                packed = self.bits[slot]
                check_crc(self.cache.path, f"tile {tile_row},{tile_col}", packed, self.crc[slot])
                cells = np.unpackbits(packed)[:TILE * TILE].reshape(TILE, TILE).astype(bool)
                out[np.ix_(in_row, in_col)] = cells[np.ix_(rows[in_row] % TILE, cols[in_col] % TILE)]
        return out


def build_tiles(archive: Path) -> dict[str, np.ndarray]:
    """The tile cache's arrays, from the package's archive unpacked a band of tiles at a time."""
    with zipfile.ZipFile(archive) as bundle:
        lat = np.load(io.BytesIO(bundle.read("lat.npy")))
        lon = np.load(io.BytesIO(bundle.read("lon.npy")))
        with bundle.open("mask.npy") as stream:
            version = np.lib.format.read_magic(stream)
            read_header = (np.lib.format.read_array_header_1_0 if version == (1, 0)
                           else np.lib.format.read_array_header_2_0)
            shape, fortran_order, dtype = read_header(stream)
            if tuple(shape) != MASK_SHAPE or fortran_order or dtype != np.dtype(bool):
                raise CacheError(f"{archive} holds a mask of shape {shape} and type {dtype}, not the 30\" mask")
            tile_rows, tile_cols = MASK_SHAPE[0] // TILE, MASK_SHAPE[1] // TILE
            state = np.empty((tile_rows, tile_cols), dtype=np.int8)
            slot = np.full((tile_rows, tile_cols), -1, dtype=np.int32)
            packed: list[np.ndarray] = []
            for tile_row in range(tile_rows):
                band = np.frombuffer(_read_exactly(stream, TILE * MASK_SHAPE[1]), dtype=bool)
                tiles = band.reshape(TILE, tile_cols, TILE).transpose(1, 0, 2)  # tile col, row, col
                ocean_cells = tiles.reshape(tile_cols, -1).sum(axis=1)
                state[tile_row] = np.where(ocean_cells == 0, LAND, np.where(ocean_cells == TILE * TILE, OCEAN, MIXED))
                for tile_col in np.flatnonzero(state[tile_row] == MIXED):
                    slot[tile_row, tile_col] = len(packed)
                    packed.append(np.packbits(tiles[tile_col].ravel()))
    bits = np.stack(packed) if packed else np.zeros((0, TILE * TILE // 8), np.uint8)
    crc = np.array([_crc(row) for row in bits], dtype=np.uint32)
    axes = np.array([lat[0], lat[1] - lat[0], lat.min(), lat.max(), lon[0], lon[1] - lon[0], lon.min(), lon.max()],
                    dtype=np.float64)
    return {"axes": axes, "tile_state": state, "tile_slot": slot, "tile_crc": crc, "tile_bits": bits}


def _crc(data: np.ndarray) -> int:
    import zlib

    return zlib.crc32(np.ascontiguousarray(data).data)


def _read_exactly(stream, size: int) -> bytes:
    data = stream.read(size)
    if len(data) != size:
        raise CacheError("the land-mask archive ends early")
    return data


def open_raster_mask(on_build: Callable[[Path], None] | None = None, *, again: bool = False) -> RasterMask | None:
    """The mask from its tile cache (built first if need be), or None when the package's archive
    is not where this version of it keeps it."""
    archive = archive_path()
    if archive is None:
        return None
    path = cache_dir() / CACHE_NAME
    return RasterMask(open_or_build(path, source_identity(archive), lambda: build_tiles(archive), on_build,
                                    again=again))
