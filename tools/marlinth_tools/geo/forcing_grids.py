"""The horizontal grid of a forcing variable, found from what the file says, and its values on the
map's water cells.

Layouts (each component may sit on its own grid, as ROMS/CROCO stagger u and v):
- regular longitude/latitude: 1-D axes with standard_name longitude/latitude (or their units);
  a global axis wraps across its seam (0..360 files under a map crossing 0 degrees);
- projected: 1-D projection x/y axes and a CF `grid_mapping` (polar stereographic, Lambert
  conformal, rotated pole, ...), read with pyproj;
- curvilinear: 2-D longitude/latitude (NEMO's nav_lon/nav_lat, ROMS' lon_rho/lon_u/lon_v, MITgcm's XC/YC);
- unstructured triangles: a UGRID mesh, or FVCOM's `node`/`nele` with the connectivity `nv`.
Components along the grid's axes are turned to east/north with the file's `angle` (ROMS, CROCO),
the grid mapping (pyproj) or, on a curvilinear grid without an angle, the directions of its axes."""

from __future__ import annotations

from functools import cached_property

import numpy as np

from .forcing_metadata import MetadataError, find_time_dim, surface_level
from .regridding import CoverageError, LocalPlane, NearestWater, TriangleWeights, lattice_triangles

LONGITUDE_NAMES = ("lon", "longitude", "nav_lon", "glamt", "xc", "x_lon")
LATITUDE_NAMES = ("lat", "latitude", "nav_lat", "gphit", "yc", "y_lat")
PROJECTION_STANDARD_NAMES = {"projection_x_coordinate": "x", "grid_longitude": "x",
                             "projection_y_coordinate": "y", "grid_latitude": "y"}
# A map cell centre may lie this far (in degrees) outside a lon/lat grid and still count as covered:
# grids written as multiples of a decimal step rarely hit the map's edges to the last bit.
COVER_TOLERANCE_DEG = 1e-6
# Rows/columns of a curvilinear grid kept around the map beyond the points inside it.
CURVILINEAR_PAD = 2


class MapCells:
    """The map's water cells, where the forcing is wanted. Their coordinates are worked out when a
    grid first needs them: a regular file without missing values never does, and on a large map
    each is as big as a field."""

    def __init__(self, geo, water: np.ndarray):
        self.geo, self.water = geo, water  # water: (x_size, y_size) bool
        self.plane = LocalPlane((geo.west + geo.east) / 2, geo.mid_latitude)
        self.count = int(np.count_nonzero(water))

    @cached_property
    def lat(self) -> np.ndarray:
        return np.broadcast_to(self.geo.cell_lat()[:, None], self.water.shape)[self.water]

    @cached_property
    def lon(self) -> np.ndarray:
        return np.broadcast_to(self.geo.cell_lon()[None, :], self.water.shape)[self.water]

    @cached_property
    def xy(self) -> np.ndarray:
        """(water cells, 2): metres on the map's local plane."""
        return self.plane.xy(self.lon, self.lat)


def _attrs(dataset, name):
    return dataset[name].attrs if name in dataset.variables else {}


def _is_lon(dataset, name) -> bool:
    attrs = _attrs(dataset, name)
    return attrs.get("standard_name") == "longitude" or str(attrs.get("units", "")) in (
        "degrees_east", "degree_east", "degrees_E", "degreeE") or name.lower() in LONGITUDE_NAMES


def _is_lat(dataset, name) -> bool:
    attrs = _attrs(dataset, name)
    return attrs.get("standard_name") == "latitude" or str(attrs.get("units", "")) in (
        "degrees_north", "degree_north", "degrees_N", "degreeN") or name.lower() in LATITUDE_NAMES


def describe(variable) -> str:
    return f"{variable.name!r} (dimensions {', '.join(variable.dims) or 'none'})"


