"""Values of a model grid at the centres of the map's water cells.

Two interpolators, both linear: on grids with 1-D axes (regular longitude/latitude, or projection
x/y) xarray's bilinear `interp`; on grids given as points (curvilinear 2-D lon/lat, unstructured
meshes) linear inside triangles — the grid's own cells split in two, the mesh's triangles, or a
Delaunay triangulation of scattered points — with the weights built once as a sparse matrix.

A water cell whose interpolation touches the model's land or a missing value takes the value of the
nearest model point that has one (the nearest model water), as drift models do: counting such a
neighbour as still water would slow the oil along the whole coast."""

from __future__ import annotations

from collections.abc import Callable
from dataclasses import dataclass, field

import numpy as np


class CoverageError(ValueError):
    """The model's grid does not cover the map; the message says by how much."""


class LocalPlane:
    """Metres on an azimuthal equidistant plane centred on the map: distances for the nearest water
    and a plane for the triangles, the same whichever way longitudes are written (0..360 or -180..180)."""

    def __init__(self, lon: float, lat: float):
        from pyproj import Transformer

        self._transformer = Transformer.from_crs(
            "EPSG:4326", f"+proj=aeqd +lat_0={lat!r} +lon_0={lon!r} +datum=WGS84 +units=m", always_xy=True)

    def xy(self, lon, lat) -> np.ndarray:
        x, y = self._transformer.transform(np.asarray(lon, dtype=np.float64), np.asarray(lat, dtype=np.float64))
        return np.column_stack([np.ravel(x), np.ravel(y)])


@dataclass
class NearestWater:
    """Replaces the values of cells marked bad with that of the nearest valid model point."""

    source_xy: np.ndarray | Callable[[], np.ndarray]  # (points, 2) in the targets' plane, or how to get them
    targets: Callable[[], np.ndarray]  # (water cells, 2), asked for only when a cell needs filling
    _cache: dict = field(default_factory=dict, repr=False)

    def fill(self, values: np.ndarray, bad: np.ndarray, source: np.ndarray, valid: np.ndarray,
             label: str) -> np.ndarray:
        if not bad.any():
            return values
        # Land and missing values rarely move between records: the search is done once per pattern.
        key = (hash(valid.tobytes()), hash(bad.tobytes()))
        if key not in self._cache:
            from scipy.spatial import cKDTree

            if callable(self.source_xy):
                self.source_xy = self.source_xy()
            points = np.flatnonzero(valid)
            if points.size == 0:
                raise CoverageError(f"{label} has no valid value around the map (only land or missing values)")
            _, nearest = cKDTree(self.source_xy[points]).query(self.targets()[bad])
            self._cache = {key: points[nearest]}  # one pattern at a time keeps memory bounded
        values = values.copy()
        values[bad] = source[self._cache[key]]
        return values


class TriangleWeights:
    """Linear interpolation inside triangles as a sparse (water cells x points) matrix."""

    def __init__(self, source_xy: np.ndarray, triangles: np.ndarray | None, target_xy: np.ndarray,
                 label: str, grid: str):
        import matplotlib.tri as mtri
        from scipy.sparse import csr_matrix

        triangulation = mtri.Triangulation(source_xy[:, 0], source_xy[:, 1], triangles)
        found = triangulation.get_trifinder()(target_xy[:, 0], target_xy[:, 1])
        outside = int(np.count_nonzero(found < 0))
        if outside:
            raise CoverageError(f"{label}: {outside} of the map's {found.size} water cells lie outside its {grid}; "
                                "use a map inside the model's domain")
        corners = triangulation.triangles[found]  # (cells, 3)
        a, b, c = (source_xy[corners[:, k]] for k in range(3))
        # Barycentric coordinates of each centre in its triangle.
        det = (b[:, 1] - c[:, 1]) * (a[:, 0] - c[:, 0]) + (c[:, 0] - b[:, 0]) * (a[:, 1] - c[:, 1])
        wa = ((b[:, 1] - c[:, 1]) * (target_xy[:, 0] - c[:, 0]) + (c[:, 0] - b[:, 0]) * (target_xy[:, 1] - c[:, 1])) / det
        wb = ((c[:, 1] - a[:, 1]) * (target_xy[:, 0] - c[:, 0]) + (a[:, 0] - c[:, 0]) * (target_xy[:, 1] - c[:, 1])) / det
        weights = np.column_stack([wa, wb, 1.0 - wa - wb])
        rows = np.repeat(np.arange(found.size), 3)
        self.matrix = csr_matrix((weights.ravel(), (rows, corners.ravel())), shape=(found.size, len(source_xy)))
        self.touches = csr_matrix((np.ones(rows.size), (rows, corners.ravel())), shape=self.matrix.shape)

    def __call__(self, source: np.ndarray, valid: np.ndarray) -> tuple[np.ndarray, np.ndarray]:
        """Values at the cells and which cells touched an invalid point (worked out once per pattern
        of validity: land and missing values rarely move between records)."""
        values = self.matrix @ np.where(valid, source, 0.0)
        key = hash(valid.tobytes())
        if getattr(self, "_bad_key", None) != key:
            self._bad = (self.touches @ (~valid).astype(np.float64)) > 0
            self._bad_key = key
        return values, self._bad


