"""Maps of any bounding box, cut from one of two land masks that ship inside their packages
(nothing is downloaded):

- "30s": the 30 arc-second raster of the GLOBE elevation data in `global-land-mask`;
- "full": the full-resolution GSHHG shoreline in `roaring-landmask` (polygons, the data compiled
  into its wheel), which peers use; it places the coast some hundreds of metres more exactly and
  keeps islets that the 30" raster misses.

A map cell is water when at least half of the mask's samples inside it are ocean. For the 30"
mask the samples are the centres of a regular sub-grid of about the mask's own resolution, so a
cell of 1/60 degree is decided by its 2 x 2 native mask cells and a cell of 1/120 degree by its
one; the full shoreline is sampled every FULL_SAMPLE_DEG or closer (up to FULL_MAX_SAMPLES a side).

A map reads the mask for its box only, from a tile cache that the mask's first use builds in the
user's cache folder (see tile_cache): the 30" raster's tiles with the package's own sample values
(raster_mask), and the shoreline's polygons by tile with an exact point-in-polygon rule
(shoreline_mask)."""

from __future__ import annotations

import math
from pathlib import Path
from typing import Callable

import numpy as np

from .atomic import write_texts_together
from .georeference import KM_PER_DEGREE_LATITUDE, Georeference, georeference_path

NATIVE_CELLS_PER_DEGREE = 120  # the mask's resolution
# The simulator keeps several matrices of the map's size (counts, two current fields, two index
# grids) and the tools a few more; 16 million cells is already about a gigabyte.
MAX_MAP_CELLS = 16_000_000
SAMPLE_ROWS_PER_CHUNK = 512  # mask samples are looked up a band of rows at a time
COASTLINES = ("30s", "full")
DEFAULT_COASTLINE = "30s"
FULL_SAMPLE_DEG = 1 / 480  # about 230 m north-south
FULL_MAX_SAMPLES = 8


class MapBuildError(ValueError):
    """A bounding box or cell size that gives no usable map; the message is for the user."""


def steps_for_cell_km(cell_km: float, south: float, north: float) -> tuple[float, float]:
    """(latitude step, longitude step) in degrees for cells of `cell_km` on each side at the box's
    middle latitude: a degree of longitude is shorter by the cosine of latitude."""
    if not (math.isfinite(cell_km) and cell_km > 0):
        raise MapBuildError(f"the cell size must be above 0 km, got {cell_km:g}")
    middle = (south + north) / 2
    if abs(middle) >= 89:
        raise MapBuildError(f"cells square in km cannot be built around latitude {middle:g}: give --cell-deg")
    lat_deg = cell_km / KM_PER_DEGREE_LATITUDE
    return lat_deg, lat_deg / math.cos(math.radians(middle))