# Finding the grid --------------------------------------------------------------------------------
def horizontal_grid(dataset, variable, label: str):
    """(grid kind, horizontal dims, details) of a variable, from its attributes and coordinates."""
    dims = variable.dims
    # Unstructured: a UGRID mesh, or FVCOM's node/element dimensions.
    mesh = variable.attrs.get("mesh")
    if mesh is not None and mesh in dataset.variables:
        return "ugrid", _ugrid_dim(dataset, variable, mesh, label), mesh
    for dim in dims:
        if dim in ("node", "nele") and "nv" in dataset.variables:
            return "fvcom", (dim,), None
    # Regular: 1-D lon and lat axes.
    lon = [d for d in dims if d in dataset.variables and dataset[d].ndim == 1 and _is_lon(dataset, d)]
    lat = [d for d in dims if d in dataset.variables and dataset[d].ndim == 1 and _is_lat(dataset, d)]
    if lon and lat:
        return "regular", (lat[0], lon[0]), None
    # Projected: 1-D projection axes and a grid mapping.
    mapping = variable.attrs.get("grid_mapping")
    if mapping is not None:
        axes = {}
        for dim in dims:
            attrs = _attrs(dataset, dim)
            which = PROJECTION_STANDARD_NAMES.get(attrs.get("standard_name")) or \
                {"X": "x", "Y": "y"}.get(attrs.get("axis"))
            if which and dim in dataset.variables and dataset[dim].ndim == 1:
                axes[which] = dim
        if mapping not in dataset.variables:
            raise MetadataError(f"{label}: {describe(variable)} names the grid_mapping {mapping!r}, which the "
                                "file does not hold")
        if "x" in axes and "y" in axes:
            return "projected", (axes["y"], axes["x"]), mapping
    # Curvilinear: 2-D lon/lat on two of its dimensions.
    pair = _lonlat_2d(dataset, variable)
    if pair is not None:
        lon_name, lat_name = pair
        return "curvilinear", dataset[lon_name].dims, pair
    raise MetadataError(f"{label}: found no horizontal grid for {describe(variable)}: expected 1-D longitude/"
                        "latitude axes, 2-D longitude/latitude, projection x/y with a grid_mapping, or a UGRID "
                        "mesh; describe the grid with CF attributes or regrid the file to longitude/latitude")


def _lonlat_2d(dataset, variable):
    named = str(variable.attrs.get("coordinates", "")).split() + str(
        variable.encoding.get("coordinates", "")).split()
    candidates = named + [n for n in variable.coords] + [n for n in dataset.variables if n not in named]
    dims = set(variable.dims)

    def fits(name):
        return name in dataset.variables and dataset[name].ndim == 2 and set(dataset[name].dims) <= dims

    lons = [n for n in candidates if fits(n) and _is_lon(dataset, n) or (fits(n) and n.lower().startswith("lon"))]
    lats = [n for n in candidates if fits(n) and _is_lat(dataset, n) or (fits(n) and n.lower().startswith("lat"))]
    for lon in lons:
        for lat in lats:
            if dataset[lon].dims == dataset[lat].dims:
                return lon, lat
    return None


def _ugrid_dim(dataset, variable, mesh, label):
    attrs = dataset[mesh].attrs
    location = variable.attrs.get("location", "node")
    connectivity = attrs.get("face_node_connectivity")
    if connectivity not in dataset.variables:
        raise MetadataError(f"{label}: the UGRID mesh {mesh!r} has no face_node_connectivity; only triangular "
                            "meshes with one are read")
    if location == "node":
        coordinate = str(attrs.get("node_coordinates", "")).split()
    elif location == "face":
        coordinate = str(attrs.get("face_coordinates", "")).split()
    else:
        raise MetadataError(f"{label}: {describe(variable)} lies on the mesh's {location}s; only node and face "
                            "values are read")
    if len(coordinate) != 2 or not all(c in dataset.variables for c in coordinate):
        raise MetadataError(f"{label}: the UGRID mesh {mesh!r} has no {location}_coordinates for "
                            f"{describe(variable)}")
    return (dataset[coordinate[0]].dims[0],)


