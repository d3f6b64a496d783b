"""Components along a grid's axes turned to east/north.

By what the source gives: WRF's COSALPHA/SINALPHA, ROMS' and CROCO's `angle` (in radians, or in
degrees when its units or, without units, its values say so), the grid mapping of a projected grid
(pyproj), and otherwise, on a curvilinear grid, the directions of the grid's own rows and columns
(geodesics between neighbours). The coefficients are worked out once per grid, on the whole map."""

from __future__ import annotations

import numpy as np

from .forcing_metadata import GRID, MetadataError


class Rotation:
    """East/north from the components along the grid's x and y axes, given the azimuths (clockwise
    from north) of those axes at every cell."""

    def __init__(self, sin_x, cos_x, sin_y, cos_y):
        self.sin_x, self.cos_x, self.sin_y, self.cos_y = sin_x, cos_x, sin_y, cos_y

    @classmethod
    def of_angle(cls, cos_angle: np.ndarray, sin_angle: np.ndarray) -> "Rotation":
        """From the angle between the grid's x axis and east, counterclockwise (ROMS' `angle`, WRF's alpha)."""
        norm = np.hypot(cos_angle, sin_angle)
        norm = np.where(norm > 0, norm, 1.0)
        c, s = cos_angle / norm, sin_angle / norm
        return cls(sin_x=c, cos_x=s, sin_y=-s, cos_y=c)

    def apply(self, along_x: np.ndarray, along_y: np.ndarray) -> tuple[np.ndarray, np.ndarray]:
        return (along_x * self.sin_x + along_y * self.sin_y, along_x * self.cos_x + along_y * self.cos_y)


def _on_map(cells, *coefficients) -> list[np.ndarray]:
    return [cells.to_map(np.asarray(c, dtype=np.float64).ravel()) for c in coefficients]


def projected_rotation(reader, cells) -> Rotation:
    """The azimuths of the grid's +x and +y directions at the cells, by pyproj: each cell centre and
    points a thousandth of a grid step along each axis, back to the projection's own longitude and
    latitude, and the geodesic between them on the projection's own ellipsoid or sphere."""
    from pyproj import Transformer

    crs, tx, ty, x, y = reader.rotation_points
    geod = crs.get_geod()
    # The base longitude/latitude of the grid's coordinates (a rotated pole's is its own geodetic CRS).
    to_plane = Transformer.from_crs(crs.source_crs or crs.geodetic_crs, crs, always_xy=True)
    hx = 1e-3 * float(np.median(np.abs(np.diff(x))))
    hy = 1e-3 * float(np.median(np.abs(np.diff(y))))
    lon0, lat0 = to_plane.transform(tx, ty, direction="INVERSE")
    lon_x, lat_x = to_plane.transform(tx + hx, ty, direction="INVERSE")
    lon_y, lat_y = to_plane.transform(tx, ty + hy, direction="INVERSE")
    az_x = np.radians(geod.inv(lon0, lat0, lon_x, lat_x)[0])
    az_y = np.radians(geod.inv(lon0, lat0, lon_y, lat_y)[0])
    return Rotation(*_on_map(cells, np.sin(az_x), np.cos(az_x), np.sin(az_y), np.cos(az_y)))


def axis_azimuths(lon: np.ndarray, lat: np.ndarray) -> tuple[np.ndarray, ...]:
    """sin and cos of the azimuths of a curvilinear grid's index directions at its points, by the
    geodesic between its neighbours on either side (one side at the edges)."""
    from pyproj import Geod

    geod = Geod(ellps="WGS84")

    def along(axis):
        lo, la = np.moveaxis(lon, axis, 0), np.moveaxis(lat, axis, 0)
        before = np.concatenate([lo[:1], lo[:-1]]), np.concatenate([la[:1], la[:-1]])
        after = np.concatenate([lo[1:], lo[-1:]]), np.concatenate([la[1:], la[-1:]])
        with np.errstate(invalid="ignore"):
            forward, back, _ = geod.inv(before[0], before[1], after[0], after[1])
        # The direction at the point between the two neighbours: the mean of the geodesic's
        # directions at its ends (the one at its start alone would be off by half its turn).
        start, end = np.radians(forward), np.radians(back + 180.0)
        azimuth = np.arctan2(np.sin(start) + np.sin(end), np.cos(start) + np.cos(end))
        return np.moveaxis(azimuth, 0, axis)

    az_x, az_y = along(1), along(0)
    return np.sin(az_x), np.cos(az_x), np.sin(az_y), np.cos(az_y)