def georeference_for_box(west: float, south: float, east: float, north: float,
                         cell_deg: float, lon_deg: float | None = None) -> Georeference:
    """The grid of whole cells that covers the box, anchored at its north-west corner; `cell_deg`
    is the latitude step, `lon_deg` the longitude step (default: the same).

    A box that is not a whole number of cells grows southward and eastward by less than a cell."""
    lon_deg = cell_deg if lon_deg is None else lon_deg
    values = (west, south, east, north, cell_deg, lon_deg)
    if not all(isinstance(v, (int, float)) and math.isfinite(v) for v in values):
        raise MapBuildError("the bounding box and the cell size must be finite numbers")
    if cell_deg <= 0 or lon_deg <= 0:
        raise MapBuildError(f"the cell size must be above 0 degrees, got {min(cell_deg, lon_deg):g}")
    if not (-180 <= west <= 180 and -180 <= east <= 180 and -90 <= south <= 90 and -90 <= north <= 90):
        raise MapBuildError(f"bounding box {west:g} {south:g} {east:g} {north:g} lies beyond the globe "
                            "(longitudes -180..180, latitudes -90..90)")
    if west >= east or south >= north:
        raise MapBuildError(f"bounding box {west:g} {south:g} {east:g} {north:g} is empty or inverted: "
                            "give WEST SOUTH EAST NORTH with WEST < EAST and SOUTH < NORTH")
    # A span within a millionth of a cell of a whole number is that whole number (1.2 / 0.01 is
    # 119.99999999999999 in floating point).
    row_span, col_span = (north - south) / cell_deg, (east - west) / lon_deg
    if not row_span * col_span <= 2 * MAX_MAP_CELLS:  # also the infinite span of a vanishing cell
        raise MapBuildError(f"cells of {min(cell_deg, lon_deg):g} degrees would make the box far more "
                            f"than the {MAX_MAP_CELLS} a map may have: choose a smaller box or larger cells")
    rows = math.ceil(row_span - 1e-6)
    cols = math.ceil(col_span - 1e-6)
    if rows * cols > MAX_MAP_CELLS:
        raise MapBuildError(f"the box would be {rows} x {cols} = {rows * cols} cells, more than the "
                            f"{MAX_MAP_CELLS} a map may have: choose a smaller box or larger cells")
    south_edge, east_edge = north - rows * cell_deg, west + cols * lon_deg
    # Keep the edges as given when the cells fit them (1.8 / (1/120) cells end at -4.6000000000000005).
    if math.isclose(south_edge, south, rel_tol=0, abs_tol=1e-6 * cell_deg):
        south_edge = south
    if math.isclose(east_edge, east, rel_tol=0, abs_tol=1e-6 * lon_deg):
        east_edge = east
    if south_edge < -90 - 1e-9 or east_edge > 180 + 1e-9:
        raise MapBuildError(f"{rows} x {cols} cells of {cell_deg:g} degrees from the north-west corner "
                            "reach beyond the globe: choose a cell size that divides the box")
    return Georeference(west=float(west), south=max(float(south_edge), -90.0), east=min(float(east_edge), 180.0),
                        north=float(north), cell_deg=float(cell_deg), x_size=rows, y_size=cols,
                        lon_deg=float(lon_deg))


def _ocean_30s():
    from global_land_mask import globe

    return globe.is_ocean  # (lat, lon) grids -> bool


def _ocean_30s_tiles(notice: Callable[[str], None] | None, again: bool = False):
    """is_ocean on 1-D latitudes (rows) and longitudes (columns) from the mask's tile cache, or
    None where the package keeps its mask otherwise (then the whole globe is loaded)."""
    from .raster_mask import open_raster_mask

    announce = None if notice is None else (
        lambda path: notice(f"unpacking the 30\" land mask into its tile cache {path} (once; a few seconds)"))
    mask = open_raster_mask(announce, again=again)
    if mask is None:
        return None
    return lambda lat, lon: mask.ocean(mask.lat_index(lat), mask.lon_index(lon))


def _ocean_full_tiles(notice: Callable[[str], None] | None, again: bool = False):
    """is_ocean on 1-D latitudes and longitudes from the shoreline's tile cache."""
    from .shoreline_mask import open_shoreline_mask

    announce = None if notice is None else (
        lambda path: notice(f"taking the GSHHG shoreline into its tile cache {path} (once; some seconds)"))
    mask = open_shoreline_mask(announce, again=again)
    return lambda lat, lon: ~mask.land(lat, lon)


def _sampling(geo: Georeference, coastline: str) -> tuple[int, int]:
    """Mask samples per cell along latitude and along longitude."""
    if coastline == "30s":
        return (max(1, round(geo.cell_deg * NATIVE_CELLS_PER_DEGREE)),
                max(1, round(geo.lon_deg * NATIVE_CELLS_PER_DEGREE)))
    if coastline == "full":
        return (min(FULL_MAX_SAMPLES, max(1, math.ceil(geo.cell_deg / FULL_SAMPLE_DEG - 1e-9))),
                min(FULL_MAX_SAMPLES, max(1, math.ceil(
                    geo.lon_deg * math.cos(math.radians(geo.mid_latitude)) / FULL_SAMPLE_DEG - 1e-9))))
    raise MapBuildError(f"coastline must be one of {', '.join(COASTLINES)}, got {coastline!r}")