# Readers: one record of one component on the water cells ----------------------------------------------
class ComponentReader:
    """Reads one component of one record and returns its values on the water cells, with the count
    of cells filled from the nearest model water."""

    def __init__(self, dataset, variable, kind: str, label: str, cells: MapCells, hdims: tuple[str, ...]):
        self.label = label
        self.cells = cells
        self.time = find_time_dim(dataset, variable)
        vertical = [d for d in variable.dims if d != self.time and d not in hdims]
        variable = variable.isel({d: surface_level(dataset, d, kind, label) for d in vertical})
        self.variable = variable
        self.hdims = hdims

    def _select(self, index: int | None):
        if self.time is None:
            return self.variable
        return self.variable.isel({self.time: 0 if index is None else index})

    def read(self, index: int | None) -> tuple[np.ndarray, int]:
        raise NotImplementedError

    def read_block(self, indices: list) -> list[tuple[np.ndarray, int]]:
        """Several records at once (a reader whose cost is mostly per call reads them in one)."""
        return [self.read(index) for index in indices]


class AxesReader(ComponentReader):
    """Bilinear on 1-D axes: regular lon/lat (row and column targets) or projection x/y (a point per cell)."""

    def __init__(self, dataset, variable, kind, label, cells, hdims, mapping=None):
        super().__init__(dataset, variable, kind, label, cells, hdims)
        self.y_dim, self.x_dim = hdims
        y = _monotonic_axis(dataset, self.y_dim, label)
        x = _monotonic_axis(dataset, self.x_dim, label)
        geo = cells.geo
        self.projected = mapping is not None
        if self.projected:
            self.transformer, y, x = _projection(dataset, mapping, self.y_dim, self.x_dim, y, x, label)
            tx, ty = self.transformer.transform(cells.lon, cells.lat)
            _check_covers_projected(label, x, y, tx, ty)
            self.target_x, self.target_y = np.clip(tx, x.min(), x.max()), np.clip(ty, y.min(), y.max())
            x_index, x_values = _sorted_window(x, self.target_x)
            self.rotation = ProjectedRotation(self.transformer.target_crs, self.target_x, self.target_y, x, y)
        else:
            target_lat = geo.cell_lat()
            target_lon, x_index, x_values = _lon_window(x, geo.cell_lon(), target_lat, y, label)
            self.target_x, self.target_y = target_lon, np.clip(target_lat, y.min(), y.max())
        y_index, y_values = _sorted_window(y, self.target_y)
        self.window = {self.y_dim: y_index, self.x_dim: x_index}
        self.coords = {self.y_dim: y_values, self.x_dim: x_values}
        gx, gy = np.meshgrid(x_values, y_values)
        if self.projected:
            target = np.column_stack([tx, ty])
            source_xy, target_xy = np.column_stack([gx.ravel(), gy.ravel()]), lambda: target
        else:
            source_xy, target_xy = cells.plane.xy(gx, gy), lambda: cells.xy
        self.nearest = NearestWater(source_xy, target_xy)

    def read(self, index):
        return self.read_block([index])[0]

    def read_block(self, indices):
        """Records in one xarray call: its cost is mostly per call, not per record."""
        import xarray

        timed = self.time is not None
        field = self.variable
        if timed:
            field = field.isel({self.time: [0 if index is None else index for index in indices]})
        field = field.isel(self.window).transpose(*((self.time,) if timed else ()), self.y_dim, self.x_dim)
        field = field.assign_coords(self.coords).astype(np.float64).load()
        if self.projected:
            on_cells = field.interp({self.y_dim: xarray.DataArray(self.target_y, dims="cell"),
                                     self.x_dim: xarray.DataArray(self.target_x, dims="cell")}, method="linear")
            values = on_cells.values if timed else on_cells.values[None]
        else:
            on_cells = field.interp({self.y_dim: xarray.DataArray(self.target_y, dims="row"),
                                     self.x_dim: xarray.DataArray(self.target_x, dims="column")}, method="linear")
            values = on_cells.transpose(*((self.time,) if timed else ()), "row", "column").values
            values = values[:, self.cells.water] if timed else values[self.cells.water][None]
        sources = field.values.reshape(len(values), -1)
        results = []
        for record, source in zip(values, sources):
            bad = ~np.isfinite(record)
            filled = self.nearest.fill(record, bad, source, np.isfinite(source), self.label)
            results.append((filled, int(np.count_nonzero(bad))))
        return results