def _grid_directions(reader, cells, grid) -> Rotation:
    coefficients = axis_azimuths(grid.lon, grid.lat)
    finite = [np.where(np.isfinite(c), c, 0.0).ravel() for c in coefficients]
    return Rotation(*_on_map(cells, *(reader.on_cells(c, grid)[0] for c in finite)))


def _angle_radians(angle, values: np.ndarray, grid, label: str, notes: list) -> np.ndarray:
    """The angle in radians: by its units, or without units by what its values fit."""
    units = str(angle.attrs.get("units", "")).strip().lower()
    if "degree" in units or units in ("deg", "degrees"):
        return np.radians(values)
    if "rad" in units:
        return values
    finite = values[np.isfinite(values)]
    if finite.size and np.abs(finite).max() > 2 * np.pi:
        notes.append("its 'angle' has no units and values beyond 2π: read in degrees")
        return np.radians(values)
    # Values within ±2π may still be degrees (a grid turned by a few degrees): the grid's own
    # directions tell which reading fits.
    sin_x, cos_x, _, _ = axis_azimuths(grid.lon, grid.lat)
    geometric = np.arctan2(sin_x, cos_x)  # azimuth of the x axis; the angle from east is pi/2 minus it
    from_east = (np.pi / 2 - geometric).ravel()
    usable = np.isfinite(from_east) & np.isfinite(values)
    if not usable.any():
        return values

    def misfit(radians):
        difference = np.angle(np.exp(1j * (radians[usable] - from_east[usable])))
        return float(np.median(np.abs(difference)))

    if misfit(np.radians(values)) < misfit(values):
        notes.append("its 'angle' has no units and its values fit the grid in degrees: read in degrees")
        return np.radians(values)
    return values


def grid_rotation(dataset, parts, kind, label, first, cells, notes: list):
    """How components along the grid's axes turn to east/north: None when they already are, a
    Rotation, or for a grid that moves from record to record a function of the record's index."""
    if parts.frame != GRID or first.grid in ("regular", "ugrid", "fvcom"):
        return None  # a regular grid's axes are east and north; a mesh in lon/lat gives east/north
    if first.grid == "projected":
        return projected_rotation(first, cells)
    if "COSALPHA" in dataset.variables and "SINALPHA" in dataset.variables:
        return _wrf_rotation(dataset, first, cells)
    if "angle" in dataset.variables:
        return _angle_rotation(dataset, kind, label, cells, notes)
    notes.append("its components along the grid's axes turned to east/north by the directions of the grid (it "
                 "gives no angle)")
    if first.moving:
        return lambda index: _grid_directions(first, cells, first.grid_of_record(index))
    return _grid_directions(first, cells, first.grid_of_record(None))


def _wrf_rotation(dataset, first, cells):
    cos_var, sin_var = dataset["COSALPHA"], dataset["SINALPHA"]

    def of_record(index):
        grid = first.grid_of_record(index)
        cos_values = first.window_values(cos_var, index)
        sin_values = first.window_values(sin_var, index)
        return Rotation.of_angle(*_on_map(cells, first.on_cells(cos_values, grid)[0], first.on_cells(sin_values,
                                                                                                    grid)[0]))

    if first.moving:
        return of_record
    return of_record(None)


def _angle_rotation(dataset, kind, label, cells, notes):
    from .forcing_grids import PointsReader, reader_for

    angle = dataset["angle"]
    reader = reader_for(dataset, angle, kind, label, cells)
    if not isinstance(reader, PointsReader):
        raise MetadataError(f"{label}: its 'angle' is not on a curvilinear grid (dimensions "
                            f"{', '.join(angle.dims)}); give the angle on the grid's rho points")
    grid = reader.grid_of_record(None)
    values = reader.window_values(angle)
    radians = _angle_radians(angle, values, grid, label, notes)
    cos_cells = reader.on_cells(np.where(np.isfinite(radians), np.cos(radians), np.nan), grid)[0]
    sin_cells = reader.on_cells(np.where(np.isfinite(radians), np.sin(radians), np.nan), grid)[0]
    return Rotation.of_angle(*_on_map(cells, cos_cells, sin_cells))
