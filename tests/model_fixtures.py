"""Small georeferenced maps and CF forcing for the model layer's tests."""

from __future__ import annotations

import numpy as np

from cf_files import OPEN_SEA

# OPEN_SEA: 60 x 100 cells of 0.01 degree, lon 10 .. 11, lat 40 .. 40.6.
CENTRE = (10.5, 40.3)


def open_sea():
    from marlinth_tools.model import Map

    return Map.from_array(np.ones((OPEN_SEA.x_size, OPEN_SEA.y_size), dtype=np.int32), OPEN_SEA, name="open sea")


def sea_with_coast(east_coast_from: int = 70):
    """Land from column `east_coast_from` eastwards (longitude 10.7 and east by default); the map's
    other edges are open sea."""
    from marlinth_tools.model import Map

    grid = np.ones((OPEN_SEA.x_size, OPEN_SEA.y_size), dtype=np.int32)
    grid[:, east_coast_from:] = 0
    return Map.from_array(grid, OPEN_SEA, name="coast")


def km_east_north(lon, lat, origin=CENTRE) -> tuple[np.ndarray, np.ndarray]:
    from marlinth_tools.geo.georeference import KM_PER_DEGREE_LATITUDE

    lon0, lat0 = origin
    return ((np.asarray(lon) - lon0) * KM_PER_DEGREE_LATITUDE * np.cos(np.radians(lat0)),
            (np.asarray(lat) - lat0) * KM_PER_DEGREE_LATITUDE)