class PointsReader(ComponentReader):
    """Linear in triangles: a curvilinear grid's cells split in two, or an unstructured mesh."""

    def __init__(self, dataset, variable, kind, label, cells, hdims, points):
        super().__init__(dataset, variable, kind, label, cells, hdims)
        lon, lat, triangles, self.window, mask, grid = points
        xy = cells.plane.xy(lon, lat)
        usable = np.all(np.isfinite(xy), axis=1)
        xy[~usable] = 0.0
        if triangles is None and grid == "curvilinear grid":
            triangles = lattice_triangles(lon.shape, usable.reshape(lon.shape))
        elif triangles is None:  # scattered points (values at an unstructured mesh's elements)
            from scipy.spatial import Delaunay

            keep = np.flatnonzero(usable)
            triangles = keep[Delaunay(xy[keep]).simplices]
        self.weights = TriangleWeights(xy, triangles, cells.xy, label, grid)
        self.static_valid = usable if mask is None else usable & (mask.ravel() != 0)
        self.nearest = NearestWater(xy, lambda: cells.xy)
        self.source_xy, self.lon, self.lat = xy, lon, lat

    def read(self, index):
        field = self._select(index)
        if self.window is not None:
            field = field.isel(self.window)
        source = np.asarray(field.transpose(*self.hdims).values, dtype=np.float64).ravel()
        return self.on_cells(source)

    def on_cells(self, source: np.ndarray) -> tuple[np.ndarray, int]:
        valid = self.static_valid & np.isfinite(source)
        values, bad = self.weights(source, valid)
        values = self.nearest.fill(values, bad, source, valid, self.label)
        return values, int(np.count_nonzero(bad))


# Grid details ---------------------------------------------------------------------------------------------
def _monotonic_axis(dataset, name: str, label: str) -> np.ndarray:
    values = np.asarray(dataset[name].values, dtype=np.float64)
    if values.ndim != 1 or values.size < 2 or not np.all(np.isfinite(values)) or \
            not (np.all(np.diff(values) > 0) or np.all(np.diff(values) < 0)):
        raise MetadataError(f"{label}: coordinate {name!r} must be a 1-D, strictly monotonic axis of at "
                            "least two points")
    return values


def _sorted_window(axis: np.ndarray, targets: np.ndarray) -> tuple[np.ndarray, np.ndarray]:
    """Indices (in file order) and ascending values of the points around every target."""
    order = np.argsort(axis, kind="stable")
    ascending = axis[order]
    window = _window(ascending, targets)
    return order[window], ascending[window]


def _window(axis: np.ndarray, targets: np.ndarray) -> slice:
    """The slice of an ascending axis holding the grid points on both sides of every target."""
    first = max(0, int(np.searchsorted(axis, targets.min(), side="right")) - 1)
    last = min(axis.size - 1, int(np.searchsorted(axis, targets.max(), side="left")))
    if last == first:  # interpolation needs two points along each axis
        first, last = (first - 1, last) if last == axis.size - 1 else (first, last + 1)
    return slice(first, last + 1)


def _lon_window(lon: np.ndarray, cell_lon: np.ndarray, cell_lat: np.ndarray, lat: np.ndarray, label: str):
    """(map longitudes in the file's frame, file indices, their longitudes) of a regular lon axis.

    An axis that goes round the globe is continued across its seam by the points on the other side,
    so that any map, even one across 0 degrees under a 0..360 file, lies inside it."""
    ascending = np.sort(lon)
    step = float(np.median(np.diff(ascending)))
    if ascending[-1] - ascending[0] + step < 360.0 - 1e-6 * step:
        # A regional grid: 0..360 files are read at the map's longitudes modulo 360.
        target = np.mod(cell_lon, 360.0) if lon.max() > 180.0 else cell_lon
        _check_grid_covers(label, lon, lat, target, cell_lat)
        target = np.clip(target, lon.min(), lon.max())
        index, values = _sorted_window(lon, target)
        return target, index, values
    _check_grid_covers(label, np.array([-360.0, 360.0]), lat, cell_lon, cell_lat)
    start = ascending[0]
    target = _into_frame(cell_lon, start)
    if target.max() - target.min() > cell_lon.max() - cell_lon.min() + 1e-9:  # the map straddles the seam
        start = ascending[0] - 180.0
        target = _into_frame(cell_lon, start)
    framed = _into_frame(lon, start)
    order = np.argsort(framed, kind="stable")
    extended_index = np.concatenate([order[-1:], order, order[:1]])
    extended = np.concatenate([framed[order[-1:]] - 360.0, framed[order], framed[order[:1]] + 360.0])
    window = _window(extended, target)
    return target, extended_index[window], extended[window]