def water_grid(geo: Georeference, coastline: str = DEFAULT_COASTLINE,
               notice: Callable[[str], None] | None = None) -> np.ndarray:
    """Water (1) and land (0) cells of a georeferenced grid; row 0 is the northern edge.

    `notice` is told, in a line, when a mask's tile cache is built (the first time only)."""
    from .tile_cache import CacheError

    factor, lon_factor = _sampling(geo, coastline)
    from_tiles = _ocean_30s_tiles if coastline == "30s" else _ocean_full_tiles
    try:
        by_axes = from_tiles(notice)
        if by_axes is not None:
            return _sampled_grid(geo, factor, lon_factor, by_axes)
    except CacheError:  # a damaged tile: the cache is built again, once
        return _sampled_grid(geo, factor, lon_factor, from_tiles(notice, again=True))
    is_ocean = _ocean_30s()  # a global-land-mask that keeps its mask elsewhere: loaded whole

    def by_axes_of_grid(lat: np.ndarray, lon: np.ndarray) -> np.ndarray:
        lon_grid, lat_grid = np.meshgrid(lon, lat)
        return is_ocean(lat_grid, lon_grid)
    return _sampled_grid(geo, factor, lon_factor, by_axes_of_grid)


def _sampled_grid(geo: Georeference, factor: int, lon_factor: int,
                  ocean_on_axes: Callable[[np.ndarray, np.ndarray], np.ndarray]) -> np.ndarray:
    """A cell is water when at least half of its factor x lon_factor samples are ocean;
    `ocean_on_axes(lat, lon)` gives the samples of every latitude (rows) by every longitude."""
    sub, lon_sub = geo.cell_deg / factor, geo.lon_deg / lon_factor
    lon = geo.west + (np.arange(geo.y_size * lon_factor) + 0.5) * lon_sub
    grid = np.empty((geo.x_size, geo.y_size), dtype=np.int32)
    rows_per_chunk = max(1, SAMPLE_ROWS_PER_CHUNK // factor)
    for first in range(0, geo.x_size, rows_per_chunk):
        rows = min(rows_per_chunk, geo.x_size - first)
        lat = geo.north - (first * factor + np.arange(rows * factor) + 0.5) * sub
        ocean = ocean_on_axes(lat, lon).astype(np.float64)
        share = ocean.reshape(rows, factor, geo.y_size, lon_factor).mean(axis=(1, 3))
        grid[first:first + rows] = share >= 0.5
    return grid


def build_map(west: float, south: float, east: float, north: float, cell_deg: float,
              lon_deg: float | None = None, coastline: str = DEFAULT_COASTLINE,
              notice: Callable[[str], None] | None = None) -> tuple[np.ndarray, Georeference]:
    geo = georeference_for_box(west, south, east, north, cell_deg, lon_deg)
    grid = water_grid(geo, coastline, notice)
    if not grid.any():
        raise MapBuildError(f"bounding box {west:g} {south:g} {east:g} {north:g} holds no water at "
                            f"{cell_deg:g} degrees per cell")
    return grid, geo


def map_text(grid: np.ndarray) -> str:
    return "\n".join(",".join(str(int(v)) for v in row) for row in grid) + "\n"


def write_map_files(grid: np.ndarray, geo: Georeference, path: Path) -> Path:
    """Writes the map `NAME.csv` and its georeference `NAME.geo.json` together, whole or not at all:
    a failure leaves an old pair as it was, never a new georeference beside an old map.

    Returns the georeference's path."""
    path = Path(path)
    geo_path = georeference_path(path)
    write_texts_together({path: map_text(grid), geo_path: geo.json_text()})
    return geo_path
