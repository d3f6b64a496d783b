"""A seed's particles placed on the map's water: at the point, or spread uniformly by area over a
circle or polygon, or by length along a line, none on land.

Spread shapes are sampled by rejection in a local plane around the shape (see shapes): uniform
candidates over the shape's bounding box, kept when they fall inside it and on a water cell of the
map, in the order drawn. Positions are the map's cell coordinates (x along rows, southward; y along
columns, eastward), exact for the point given: no rounding to a cell."""

from __future__ import annotations

import math

import numpy as np

from ..geo.georeference import KM_PER_DEGREE_LATITUDE
from .draws import Draws
from .errors import ModelError
from .shapes import Shape
from .spill_map import Map

METRES_PER_DEGREE = KM_PER_DEGREE_LATITUDE * 1000.0
# Rejection sampling gives up after this many candidates per particle (and at least MIN_CANDIDATES):
# a shape whose water is a thousandth of its box is refused rather than sampled for ever.
CANDIDATES_PER_PARTICLE = 1000
MIN_CANDIDATES = 1_000_000


def positions_of_lonlat(area: Map, lon: np.ndarray, lat: np.ndarray) -> np.ndarray:
    """Cell coordinates (2 x N, row 0 x, row 1 y) of points in longitude/latitude."""
    return area.geo.positions_of_lonlat(lon, lat)


def on_water(area: Map, positions: np.ndarray) -> np.ndarray:
    """True for positions inside the map (0 <= x < x_size, 0 <= y < y_size) on a water cell."""
    x, y = positions
    inside = (x >= 0) & (x < area.grid.shape[0]) & (y >= 0) & (y < area.grid.shape[1])
    water = np.zeros(x.shape, dtype=bool)
    cells_x, cells_y = x[inside].astype(np.int64), y[inside].astype(np.int64)
    water[inside] = area.grid[cells_x, cells_y] == 1
    return water


def _describe_box(area: Map) -> str:
    geo = area.geo
    return f"longitude {geo.west:g} .. {geo.east:g}, latitude {geo.south:g} .. {geo.north:g}"


def place(shape: Shape, number: int, area: Map, draws: Draws, *, moving: bool = False) -> np.ndarray:
    """`number` start positions (2 x number) for a seed of `shape` on the map. `moving`: along a
    line, in order from its first point to its last (a ship leaking as it goes)."""
    if shape.kind == "point":
        return _point(shape, number, area)
    if shape.kind == "points":
        return _points(shape, area)
    if shape.kind == "circle":
        return _circle(shape, number, area, draws)
    if shape.kind == "line":
        return _line(shape, number, area, draws, moving)
    if shape.kind == "polygon":
        return _polygon(shape, number, area, draws)
    raise ModelError(f"unknown seed shape {shape.kind!r}")


def _point(shape: Shape, number: int, area: Map) -> np.ndarray:
    lon, lat = shape.centre
    position = positions_of_lonlat(area, lon, lat)
    _refuse_off_water(area, position, [lon], [lat], "seed point")
    return np.repeat(position, number, axis=1)


def _points(shape: Shape, area: Map) -> np.ndarray:
    positions = positions_of_lonlat(area, shape.lon, shape.lat)
    _refuse_off_water(area, positions, shape.lon, shape.lat, "seed point")
    return positions


def _refuse_off_water(area: Map, positions: np.ndarray, lons, lats, what: str) -> None:
    water = on_water(area, positions)
    if water.all():
        return
    k = int(np.flatnonzero(~water)[0])
    x, y = positions[:, k]
    lon, lat = lons[k], lats[k]
    if not (0 <= x < area.grid.shape[0] and 0 <= y < area.grid.shape[1]):
        raise ModelError(f"{what} {lon:g},{lat:g} is outside the map ({_describe_box(area)})")
    raise ModelError(f"{what} {lon:g},{lat:g} is on land (cell {int(x)},{int(y)})")


