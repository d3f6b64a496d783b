"""The horizontal grid of a forcing variable, found from what the file says, and its values on the
map's cells.

Layouts (each component may sit on its own grid, as ROMS/CROCO stagger u and v):
- regular longitude/latitude: 1-D axes with standard_name longitude/latitude (or their units);
  a global axis wraps across its seam (0..360 files under a map crossing 0 degrees);
- projected: 1-D projection x/y axes and a CF `grid_mapping` (polar stereographic, Lambert
  conformal, rotated pole, ...), read with pyproj;
- curvilinear: 2-D longitude/latitude (NEMO's nav_lon/nav_lat, ROMS' lon_rho/lon_u/lon_v, MITgcm's
  XC/YC, WRF's XLONG/XLAT, which a moving nest gives per record);
- unstructured triangles: a UGRID mesh, or FVCOM's `node`/`nele` with the connectivity `nv`.

Every reader finds the part of its grid around the map from the coordinates alone and reads only
that window of each record; its interpolation weights are worked out once per grid. Readers give
each record on the whole map (x_size x y_size, 0 on the map's land)."""

from __future__ import annotations

import json
from functools import cached_property

import numpy as np

from .forcing_levels import level_selection
from .forcing_metadata import MetadataError
from .forcing_mesh import unstructured_points
from .forcing_time import find_time_dim
from .regridding import (CoverageError, LocalPlane, NearestWater, PointBilinear, SeparableBilinear, TriangleWeights,
                         lattice_triangles)

LONGITUDE_NAMES = ("lon", "longitude", "nav_lon", "glamt", "xc", "x_lon", "xlong", "lon_rho")
LATITUDE_NAMES = ("lat", "latitude", "nav_lat", "gphit", "yc", "y_lat", "xlat", "lat_rho")
PROJECTION_STANDARD_NAMES = {"projection_x_coordinate": "x", "grid_longitude": "x",
                             "projection_y_coordinate": "y", "grid_latitude": "y"}
# A map cell centre may lie this far (in degrees) outside a lon/lat grid and still count as covered:
# grids written as multiples of a decimal step rarely hit the map's edges to the last bit.
COVER_TOLERANCE_DEG = 1e-6
# Rows/columns of a curvilinear grid kept around the map beyond the points inside it.
CURVILINEAR_PAD = 2
# A curvilinear grid is first searched on every k-th row and column, k such that about this many
# points are looked at; the window found is then read whole.
COARSE_POINTS = 250_000


class MapCells:
    """The map's water cells, where the forcing is wanted. Their coordinates are worked out when a
    grid first needs them: a regular file without missing values never does, and on a large map
    each is as big as a field."""

    def __init__(self, geo, water: np.ndarray):
        self.geo, self.water = geo, water  # water: (x_size, y_size) bool
        self.plane = LocalPlane((geo.west + geo.east) / 2, geo.mid_latitude)
        self.count = int(np.count_nonzero(water))
        self.all_water = self.count == water.size
        # Grids given as points, shared by the components (and angles) that lie on the same one.
        self.point_grids: dict = {}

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

    @cached_property
    def flat(self) -> np.ndarray:
        """The flat indices of the water cells in the map."""
        return np.flatnonzero(self.water)

    @cached_property
    def box_xy(self) -> tuple[np.ndarray, np.ndarray]:
        """The lowest and highest plane coordinates of the map's cells (its corners and edge middles)."""
        geo = self.geo
        lon = np.array([geo.west, (geo.west + geo.east) / 2, geo.east])
        lat = np.array([geo.south, geo.mid_latitude, geo.north])
        xy = self.plane.xy(*np.meshgrid(lon, lat))
        return xy.min(axis=0), xy.max(axis=0)

    def to_map(self, values: np.ndarray) -> np.ndarray:
        """Values of the water cells on the whole map, 0 on land."""
        if self.all_water:
            return values.reshape(self.water.shape)
        out = np.zeros(self.water.shape)
        out.flat[self.flat] = values
        return out