def _into_frame(lon: np.ndarray, start: float) -> np.ndarray:
    """Longitudes moved by whole turns into start .. start + 360 (unchanged if already there)."""
    return np.where(lon < start, lon + 360.0, np.where(lon >= start + 360.0, lon - 360.0, lon))


def _check_grid_covers(label, lon, lat, target_lon, target_lat) -> None:
    lon_lo, lon_hi = lon.min() - COVER_TOLERANCE_DEG, lon.max() + COVER_TOLERANCE_DEG
    lat_lo, lat_hi = lat.min() - COVER_TOLERANCE_DEG, lat.max() + COVER_TOLERANCE_DEG
    if (target_lon.min() < lon_lo or target_lon.max() > lon_hi or target_lat.min() < lat_lo
            or target_lat.max() > lat_hi):
        raise CoverageError(
            f"{label}: its grid (longitude {lon.min():g} .. {lon.max():g}, latitude {lat.min():g} .. "
            f"{lat.max():g}) does not cover the map's cells (longitude {target_lon.min():g} .. "
            f"{target_lon.max():g}, latitude {target_lat.min():g} .. {target_lat.max():g}); use a file that covers "
            "the map, or a map inside the file's grid")


def _check_covers_projected(label, x, y, tx, ty) -> None:
    tolerance = 1e-6 * max(np.ptp(x), np.ptp(y))
    outside = (tx < x.min() - tolerance) | (tx > x.max() + tolerance) | (ty < y.min() - tolerance) | \
        (ty > y.max() + tolerance)
    if outside.any():
        raise CoverageError(f"{label}: {int(outside.sum())} of the map's {outside.size} water cells lie outside "
                            f"its projected grid (x {x.min():g} .. {x.max():g}, y {y.min():g} .. {y.max():g}); "
                            "use a map inside the model's domain")


def _projection(dataset, mapping: str, y_dim: str, x_dim: str, y: np.ndarray, x: np.ndarray, label: str):
    """A transformer from lon/lat to the grid's coordinates, and the axes in the CRS's units."""
    from pyproj import CRS, Transformer
    from pyproj.exceptions import CRSError

    try:
        crs = CRS.from_cf(dict(dataset[mapping].attrs))
    except CRSError as error:
        raise MetadataError(f"{label}: its grid_mapping {mapping!r} "
                            f"({dataset[mapping].attrs.get('grid_mapping_name', 'no grid_mapping_name')}) is "
                            f"not a coordinate system pyproj reads: {error}") from None
    if crs.is_projected:
        # Axes written in km (or any length) are brought to the CRS's metres.
        from .velocity_units import unit_registry

        registry = unit_registry()
        scaled = []
        for dim, values in ((y_dim, y), (x_dim, x)):
            unit = str(dataset[dim].attrs.get("units", "m")).strip() or "m"
            try:
                scaled.append(values * registry.Quantity(1.0, unit).to("m").magnitude)
            except Exception:
                raise MetadataError(f"{label}: the projection axis {dim!r} has units {unit!r}, not a length") from None
        y, x = scaled
    transformer = Transformer.from_crs("EPSG:4326", crs, always_xy=True)
    return transformer, y, x