def _sample(number: int, draws: Draws, candidates, what: str) -> np.ndarray:
    """Rejection sampling: `candidates(u1, u2)` turns two arrays of uniforms into (positions 2 x M,
    kept mask M); the first `number` kept positions, in the order drawn."""
    kept_parts: list[np.ndarray] = []
    kept = 0
    tried = 0
    limit = max(MIN_CANDIDATES, CANDIDATES_PER_PARTICLE * number)
    batch = max(64, 2 * number)
    while kept < number:
        if tried >= limit:
            if kept == 0:
                raise ModelError(f"{what} lies wholly on land or outside the map")
            raise ModelError(f"{what} has too little water to place {number} particles (found room for {kept} "
                             f"in {tried} tries): enlarge it or seed fewer particles")
        u = draws.uniform(2 * batch)
        positions, mask = candidates(u[0::2], u[1::2])
        tried += batch
        if mask.any():
            kept_parts.append(positions[:, mask])
            kept += int(mask.sum())
        batch = min(4 * batch, 4_000_000)
    return np.hstack(kept_parts)[:, :number]


def _circle(shape: Shape, number: int, area: Map, draws: Draws) -> np.ndarray:
    lon0, lat0 = shape.centre
    radius = shape.radius_m
    metres_east = METRES_PER_DEGREE * math.cos(math.radians(lat0))

    def candidates(u1, u2):
        east = (2.0 * u1 - 1.0) * radius
        north = (2.0 * u2 - 1.0) * radius
        inside = east * east + north * north <= radius * radius
        positions = positions_of_lonlat(area, lon0 + east / metres_east, lat0 + north / METRES_PER_DEGREE)
        return positions, inside & on_water(area, positions)

    return _sample(number, draws, candidates, f"the seed circle of {radius:g} m around {lon0:g},{lat0:g}")


def _plane_factor(geometry) -> float:
    """cos(middle latitude): longitudes times this are distances in the local plane."""
    south, north = geometry.bounds[1], geometry.bounds[3]
    return math.cos(math.radians((south + north) / 2))


def _line(shape: Shape, number: int, area: Map, draws: Draws, moving: bool) -> np.ndarray:
    import shapely
    from shapely import affinity

    factor = _plane_factor(shape.geometry)
    plane = affinity.scale(shape.geometry, xfact=factor, yfact=1.0, origin=(0.0, 0.0))
    length = plane.length
    fractions: list[np.ndarray] = []

    def candidates(u1, u2):
        points = shapely.line_interpolate_point(plane, u1 * length)
        lon = shapely.get_x(points) / factor
        lat = shapely.get_y(points)
        positions = positions_of_lonlat(area, lon, lat)
        keep = on_water(area, positions)
        fractions.append(u1[keep])
        return positions, keep

    positions = _sample(number, draws, candidates, "the seed line")
    if moving:
        along = np.concatenate(fractions)[:number]
        positions = positions[:, np.argsort(along, kind="stable")]
    return positions


def _polygon(shape: Shape, number: int, area: Map, draws: Draws) -> np.ndarray:
    import shapely
    from shapely import affinity

    geo = area.geo
    west, south, east, north = shape.geometry.bounds
    if east < geo.west or west > geo.east or north < geo.south or south > geo.north:
        raise ModelError(f"the seed polygon (longitude {west:g} .. {east:g}, latitude {south:g} .. {north:g}) lies "
                         f"outside the map ({_describe_box(area)})")
    factor = _plane_factor(shape.geometry)
    plane = affinity.scale(shape.geometry, xfact=factor, yfact=1.0, origin=(0.0, 0.0))
    shapely.prepare(plane)
    x0, y0, x1, y1 = plane.bounds

    def candidates(u1, u2):
        px = x0 + u1 * (x1 - x0)
        py = y0 + u2 * (y1 - y0)
        inside = shapely.contains_xy(plane, px, py)
        positions = positions_of_lonlat(area, px / factor, py)
        return positions, inside & on_water(area, positions)

    return _sample(number, draws, candidates, "the seed polygon")