def _attrs(dataset, name):
    return dataset[name].attrs if name in dataset.variables else {}


def _is_lon(dataset, name) -> bool:
    attrs = _attrs(dataset, name)
    return attrs.get("standard_name") == "longitude" or str(attrs.get("units", "")) in (
        "degrees_east", "degree_east", "degrees_E", "degreeE", "degree_E") or name.lower() in LONGITUDE_NAMES


def _is_lat(dataset, name) -> bool:
    attrs = _attrs(dataset, name)
    return attrs.get("standard_name") == "latitude" or str(attrs.get("units", "")) in (
        "degrees_north", "degree_north", "degrees_N", "degreeN", "degree_N") or name.lower() in LATITUDE_NAMES


def describe(variable) -> str:
    return f"{variable.name!r} (dimensions {', '.join(variable.dims) or 'none'})"


def lonlat_values(lon, lat) -> tuple[np.ndarray, np.ndarray]:
    """Longitudes and latitudes as float64, positions that cannot be (fill values such as 1e20,
    latitudes beyond the poles) as NaN."""
    lon = np.array(lon, dtype=np.float64)
    lat = np.array(lat, dtype=np.float64)
    bad = ~(np.isfinite(lon) & np.isfinite(lat))
    with np.errstate(invalid="ignore"):
        bad |= (np.abs(lon) > 720.0) | (np.abs(lat) > 90.0)
    lon[bad], lat[bad] = np.nan, np.nan
    return lon, lat


def _degenerate(values: np.ndarray) -> bool:
    """Coordinates that place nothing: all equal (all zero, as some ROMS subsets write lon_u), or all
    fill values."""
    finite = values[np.isfinite(values) & (np.abs(values) <= 720.0)]
    return finite.size == 0 or float(finite.max()) == float(finite.min())


# Finding the grid --------------------------------------------------------------------------------
class Grid:
    """What a component's grid is: kind ("regular", "projected", "curvilinear", "ugrid", "fvcom"), its
    horizontal dimensions and the details each kind needs."""

    def __init__(self, kind, hdims, details=None, note=None, moving=False):
        self.kind, self.hdims, self.details, self.note, self.moving = kind, tuple(hdims), details, note, moving


def horizontal_grid(dataset, variable, label: str, time: str | None) -> Grid:
    dims = variable.dims
    # Unstructured: a UGRID mesh, or FVCOM's node/element dimensions.
    mesh = variable.attrs.get("mesh")
    if mesh is not None and mesh in dataset.variables:
        from .forcing_mesh import ugrid_dim

        return Grid("ugrid", ugrid_dim(dataset, variable, mesh, label), mesh)
    for dim in dims:
        if dim in ("node", "nele") and "nv" in dataset.variables:
            return Grid("fvcom", (dim,))
    # Regular: 1-D lon and lat axes.
    lon = [d for d in dims if d in dataset.variables and dataset[d].ndim == 1 and _is_lon(dataset, d)]
    lat = [d for d in dims if d in dataset.variables and dataset[d].ndim == 1 and _is_lat(dataset, d)]
    if lon and lat:
        return Grid("regular", (lat[0], lon[0]))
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
            return Grid("projected", (axes["y"], axes["x"]), mapping)
    # Curvilinear: 2-D lon/lat on two of its dimensions (and time, for a moving nest).
    pair = _lonlat_2d(dataset, variable, time)
    if pair is not None:
        lon_name, lat_name = pair
        hdims = tuple(d for d in dataset[lon_name].dims if d != time)
        if not (_degenerate(np.asarray(dataset[lon_name].values)) or _degenerate(np.asarray(dataset[lat_name].values))):
            return Grid("curvilinear", hdims, pair, moving=time is not None and time in dataset[lon_name].dims)
        derived = _from_rho_points(dataset, variable, hdims, exclude=pair)
        if derived is not None:
            return derived
        raise MetadataError(f"{label}: the coordinates {lon_name!r}/{lat_name!r} of {describe(variable)} place "
                            "nothing (all equal or fill values) and the file has no other grid to place it by; "
                            "give its longitudes and latitudes")
    derived = _from_rho_points(dataset, variable, tuple(d for d in dims if d != time)[-2:], exclude=())
    if derived is not None and len(dims) >= 2:
        return derived
    raise MetadataError(f"{label}: found no horizontal grid for {describe(variable)}: expected 1-D longitude/"
                        "latitude axes, 2-D longitude/latitude, projection x/y with a grid_mapping, or a UGRID "
                        "mesh; describe the grid with CF attributes or regrid the file to longitude/latitude")


