"""Points given as longitude/latitude, placed on a georeferenced map."""

from __future__ import annotations

import math

import numpy as np

from .georeference import Georeference


class LonLatError(ValueError):
    """A point that cannot be placed on the map; the message is for the user."""


def parse_lonlat(text: str) -> tuple[float, float]:
    """'LON,LAT' in decimal degrees, longitude first."""
    parts = text.split(",")
    if len(parts) != 2:
        raise LonLatError(f"expected LON,LAT in degrees, got {text!r}")
    try:
        lon, lat = (float(part.strip()) for part in parts)
    except ValueError:
        raise LonLatError(f"expected LON,LAT in degrees, got {text!r}") from None
    if not (math.isfinite(lon) and math.isfinite(lat)) or not (-180 <= lon <= 360 and -90 <= lat <= 90):
        raise LonLatError(f"{text!r} is not a longitude (-180..360) and a latitude (-90..90)")
    return lon, lat


def _describe(lon: float, lat: float) -> str:
    return f"{lon:g},{lat:g}"


def cell_of_lonlat(geo: Georeference, grid: np.ndarray, lon: float, lat: float, what: str) -> tuple[int, int]:
    """The water cell (x, y) holding a point; an error when it is outside the map or on land."""
    if lon > 180:
        lon -= 360
    cell = geo.cell_of_lonlat(lon, lat)
    if cell is None:
        raise LonLatError(f"{what} {_describe(lon, lat)} is outside the map (longitude {geo.west:g} .. "
                          f"{geo.east:g}, latitude {geo.south:g} .. {geo.north:g})")
    if grid[cell] != 1:
        raise LonLatError(f"{what} {_describe(lon, lat)} is on land (cell {cell[0]},{cell[1]})")
    return cell


def position_of_lonlat(geo: Georeference, grid: np.ndarray, lon: float, lat: float, what: str) -> tuple[float, float]:
    """The real position (x, y) of a point in a water cell, for a particle."""
    cx, cy = cell_of_lonlat(geo, grid, lon, lat, what)
    if lon > 180:
        lon -= 360
    x, y = geo.positions_of_lonlat(lon, lat)[:, 0]
    # Rounding may not carry a point on a cell's edge into a neighbour (which may be land).
    return (min(max(float(x), cx), math.nextafter(cx + 1, cx)), min(max(float(y), cy), math.nextafter(cy + 1, cy)))
