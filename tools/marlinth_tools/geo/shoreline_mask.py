"""The full-resolution GSHHG shoreline of `roaring-landmask`, read for a box only.

The package compiles its 180,000 shoreline polygons (9.5 million vertices) into its library and
builds them into one indexed geometry when it loads: seconds and over a gigabyte. Here the
polygons are taken once from the package (their WKB) into a cache file of quarter-degree tiles:
every vertex once (as whole micro-degrees, which every GSHHG vertex is), and for every tile the
runs of consecutive edges that touch it, and whether the tile's south-east corner is on land. A
box then reads the edges of the tiles it covers.

Whether a point is on land is decided exactly, the way the crossing-number (PNPOLY) rule decides
it, with exact orientation tests: a point is on land when a ray from it towards the east crosses
the shoreline an odd number of times, an edge crossing the ray's line when one end lies above it
and the other at or below it, and a crossing exactly at the point not counted. For a point not on
the shoreline itself this is the polygons' inside (the crossing rule reckons as if the point were
moved right and up by infinitesimals, the up much smaller); a point on the shoreline itself, on an
edge or a vertex, is water, as the package's polygons count it. Within a tile the ray is cut at
the tile's east edge, and the rest of it stands for the corner below: the point is on land when
the corner is, flipped once for each crossing of the ray's part inside the tile and once for each
crossing of the tile's east edge between the corner and the ray. Every test is exact: whole
micro-degrees in 64-bit integers where all points are vertices or tile corners, and otherwise
floating point with the error bound of Shewchuk's orientation filter, in exact rational arithmetic
when the filter cannot tell."""

from __future__ import annotations

import importlib.metadata
import importlib.util
import struct
import zlib
from fractions import Fraction
from pathlib import Path
from typing import Callable

import numpy as np

from .tile_cache import CacheError, CacheFile, cache_dir, check_crc, open_or_build

MICRO = 1_000_000
TILE_MICRO = 250_000  # a quarter of a degree
COLUMNS, ROWS = 360 * MICRO // TILE_MICRO, 180 * MICRO // TILE_MICRO
BLOCK = 1 << 16  # vertices checked together against their CRC-32
CACHE_NAME = "gshhg-full-tiles.bin"
FORMAT = 1
# Shewchuk's bound on the error of the orientation determinant in floating point (ccwerrboundA).
EPSILON = 2.0 ** -53
ORIENTATION_ERROR = (3.0 + 16.0 * EPSILON) * EPSILON


def source_identity() -> dict:
    found = importlib.util.find_spec("roaring_landmask")
    origin = Path(found.origin) if found is not None and found.origin else None
    libraries = sorted(p for p in origin.parent.iterdir() if p.suffix in (".so", ".pyd")) if origin else []
    return {"mask": "roaring-landmask GSHHG full", "format": FORMAT,
            "package": importlib.metadata.version("roaring-landmask"),
            "library_bytes": [p.stat().st_size for p in libraries]}


# Exact orientation ------------------------------------------------------------------------------------
def orientation(ax, ay, bx, by, cx, cy) -> np.ndarray:
    """The sign (-1, 0, 1) of the orientation determinant of (a, b, c): positive when c lies to the
    left of the line from a to b. Floating-point arrays (broadcast); exact."""
    left = (ax - cx) * (by - cy)
    right = (ay - cy) * (bx - cx)
    determinant = left - right
    sign = np.array(np.sign(determinant), dtype=np.int8)  # an array also for scalars
    # Without cancellation (the two products of different signs, or one of them 0) the sign is
    # right as it is; else it is right when the determinant is beyond the bound of the error.
    cancelling = np.sign(left) * np.sign(right) > 0
    size = np.abs(left) + np.abs(right)
    unsure = cancelling & (~(np.abs(determinant) > ORIENTATION_ERROR * size) | (size < 1e-200))
    if unsure.any():
        arrays = np.broadcast_arrays(*(np.asarray(v, dtype=np.float64) for v in (ax, ay, bx, by, cx, cy)))
        for index in map(tuple, np.argwhere(unsure)):
            fa, fb, fc = ((Fraction(float(arrays[0][index])), Fraction(float(arrays[1][index]))),
                          (Fraction(float(arrays[2][index])), Fraction(float(arrays[3][index]))),
                          (Fraction(float(arrays[4][index])), Fraction(float(arrays[5][index]))))
            exact = (fa[0] - fc[0]) * (fb[1] - fc[1]) - (fa[1] - fc[1]) * (fb[0] - fc[0])
            sign[index] = (exact > 0) - (exact < 0)
    return sign