def _lonlat_2d(dataset, variable, time):
    named = str(variable.attrs.get("coordinates", "")).split() + str(
        variable.encoding.get("coordinates", "")).split()
    candidates = named + [n for n in variable.coords] + [n for n in dataset.variables if n not in named]
    dims = set(variable.dims)

    def fits(name):
        if name not in dataset.variables:
            return False
        own = [d for d in dataset[name].dims if d != time]
        return len(own) == 2 and set(dataset[name].dims) <= dims

    lons = [n for n in candidates if fits(n) and (_is_lon(dataset, n) or n.lower().startswith("lon"))]
    lats = [n for n in candidates if fits(n) and (_is_lat(dataset, n) or n.lower().startswith("lat"))]
    for lon in lons:
        for lat in lats:
            if dataset[lon].dims == dataset[lat].dims:
                return lon, lat
    return None


def _from_rho_points(dataset, variable, hdims, exclude) -> Grid | None:
    """The positions of a staggered variable whose own coordinates place nothing, from the grid of
    2-D longitude/latitude that does (ROMS' and CROCO's rho points): on it where the shapes are equal,
    half a cell apart along each axis one point shorter."""
    if len(hdims) != 2 or not all(d in dataset.sizes for d in hdims):
        return None
    shape = tuple(dataset.sizes[d] for d in hdims)
    pairs = [("lon_rho", "lat_rho")] + [(lo, la) for lo in dataset.variables for la in dataset.variables
                                        if lo.lower().startswith("lon") and la.lower().startswith("lat")
                                        and lo[3:] == la[3:] and (lo, la) != ("lon_rho", "lat_rho")]
    for lon_name, lat_name in pairs:
        if (lon_name, lat_name) == tuple(exclude) or lon_name not in dataset.variables or \
                lat_name not in dataset.variables or dataset[lon_name].ndim != 2 or \
                dataset[lon_name].dims != dataset[lat_name].dims:
            continue
        rho = tuple(dataset[lon_name].shape)
        if not all(s in (r, r - 1) for s, r in zip(shape, rho)):
            continue
        lon = np.asarray(dataset[lon_name].values, dtype=np.float64)
        lat = np.asarray(dataset[lat_name].values, dtype=np.float64)
        if _degenerate(lon) or _degenerate(lat):
            continue
        lon, lat = lonlat_values(lon, lat)
        for axis, (size, full) in enumerate(zip(shape, rho)):
            if size == full - 1:
                lon = _midpoints(lon, axis, longitude=True)
                lat = _midpoints(lat, axis)
        where = "on its rho points" if shape == rho else "half a cell from its rho points"
        note = (f"{variable.name!r} placed {where} ({lon_name}/{lat_name}): its own coordinates place nothing")
        return Grid("curvilinear", hdims, ("derived", lon, lat, lon_name), note=note)
    return None


def _midpoints(values: np.ndarray, axis: int, longitude: bool = False) -> np.ndarray:
    a = np.moveaxis(values, axis, 0)
    first, second = a[:-1], a[1:]
    if longitude:  # the shorter way round between neighbours either side of a seam
        second = first + ((second - first + 180.0) % 360.0 - 180.0)
    return np.moveaxis(first + (second - first) / 2, 0, axis)