# Rotation to east/north -----------------------------------------------------------------------------------
class Rotation:
    """East/north from the components along the grid's x and y axes, given the azimuths (clockwise
    from north) of those axes at every water cell."""

    def __init__(self, sin_x, cos_x, sin_y, cos_y):
        self.sin_x, self.cos_x, self.sin_y, self.cos_y = sin_x, cos_x, sin_y, cos_y

    @classmethod
    def of_angle(cls, cos_angle: np.ndarray, sin_angle: np.ndarray) -> "Rotation":
        """From the angle between the grid's x axis and east, counterclockwise (ROMS' `angle`)."""
        norm = np.hypot(cos_angle, sin_angle)
        c, s = cos_angle / norm, sin_angle / norm
        return cls(sin_x=c, cos_x=s, sin_y=-s, cos_y=c)

    def apply(self, along_x: np.ndarray, along_y: np.ndarray) -> tuple[np.ndarray, np.ndarray]:
        return (along_x * self.sin_x + along_y * self.sin_y, along_x * self.cos_x + along_y * self.cos_y)


def ProjectedRotation(crs, tx, ty, x, y) -> Rotation:
    """The azimuths of the grid's +x and +y directions at the cells, by pyproj: each cell centre and
    points a thousandth of a grid step along each axis, back to the projection's own longitude and
    latitude, and the geodesic between them on the projection's own ellipsoid or sphere."""
    from pyproj import Transformer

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
    return Rotation(np.sin(az_x), np.cos(az_x), np.sin(az_y), np.cos(az_y))


def axis_azimuths(lon: np.ndarray, lat: np.ndarray) -> tuple[np.ndarray, ...]:
    """sin and cos of the azimuths of a curvilinear grid's index directions at its points, by the
    geodesic between its neighbours on either side (one side at the edges)."""
    from pyproj import Geod

    geod = Geod(ellps="WGS84")

    def along(axis):
        lo, la = np.moveaxis(lon, axis, 0), np.moveaxis(lat, axis, 0)
        before = np.concatenate([lo[:1], lo[:-1]]), np.concatenate([la[:1], la[:-1]])
        after = np.concatenate([lo[1:], lo[-1:]]), np.concatenate([la[1:], la[-1:]])
        forward, back, _ = geod.inv(before[0], before[1], after[0], after[1])
        # The direction at the point between the two neighbours: the mean of the geodesic's
        # directions at its ends (the one at its start alone would be off by half its turn).
        start, end = np.radians(forward), np.radians(back + 180.0)
        azimuth = np.arctan2(np.sin(start) + np.sin(end), np.cos(start) + np.cos(end))
        return np.moveaxis(azimuth, 0, axis)

    az_x, az_y = along(1), along(0)
    return np.sin(az_x), np.cos(az_x), np.sin(az_y), np.cos(az_y)


# Points of grids given as points ---------------------------------------------------------------------------
def curvilinear_points(dataset, lon_name: str, lat_name: str, cells: MapCells, label: str):
    """The part of a curvilinear grid around the map: (lon, lat, triangles, window, mask, grid name)."""
    dims = dataset[lon_name].dims
    lon = np.asarray(dataset[lon_name].values, dtype=np.float64)
    lat = np.asarray(dataset[lat_name].transpose(*dims).values, dtype=np.float64)
    xy = cells.plane.xy(lon, lat).reshape(lon.shape + (2,))
    finite = np.all(np.isfinite(xy), axis=-1)
    spacing = np.hypot(*np.moveaxis(np.diff(xy, axis=1), -1, 0)) if lon.shape[1] > 1 else np.array([0.0])
    margin = 3 * float(np.nanmedian(spacing)) if np.isfinite(spacing).any() else 0.0
    low, high = cells.xy.min(axis=0) - margin, cells.xy.max(axis=0) + margin
    inside = finite & np.all((xy >= low) & (xy <= high), axis=-1)
    if not inside.any():  # a map smaller than one model cell: the grid point nearest to its centre
        distance = np.where(finite, np.hypot(*np.moveaxis(xy - cells.xy.mean(axis=0), -1, 0)), np.inf)
        inside = distance == distance.min()
    rows, cols = np.nonzero(inside)
    window = {dims[0]: slice(max(0, rows.min() - CURVILINEAR_PAD), rows.max() + CURVILINEAR_PAD + 1),
              dims[1]: slice(max(0, cols.min() - CURVILINEAR_PAD), cols.max() + CURVILINEAR_PAD + 1)}
    part = (window[dims[0]], window[dims[1]])
    mask = _mask_of(dataset, lon_name, dims)
    return lon[part], lat[part], None, window, None if mask is None else mask[part], "curvilinear grid"