def orientation_micro(ax, ay, bx, by, cx, cy) -> np.ndarray:
    """The same for whole micro-degrees (int64; products below 2**63)."""
    determinant = (ax - cx) * (by - cy) - (ay - cy) * (bx - cx)
    return np.sign(determinant)


# The cache --------------------------------------------------------------------------------------------
def parse_wkb(wkb: bytes) -> tuple[np.ndarray, np.ndarray]:
    """(vertices in micro-degrees, N x 2 int32 lon/lat; the end of every ring in it) of a
    little-endian WKB multipolygon."""
    if len(wkb) < 9 or wkb[0] != 1:
        raise CacheError("the shoreline is not a little-endian WKB geometry")
    kind, polygons = struct.unpack_from("<II", wkb, 1)
    if kind != 6:
        raise CacheError(f"the shoreline is WKB geometry type {kind}, not a multipolygon")
    position, starts, lengths = 9, [], []
    for _ in range(polygons):
        order, polygon_kind, rings = struct.unpack_from("<BII", wkb, position)
        if order != 1 or polygon_kind != 3:
            raise CacheError("the shoreline holds a part that is not a little-endian polygon")
        position += 9
        for _ in range(rings):
            (count,) = struct.unpack_from("<I", wkb, position)
            starts.append(position + 4)
            lengths.append(count)
            position += 4 + 16 * count
    if position != len(wkb):
        raise CacheError("the shoreline's WKB does not end where its polygons do")
    lengths_array = np.array(lengths, dtype=np.int64)
    degrees = np.empty((int(lengths_array.sum()), 2), dtype=np.float64)
    at = 0
    for start, count in zip(starts, lengths):
        degrees[at:at + count] = np.frombuffer(wkb, dtype="<f8", count=2 * count, offset=start).reshape(count, 2)
        at += count
    micro = np.round(degrees * MICRO)
    if not (np.abs(micro) < 2**31).all() or not (micro / MICRO == degrees).all():
        raise CacheError("the shoreline has vertices that are not whole micro-degrees")
    return micro.astype(np.int32), np.cumsum(lengths_array)