# Readers: records of one component on the map --------------------------------------------------------
class ComponentReader:
    """Reads records of one component and gives them on the whole map, with the count of water cells
    filled from the nearest model water."""

    def __init__(self, dataset, variable, kind: str, label: str, cells: MapCells, grid: Grid, time):
        self.label = label
        self.cells = cells
        self.time = time
        self.grid = grid.kind
        self.hdims = grid.hdims
        self.variable = variable.isel(level_selection(dataset, variable, time, grid.hdims, kind, label))

    def _records(self, indices: list):
        field = self.variable
        if self.time is not None:
            wanted = [0 if index is None else index for index in indices]
            consecutive = all(b == a + 1 for a, b in zip(wanted, wanted[1:]))
            field = field.isel({self.time: slice(wanted[0], wanted[-1] + 1) if consecutive else wanted})
        return field

    @property
    def _dims(self) -> tuple[str, ...]:
        return ((self.time,) if self.time is not None else ()) + self.hdims

    def read_block(self, indices: list) -> list[tuple[np.ndarray, int]]:
        raise NotImplementedError


class AxesReader(ComponentReader):
    """Bilinear on 1-D axes: regular lon/lat (separable on the map's rows and columns) or projection
    x/y (four corners per cell)."""

    def __init__(self, dataset, variable, kind, label, cells, grid, time):
        super().__init__(dataset, variable, kind, label, cells, grid, time)
        self.y_dim, self.x_dim = self.hdims
        y = _monotonic_axis(dataset, self.y_dim, label)
        x = _monotonic_axis(dataset, self.x_dim, label)
        geo = cells.geo
        self.projected = grid.kind == "projected"
        if self.projected:
            self.transformer, y, x = _projection(dataset, grid.details, self.y_dim, self.x_dim, y, x, label)
            with np.errstate(all="ignore"):
                tx, ty = self.transformer.transform(cells.lon, cells.lat)
            _check_covers_projected(label, x, y, tx, ty)
            target_x, target_y = np.clip(tx, x.min(), x.max()), np.clip(ty, y.min(), y.max())
            x_index, x_values = _sorted_window(x, target_x)
            self.rotation_points = (self.transformer.target_crs, target_x, target_y, x, y)
        else:
            target_y = np.clip(geo.cell_lat(), y.min(), y.max())
            target_x, x_index, x_values = _lon_window(x, geo.cell_lon(), geo.cell_lat(), y, label)
        y_index, y_values = _sorted_window(y, target_y)
        self.window = {self.y_dim: _as_slice(y_index), self.x_dim: _as_slice(x_index)}
        if self.projected:
            self.weights = PointBilinear(y_values, target_y, x_values, target_x)
        else:
            self.weights = SeparableBilinear(y_values, target_y, x_values, target_x)
        gx, gy = np.meshgrid(x_values, y_values)
        if self.projected:
            target = np.column_stack([tx, ty])
            source_xy, target_xy = np.column_stack([gx.ravel(), gy.ravel()]), lambda: target
        else:
            source_xy, target_xy = (lambda: cells.plane.xy(gx, gy)), lambda: cells.xy
        self.nearest = NearestWater(source_xy, target_xy)

    def read_block(self, indices):
        """Records in one read of the window: its cost is mostly per call, not per record."""
        values = read_window(self._records(indices), self.window, self._dims)
        values = values.reshape((-1,) + values.shape[-2:])
        return [self._on_map(record) for record in values]

    def _on_map(self, source: np.ndarray) -> tuple[np.ndarray, int]:
        cells = self.cells
        valid = np.isfinite(source)
        everywhere = bool(valid.all())
        out = self.weights(source, None if everywhere else valid)
        if self.projected:
            bad = None if everywhere else self.weights.bad(valid)
            if bad is not None and bad.any():
                out = self.nearest.fill(out, bad, source.ravel(), valid.ravel(), self.label)
            return cells.to_map(out), 0 if bad is None else int(np.count_nonzero(bad))
        filled = 0
        if not everywhere:
            bad = self.weights.bad(valid)
            bad_water = bad[cells.water] if not cells.all_water else bad.ravel()
            filled = int(np.count_nonzero(bad_water))
            if filled:
                cell_values = self.nearest.fill(out[cells.water], bad_water, source.ravel(), valid.ravel(), self.label)
                out[cells.water] = cell_values
        if not cells.all_water:
            out[~cells.water] = 0.0
        return out, filled