def _mask_of(dataset, lon_name: str, dims) -> np.ndarray | None:
    """The land/sea mask of a grid (1 sea, 0 land): ROMS' mask_rho/mask_u/mask_v beside lon_rho/lon_u/
    lon_v, or a variable with standard_name sea_binary_mask on the same dimensions."""
    names = []
    if lon_name.lower().startswith("lon_"):
        names.append("mask_" + lon_name[4:])
    names += [n for n in dataset.variables if dataset[n].attrs.get("standard_name") == "sea_binary_mask"]
    for name in names:
        if name in dataset.variables and set(dataset[name].dims) == set(dims):
            return np.asarray(dataset[name].transpose(*dims).values, dtype=np.float64)
    return None


def unstructured_points(dataset, kind: str, variable, hdims, mesh, label: str):
    """(lon, lat, triangles or None for scattered points, window, mask, grid name) of a mesh."""
    if kind == "fvcom":
        on_nodes = hdims[0] == "node"
        lon_name, lat_name = ("lon", "lat") if on_nodes else ("lonc", "latc")
        if lon_name not in dataset.variables or lat_name not in dataset.variables:
            raise MetadataError(f"{label}: the FVCOM file has no {lon_name}/{lat_name} for {describe(variable)}; "
                                "only files in spherical coordinates are read")
        triangles = None
        if on_nodes:
            nv = np.asarray(dataset["nv"].values)
            triangles = (nv.T if nv.shape[0] == 3 else nv).astype(np.int64) - 1  # FVCOM counts from 1
        return (np.asarray(dataset[lon_name].values, dtype=np.float64),
                np.asarray(dataset[lat_name].values, dtype=np.float64), triangles, None, None, "mesh")
    attrs = dataset[mesh].attrs
    location = variable.attrs.get("location", "node")
    lon_name, lat_name = str(attrs[f"{location}_coordinates"]).split()
    if not _is_lon(dataset, lon_name):
        lon_name, lat_name = lat_name, lon_name
    triangles = None
    if location == "node":
        connectivity = dataset[attrs["face_node_connectivity"]]
        faces = np.asarray(connectivity.values, dtype=np.float64)
        if connectivity.dims[0] != dataset[mesh].attrs.get("face_dimension", connectivity.dims[0]) or \
                (faces.shape[0] in (3, 4) and faces.shape[1] not in (3, 4)):
            faces = faces.T
        start = float(connectivity.attrs.get("start_index", 0))
        faces = faces - start
        filled = ~np.isfinite(faces) | (faces < 0)
        triangles = faces[:, :3][~filled[:, :3].any(axis=1)]
        if faces.shape[1] == 4:  # quadrilaterals, split in two
            quads = faces[~filled.any(axis=1)]
            triangles = np.concatenate([triangles, quads[:, [0, 2, 3]]])
        triangles = triangles.astype(np.int64)
    return (np.asarray(dataset[lon_name].values, dtype=np.float64),
            np.asarray(dataset[lat_name].values, dtype=np.float64), triangles, None, None, "mesh")


def reader_for(dataset, variable, kind: str, label: str, cells: MapCells) -> ComponentReader:
    """The reader of one component on its own grid."""
    grid, hdims, details = horizontal_grid(dataset, variable, label)
    if grid in ("regular", "projected"):
        reader = AxesReader(dataset, variable, kind, label, cells, hdims, mapping=details)
    else:
        points = (curvilinear_points(dataset, *details, cells, label) if grid == "curvilinear"
                  else unstructured_points(dataset, grid, variable, hdims, details, label))
        reader = PointsReader(dataset, variable, kind, label, cells, hdims, points)
    reader.grid = grid
    return reader