def build_tiles(vertices: np.ndarray, ring_ends: np.ndarray) -> dict[str, np.ndarray]:
    """The cache's arrays from the shoreline's vertices and the ends of its (closed) rings."""
    # 32 bits hold every coordinate (at most 360 * 10**6); products are taken in 64 bits.
    lon = vertices[:, 0] + np.int32(180 * MICRO)  # from the west edge of the globe
    lat = vertices[:, 1] + np.int32(90 * MICRO)   # from the south pole
    last = np.zeros(len(vertices), dtype=bool)
    last[ring_ends - 1] = True
    edges = np.flatnonzero(~last).astype(np.int32)  # edge e runs from vertex e to vertex e + 1
    ax, ay, bx, by = lon[edges], lat[edges], lon[edges + 1], lat[edges + 1]
    # Every tile the edge's box touches (closed tiles, so an edge on a tile's border is in both).
    col_lo = np.clip(-(-np.minimum(ax, bx) // TILE_MICRO) - 1, 0, COLUMNS - 1)
    col_hi = np.clip(np.maximum(ax, bx) // TILE_MICRO, 0, COLUMNS - 1)
    row_lo = np.clip(-(-np.minimum(ay, by) // TILE_MICRO) - 1, 0, ROWS - 1)
    row_hi = np.clip(np.maximum(ay, by) // TILE_MICRO, 0, ROWS - 1)
    width, height = col_hi - col_lo + 1, row_hi - row_lo + 1
    counts = width * height
    owner = np.repeat(np.arange(edges.size), counts)
    within = np.arange(owner.size) - np.repeat(np.cumsum(counts) - counts, counts)
    tile = (row_lo[owner] + within // width[owner]) * COLUMNS + col_lo[owner] + within % width[owner]
    order = np.lexsort((edges[owner], tile))
    tile, edge = tile[order], edges[owner][order]
    new_run = np.ones(tile.size, dtype=bool)
    new_run[1:] = (tile[1:] != tile[:-1]) | (edge[1:] != edge[:-1] + 1)
    run_starts = np.flatnonzero(new_run)
    run_ends = np.append(run_starts[1:], tile.size) - 1
    runs = np.stack([edge[run_starts], edge[run_ends] + 2], axis=1).astype(np.int32)  # vertex ranges
    tile_runs = np.searchsorted(tile[run_starts], np.arange(COLUMNS * ROWS + 1)).astype(np.int64)
    corners = _corner_land(ax, ay, bx, by)
    blocks = -(-len(vertices) // BLOCK)
    block_crc = np.array([zlib.crc32(np.ascontiguousarray(vertices[k * BLOCK:(k + 1) * BLOCK]).data)
                          for k in range(blocks)], dtype=np.uint32)
    return {"vertices": vertices, "runs": runs, "tile_runs": tile_runs, "corner_land": corners,
            "block_crc": block_crc}


def _corner_land(ax, ay, bx, by) -> np.ndarray:
    """Whether the south-east corner of every tile is on land (rows from the south, columns from
    the west; micro-degrees from the south-west of the globe), by the crossing rule, exactly."""
    corners = np.zeros((ROWS, COLUMNS), dtype=np.uint8)
    corner_x = (np.arange(COLUMNS, dtype=np.int64) + 1) * TILE_MICRO
    low_y, high_y = np.minimum(ay, by), np.maximum(ay, by)
    upward = ay < by
    lx, ly = np.where(upward, ax, bx), np.where(upward, ay, by)  # the lower end
    ux, uy = np.where(upward, bx, ax), np.where(upward, by, ay)
    for row in range(ROWS):
        y0 = row * TILE_MICRO
        crossing = np.flatnonzero((low_y <= y0) & (high_y > y0))
        if crossing.size == 0:
            continue
        cx0, cy0, cx1, cy1 = (v[crossing].astype(np.int64) for v in (lx, ly, ux, uy))
        # The last corner column whose corner lies strictly left of the crossing: guessed in floating
        # point, then corrected by exact tests on both sides.
        x_cross = cx0 + (y0 - cy0) * (cx1 - cx0) / (cy1 - cy0)
        guess = np.clip(np.floor(x_cross / TILE_MICRO).astype(np.int64) - 1, -1, COLUMNS - 1)
        for _ in range(3):
            ahead = np.clip(guess + 1, 0, COLUMNS - 1)
            step_up = (guess + 1 < COLUMNS) & (orientation_micro(cx0, cy0, cx1, cy1, corner_x[ahead], y0) > 0)
            here = np.clip(guess, 0, COLUMNS - 1)
            step_down = (guess >= 0) & ~(orientation_micro(cx0, cy0, cx1, cy1, corner_x[here], y0) > 0)
            guess = guess + step_up - step_down
        if not ((guess + 1 >= COLUMNS) | ~(orientation_micro(cx0, cy0, cx1, cy1,
                                                            corner_x[np.clip(guess + 1, 0, COLUMNS - 1)], y0) > 0)).all():
            raise CacheError("the shoreline's crossings could not be placed")
        # corner k is crossed on its way east by every edge whose last left corner is k or beyond
        crossed = np.bincount(guess[guess >= 0], minlength=COLUMNS)[::-1].cumsum()[::-1]
        corners[row] = crossed % 2
    return corners


def wkb_of_the_package() -> bytes:
    from roaring_landmask import LandmaskProvider, Shapes

    return bytes(Shapes.wkb(LandmaskProvider.Gshhg))


class ShorelineMask:
    """Land or water of points by the shoreline's tiles (see the module's docstring)."""

    def __init__(self, cache: CacheFile):
        self.cache = cache
        self.tile_runs = cache.array("tile_runs")
        self.runs = cache.array("runs")
        self.corner_land = cache.array("corner_land")
        self.block_crc = cache.array("block_crc")
        self.vertices = cache.raw("vertices")
        self._checked: set[int] = set()

    def _edges(self, tile: int) -> tuple[np.ndarray, ...]:
        runs = self.runs[self.tile_runs[tile]:self.tile_runs[tile + 1]]
        if runs.size == 0:
            return ()
        for block in range(int(runs[:, 0].min()) // BLOCK, (int(runs[:, 1].max()) - 1) // BLOCK + 1):
            if block not in self._checked:
                check_crc(self.cache.path, f"vertex block {block}",
                          self.vertices[block * BLOCK:(block + 1) * BLOCK], self.block_crc[block])
                self._checked.add(block)
        starts = np.concatenate([np.arange(first, stop - 1) for first, stop in runs])
        a = self.vertices[starts].astype(np.float64) / MICRO
        b = self.vertices[starts + 1].astype(np.float64) / MICRO
        return a[:, 0], a[:, 1], b[:, 0], b[:, 1]

    def land(self, lat: np.ndarray, lon: np.ndarray) -> np.ndarray:
        """Land at every (lat[i], lon[j]): a len(lat) x len(lon) boolean array."""
        lat, lon = np.asarray(lat, dtype=np.float64), np.asarray(lon, dtype=np.float64)
        out = np.zeros((lat.size, lon.size), dtype=bool)
        rows, cols = _tiles_of(lat, 90.0, ROWS), _tiles_of(lon, 180.0, COLUMNS)
        for row in np.unique(rows):
            in_row = np.flatnonzero(rows == row)
            y0 = row * 0.25 - 90.0
            for col in np.unique(cols):
                in_col = np.flatnonzero(cols == col)
                tile = int(row) * COLUMNS + int(col)
                corner = bool(self.corner_land[row, col])
                edges = self._edges(tile)
                if not edges:
                    out[np.ix_(in_row, in_col)] = corner
                    continue
                x1 = (col + 1) * 0.25 - 180.0
                out[np.ix_(in_row, in_col)] = _tile_land(edges, corner, x1, y0, lat[in_row], lon[in_col])
        return out


def _tiles_of(values: np.ndarray, offset: float, count: int) -> np.ndarray:
    """The tile holding each value (closed tiles of a quarter degree from -offset), chosen so that
    the tile's edges, computed as below, hold the value."""
    tiles = np.clip(np.floor((values + offset) * 4).astype(np.int64), 0, count - 1)
    low = tiles * 0.25 - offset
    tiles = np.where(values < low, tiles - 1, tiles)
    high = (tiles + 1) * 0.25 - offset
    return np.clip(np.where(values > high, tiles + 1, tiles), 0, count - 1)


def _tile_land(edges, corner: bool, x1: float, y0: float, lat: np.ndarray, lon: np.ndarray) -> np.ndarray:
    """Land at the points lat x lon of one tile, from its edges and its south-east corner."""
    ax, ay, bx, by = edges
    # The tile's east edge, from the corner up to each row: edges crossing it, taken left to right.
    across = (ax > x1) != (bx > x1)
    lx, ly, rx, ry = (np.where(ax[across] <= x1, v, w) for v, w in ((ax[across], bx[across]), (ay[across], by[across]),
                                                                   (bx[across], ax[across]), (by[across], ay[across])))
    side_of_corner = orientation(lx, ly, rx, ry, x1, y0)
    above_corner = (side_of_corner < 0) | ((side_of_corner == 0) & (ry > ly))
    if lx.size:  # and below each row: crossings between the corner and the row, for every row at once
        side = orientation(lx[:, None], ly[:, None], rx[:, None], ry[:, None], x1, lat[None, :])
        below_row = (side > 0) | ((side == 0) & (ry <= ly)[:, None])
        flips_of_row = np.count_nonzero(above_corner[:, None] & below_row, axis=0)
    else:
        flips_of_row = np.zeros(lat.size, dtype=np.int64)
    up = ay < by
    lower_x, lower_y = np.where(up, ax, bx), np.where(up, ay, by)
    upper_x, upper_y = np.where(up, bx, ax), np.where(up, by, ay)
    low_y, high_y = lower_y, upper_y
    land = np.empty((lat.size, lon.size), dtype=bool)
    for i, y in enumerate(lat):
        flips = int(flips_of_row[i])
        # The row's ray from each point to the east edge: edges with one end above the row (and the
        # other at or below it) crossing it right of the point and at or left of the east edge.
        # Edges that reach the row at all tell which points lie on the shoreline itself.
        touching = (low_y <= y) & (high_y >= y)
        crossings = np.zeros(lon.size, dtype=np.int64)
        on_shore = np.zeros(lon.size, dtype=bool)
        if touching.any():
            sx, sy, tx, ty = lower_x[touching], lower_y[touching], upper_x[touching], upper_y[touching]
            side = orientation(sx[:, None], sy[:, None], tx[:, None], ty[:, None], lon[None, :], y)
            within = (np.minimum(sx, tx)[:, None] <= lon[None, :]) & (lon[None, :] <= np.maximum(sx, tx)[:, None])
            on_shore = ((side == 0) & within).any(axis=0)
            straddle = ty > y  # the lower end at or below the row (touching), the upper end above
            if straddle.any():
                before_edge = orientation(sx[straddle], sy[straddle], tx[straddle], ty[straddle], x1, y) <= 0
                crossings = np.count_nonzero((side[straddle] > 0) & before_edge[:, None], axis=0)
        land[i] = ((corner ^ (flips % 2 == 1)) ^ (crossings % 2 == 1)) & ~on_shore
    return land


def open_shoreline_mask(on_build: Callable[[Path], None] | None = None, *, again: bool = False) -> ShorelineMask:
    path = cache_dir() / CACHE_NAME

    def build():
        vertices, ring_ends = parse_wkb(wkb_of_the_package())
        return build_tiles(vertices, ring_ends)
    return ShorelineMask(open_or_build(path, source_identity(), build, on_build, again=again))