def _as_slice(index: np.ndarray):
    """A run of consecutive indices as a slice (a contiguous read), else the indices themselves."""
    if index.size and np.all(np.diff(index) == 1):
        return slice(int(index[0]), int(index[-1]) + 1)
    return index


# A window along a dimension read in at most this many contiguous pieces; one with more is read as
# the span it covers when that is at most SPAN_FACTOR times its points, else point by point.
MAX_PIECES = 8
SPAN_FACTOR = 64


def _runs(index: np.ndarray) -> list[tuple[int, int, int]]:
    """(first, last + 1, step) of the runs of consecutive indices, in order (a descending axis is one
    run going down)."""
    if index.size > 1 and np.all(np.diff(index) == -1):
        return [(int(index[-1]), int(index[0]) + 1, -1)]
    cuts = np.flatnonzero(np.diff(index) != 1) + 1
    return [(int(run[0]), int(run[-1]) + 1, 1) for run in np.split(index, cuts)]


def read_window(field, window: dict, dims: tuple[str, ...]) -> np.ndarray:
    """The values of `field` on a window (slices or index arrays per dimension) as float64 in the
    order `dims`, read in contiguous pieces: a local file, a zarr store and a server alike are asked
    for the window only, never value by value along a wrapped or reversed axis."""
    simple = {d: w for d, w in window.items() if isinstance(w, slice) and d in field.dims}
    if simple:
        field = field.isel(simple)
    pending = [(d, np.asarray(w)) for d, w in window.items() if not isinstance(w, slice) and d in field.dims]
    return _read_pieces(field, pending, dims)


def _read_pieces(field, pending, dims) -> np.ndarray:
    if not pending:
        return np.asarray(field.transpose(*dims).values, dtype=np.float64)
    (dim, index), rest = pending[0], pending[1:]
    axis = dims.index(dim)
    runs = _runs(index)
    if len(runs) > MAX_PIECES:
        low, high = int(index.min()), int(index.max()) + 1
        if high - low <= SPAN_FACTOR * index.size:
            return np.take(_read_pieces(field.isel({dim: slice(low, high)}), rest, dims), index - low, axis=axis)
        return _read_pieces(field.isel({dim: index}), rest, dims)
    parts = []
    for first, end, step in runs:
        part = _read_pieces(field.isel({dim: slice(first, end)}), rest, dims)
        parts.append(np.flip(part, axis=axis) if step < 0 else part)
    return parts[0] if len(parts) == 1 else np.concatenate(parts, axis=axis)


class PointGrid:
    """One grid given as points around the map, with its triangles' weights worked out once."""

    def __init__(self, cells: MapCells, lon, lat, triangles, window, mask, name: str, label: str):
        xy = cells.plane.xy(lon, lat)
        usable = np.all(np.isfinite(xy), axis=1)
        xy[~usable] = 0.0
        if triangles is None and name == "curvilinear grid":
            triangles = lattice_triangles(lon.shape, usable.reshape(lon.shape))
        elif triangles is None:  # scattered points (values at an unstructured mesh's elements)
            from scipy.spatial import Delaunay

            keep = np.flatnonzero(usable)
            if keep.size < 3:
                raise CoverageError(f"{label}: fewer than 3 of its points lie around the map; use a map inside "
                                    "the model's domain")
            triangles = keep[Delaunay(xy[keep]).simplices]
        if len(triangles) == 0:
            raise CoverageError(f"{label}: its {name} has no cell around the map; use a map inside the model's "
                                "domain")
        self.weights = TriangleWeights(xy, triangles, cells.xy, label, name)
        self.static_valid = usable if mask is None else usable & (mask.ravel() != 0)
        self.nearest = NearestWater(xy, lambda: cells.xy)
        self.window, self.lon, self.lat, self.shape = window, lon, lat, lon.shape