def lattice_triangles(shape: tuple[int, int], usable: np.ndarray) -> np.ndarray:
    """Each cell of a logically rectangular grid split into two triangles (corners with coordinates)."""
    rows, cols = shape
    index = np.arange(rows * cols).reshape(rows, cols)
    a, b = index[:-1, :-1].ravel(), index[:-1, 1:].ravel()
    c, d = index[1:, 1:].ravel(), index[1:, :-1].ravel()
    triangles = np.concatenate([np.column_stack([a, b, c]), np.column_stack([a, c, d])])
    keep = usable.ravel()[triangles].all(axis=1)
    return triangles[keep]


def axis_weights(axis: np.ndarray, targets: np.ndarray) -> tuple[np.ndarray, np.ndarray, np.ndarray]:
    """Linear interpolation along an ascending axis: for each target the indices of the points on
    either side and the weight of the second (targets outside the axis are clamped to its ends)."""
    targets = np.clip(targets, axis[0], axis[-1])
    upper = np.clip(np.searchsorted(axis, targets, side="right"), 1, axis.size - 1)
    lower = upper - 1
    weight = (targets - axis[lower]) / (axis[upper] - axis[lower])
    return lower, upper, weight


class SeparableBilinear:
    """Bilinear interpolation from a grid with 1-D axes onto the map's rows and columns, its weights
    worked out once: a record then costs a pass along the columns on the small window and one along
    the rows over the map, block by block of rows between the same two grid rows (contiguous
    memory). Every cell whose corners include an invalid point is marked, whatever its weight, as
    linear interpolation then holds no value there."""

    def __init__(self, row_axis, row_targets, column_axis, column_targets):
        self.r0, self.r1, self.rw = axis_weights(row_axis, row_targets)
        self.c0, self.c1, self.cw = axis_weights(column_axis, column_targets)
        self.shape = (row_targets.size, column_targets.size)
        # Runs of map rows between the same two grid rows (the rows are sorted along the axis
        # either way, so each grid interval holds one run).
        breaks = np.flatnonzero(np.diff(self.r0)) + 1
        starts = np.concatenate([[0], breaks])
        ends = np.concatenate([breaks, [self.r0.size]])
        self.runs = [(int(a), int(b), int(self.r0[a]), int(self.r1[a]), (1.0 - self.rw[a:b])[:, None],
                      self.rw[a:b][:, None]) for a, b in zip(starts, ends)]
        self._bad_cache: dict = {}

    def __call__(self, source: np.ndarray, valid: np.ndarray | None) -> np.ndarray:
        """(rows, columns) from a (row points, column points) window; invalid points count as 0."""
        if valid is not None:
            source = np.where(valid, source, 0.0)
        columns = source[:, self.c0] * (1.0 - self.cw)[None, :] + source[:, self.c1] * self.cw[None, :]
        out = np.empty(self.shape)
        for first, end, low, high, low_weight, high_weight in self.runs:
            block = out[first:end]
            np.multiply(columns[low][None, :], low_weight, out=block)
            block += columns[high][None, :] * high_weight
        return out

    def bad(self, valid: np.ndarray) -> np.ndarray:
        """The cells whose corners include an invalid point (one pattern of validity at a time)."""
        key = hash(valid.tobytes())
        if key not in self._bad_cache:
            invalid = ~valid
            columns = invalid[:, self.c0] | invalid[:, self.c1]
            self._bad_cache = {key: columns[self.r0] | columns[self.r1]}
        return self._bad_cache[key]


class PointBilinear:
    """Bilinear interpolation from a grid with 1-D axes at scattered points (the map's cells in a
    projection's coordinates), as a sparse matrix of four weights a cell worked out once."""

    def __init__(self, y_axis, y_targets, x_axis, x_targets):
        from scipy.sparse import csr_matrix

        y0, y1, wy = axis_weights(y_axis, y_targets)
        x0, x1, wx = axis_weights(x_axis, x_targets)
        width = x_axis.size
        corners = np.column_stack([y0 * width + x0, y0 * width + x1, y1 * width + x0, y1 * width + x1])
        weights = np.column_stack([(1.0 - wy) * (1.0 - wx), (1.0 - wy) * wx, wy * (1.0 - wx), wy * wx])
        rows = np.repeat(np.arange(y_targets.size), 4)
        shape = (y_targets.size, y_axis.size * width)
        self.matrix = csr_matrix((weights.ravel(), (rows, corners.ravel())), shape=shape)
        self.touches = csr_matrix((np.ones(rows.size), (rows, corners.ravel())), shape=shape)
        self._bad_cache: dict = {}

    def __call__(self, source: np.ndarray, valid: np.ndarray | None) -> np.ndarray:
        flat = source.ravel() if valid is None else np.where(valid, source, 0.0).ravel()
        return self.matrix @ flat

    def bad(self, valid: np.ndarray) -> np.ndarray:
        key = hash(valid.tobytes())
        if key not in self._bad_cache:
            self._bad_cache = {key: (self.touches @ (~valid.ravel()).astype(np.float64)) > 0}
        return self._bad_cache[key]