class PointsReader(ComponentReader):
    """Linear in triangles: a curvilinear grid's cells split in two, or an unstructured mesh. A moving
    nest (coordinates per record) gets the weights of each grid it takes, once."""

    def __init__(self, dataset, variable, kind, label, cells, grid, time):
        super().__init__(dataset, variable, kind, label, cells, grid, time)
        self.dataset, self.details, self.kind_name = dataset, grid.details, grid.kind
        self.moving = grid.moving
        self._grids: dict = {}
        self.grid_of_record(0)

    def grid_of_record(self, index) -> PointGrid:
        """The grid of record `index` (the same grid for every record unless the grid moves)."""
        if not self.moving:
            if None not in self._grids:
                self._grids = {None: self._build(None)}
            return self._grids[None]
        lon_name, lat_name = self.details
        at = {self.time: 0 if index is None else index}
        lon = np.asarray(self.dataset[lon_name].isel(at).values)
        lat = np.asarray(self.dataset[lat_name].isel(at).values)
        key = hash(lon.tobytes()) ^ hash(lat.tobytes())
        if key not in self._grids:
            if len(self._grids) >= 4:  # a nest that keeps moving: keep the latest few grids
                self._grids.pop(next(iter(self._grids)))
            self._grids[key] = self._build(index)
        return self._grids[key]

    def _build(self, index) -> PointGrid:
        if self.moving:  # each reader keeps the few latest grids of its nest itself
            return self._new_grid(index)
        named = self.details if self.details is None or self.details[0] != "derived" else id(self.details[1])
        key = (id(self.dataset), self.kind_name, self.hdims, named)
        if key not in self.cells.point_grids:
            self.cells.point_grids[key] = self._new_grid(index)
        return self.cells.point_grids[key]

    def _new_grid(self, index) -> PointGrid:
        if self.kind_name == "curvilinear":
            points = curvilinear_points(self.dataset, self.details, self.hdims, self.cells, self.label, self.time,
                                        index)
        else:
            points = unstructured_points(self.dataset, self.kind_name, self.variable, self.hdims, self.details,
                                         self.label, self.cells)
        return PointGrid(self.cells, *points, self.label)

    def read_block(self, indices):
        return [self.read(index) for index in indices]

    def read(self, index):
        grid = self.grid_of_record(index)
        field = self._records([index]) if self.time is not None else self.variable
        source = read_window(field, grid.window or {}, self._dims).ravel()
        values, filled = self.on_cells(source, grid)
        return self.cells.to_map(values), filled

    def on_cells(self, source: np.ndarray, grid: PointGrid | None = None) -> tuple[np.ndarray, int]:
        grid = grid or self.grid_of_record(0)
        valid = grid.static_valid & np.isfinite(source)
        values, bad = grid.weights(source, valid)
        values = grid.nearest.fill(values, bad, source, valid, self.label)
        return values, int(np.count_nonzero(bad))

    def window_values(self, variable, index=None) -> np.ndarray:
        """Another variable on this reader's grid (an angle), read on its window, flattened."""
        grid = self.grid_of_record(index)
        if self.time is not None and self.time in variable.dims:
            variable = variable.isel({self.time: 0 if index is None else index})
        return read_window(variable, grid.window or {}, self.hdims).ravel()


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
    with np.errstate(invalid="ignore"):
        outside = ~np.isfinite(tx) | ~np.isfinite(ty) | (tx < x.min() - tolerance) | (tx > x.max() + tolerance) | \
            (ty < y.min() - tolerance) | (ty > y.max() + tolerance)
    if outside.any():
        raise CoverageError(f"{label}: {int(outside.sum())} of the map's {outside.size} water cells lie outside "
                            f"its projected grid (x {x.min():g} .. {x.max():g}, y {y.min():g} .. {y.max():g}); "
                            "use a map inside the model's domain")


# The CRS and transformer of every grid mapping met, by its attributes: pyproj takes about 0.2 s to
# build a datum from CF parameters, and every component of a file (and often a wind file beside a
# currents file of the same model) has the same mapping.
_PROJECTIONS: dict[str, tuple] = {}


def _crs_and_transformer(attrs: dict, mapping: str, label: str):
    from pyproj import Transformer

    from .grid_mappings import crs_of_mapping

    key = json.dumps(attrs, sort_keys=True, default=lambda value: value.tolist() if hasattr(value, "tolist") else str(value))
    if key not in _PROJECTIONS:
        crs = crs_of_mapping(attrs, mapping, label)
        if len(_PROJECTIONS) >= 16:
            _PROJECTIONS.clear()
        _PROJECTIONS[key] = (crs, Transformer.from_crs("EPSG:4326", crs, always_xy=True))
    return _PROJECTIONS[key]


def _projection(dataset, mapping: str, y_dim: str, x_dim: str, y: np.ndarray, x: np.ndarray, label: str):
    """A transformer from lon/lat to the grid's coordinates, and the axes in the CRS's units."""
    crs, transformer = _crs_and_transformer(dict(dataset[mapping].attrs), mapping, label)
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
    return transformer, y, x


# Points of grids given as points ---------------------------------------------------------------------------
def curvilinear_points(dataset, details, hdims, cells: MapCells, label: str, time=None, index=None):
    """The part of a curvilinear grid around the map: (lon, lat, triangles, window, mask, grid name).

    The grid is searched on every k-th row and column first, then read whole only around what that
    found, so a global grid costs little more than one cut to the map."""
    if details[0] == "derived":
        _, lon_source, lat_source, _ = details
        mask_name, dims = None, hdims
    else:
        lon_name, lat_name = details
        lon_var, lat_var = dataset[lon_name], dataset[lat_name]
        if time is not None and time in lon_var.dims:
            lon_var, lat_var = lon_var.isel({time: 0 if index is None else index}), lat_var.isel(
                {time: 0 if index is None else index})
        dims = lon_var.dims
        lat_var = lat_var.transpose(*dims)
        lon_source, lat_source, mask_name = lon_var, lat_var, lon_name
    rows, cols = lon_source.shape
    step = max(1, int(np.sqrt(rows * cols / COARSE_POINTS)))
    found = _near_map(lon_source, lat_source, cells, step, 0, 0)
    if found is None:
        raise CoverageError(f"{label}: {cells.count} of the map's {cells.count} water cells lie outside its "
                            "curvilinear grid (it has no position near the map); use a map inside the model's domain")
    pad = CURVILINEAR_PAD + (2 * step if step > 1 else 0)
    r0, r1 = max(0, found[0] - pad), min(rows, found[1] + pad + 1)
    c0, c1 = max(0, found[2] - pad), min(cols, found[3] + pad + 1)
    if step > 1:  # the window at full resolution, searched again
        fine = _near_map(_part(lon_source, r0, r1, c0, c1), _part(lat_source, r0, r1, c0, c1), cells, 1, r0, c0)
        if fine is not None:
            r0, r1 = max(0, fine[0] - CURVILINEAR_PAD), min(rows, fine[1] + CURVILINEAR_PAD + 1)
            c0, c1 = max(0, fine[2] - CURVILINEAR_PAD), min(cols, fine[3] + CURVILINEAR_PAD + 1)
    lon, lat = lonlat_values(_part(lon_source, r0, r1, c0, c1), _part(lat_source, r0, r1, c0, c1))
    window = {dims[0]: slice(r0, r1), dims[1]: slice(c0, c1)}
    mask = _mask_of(dataset, mask_name, dims)
    mask = None if mask is None else np.asarray(mask.isel(window).values, dtype=np.float64)
    return lon, lat, None, window, mask, "curvilinear grid"


def _part(values, r0, r1, c0, c1) -> np.ndarray:
    if isinstance(values, np.ndarray):
        return values[r0:r1, c0:c1]
    return np.asarray(values[r0:r1, c0:c1].values)


def _near_map(lon_source, lat_source, cells: MapCells, step: int, row0: int, col0: int):
    """(first row, last row, first column, last column) of the grid points within three grid steps of
    the map, looked at on every `step`-th row and column; the nearest point when none is that near."""
    lon = lon_source[::step, ::step]
    lat = lat_source[::step, ::step]
    lon, lat = lonlat_values(lon if isinstance(lon, np.ndarray) else lon.values,
                             lat if isinstance(lat, np.ndarray) else lat.values)
    finite = np.isfinite(lon)
    if not finite.any():
        return None
    xy = np.full(lon.shape + (2,), np.nan)
    xy[finite] = cells.plane.xy(lon[finite], lat[finite])
    finite &= np.all(np.isfinite(xy), axis=-1)
    if not finite.any():
        return None
    spacing = np.full(lon.shape, np.nan)
    if lon.shape[1] > 1:
        spacing[:, :-1] = np.hypot(*np.moveaxis(np.diff(xy, axis=1), -1, 0))
    usable = np.isfinite(spacing)
    margin = 3 * float(np.median(spacing[usable])) if usable.any() else 0.0
    low, high = cells.box_xy
    low, high = low - margin, high + margin
    with np.errstate(invalid="ignore"):
        inside = finite & np.all((xy >= low) & (xy <= high), axis=-1)
    if not inside.any():  # a map smaller than one model cell: the grid point nearest to its centre
        centre = (low + high) / 2
        distance = np.where(finite, np.hypot(*np.moveaxis(np.where(finite[..., None], xy, 0.0) - centre, -1, 0)),
                            np.inf)
        inside = distance == distance.min()
    rows, cols = np.nonzero(inside)
    return (row0 + int(rows.min()) * step, row0 + int(rows.max()) * step,
            col0 + int(cols.min()) * step, col0 + int(cols.max()) * step)


def _mask_of(dataset, lon_name: str | None, dims):
    """The land/sea mask of a grid (1 sea, 0 land): ROMS' mask_rho/mask_u/mask_v beside lon_rho/lon_u/
    lon_v (or on the same dimensions), or a variable with standard_name sea_binary_mask on the same
    dimensions (lazily)."""
    names = []
    if lon_name is not None and lon_name.lower().startswith("lon_"):
        names.append("mask_" + lon_name[4:])
    names += [n for n in dataset.variables if n.lower().startswith("mask_")]
    names += [n for n in dataset.variables if dataset[n].attrs.get("standard_name") == "sea_binary_mask"]
    for name in names:
        if name in dataset.variables and set(dataset[name].dims) == set(dims):
            return dataset[name].transpose(*dims)
    return None


def reader_for(dataset, variable, kind: str, label: str, cells: MapCells) -> ComponentReader:
    """The reader of one component on its own grid."""
    time = find_time_dim(dataset, variable)
    grid = horizontal_grid(dataset, variable, label, time)
    if grid.kind in ("regular", "projected"):
        reader = AxesReader(dataset, variable, kind, label, cells, grid, time)
    else:
        reader = PointsReader(dataset, variable, kind, label, cells, grid, time)
    reader.note = grid.note
    return reader
