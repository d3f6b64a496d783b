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

    source_xy: np.ndarray  # (points, 2) in the same plane as the targets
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
        """Values at the cells and which cells touched an invalid point."""
        values = self.matrix @ np.where(valid, source, 0.0)
        bad = (self.touches @ (~valid).astype(np.float64)) > 0
        return values, bad


def lattice_triangles(shape: tuple[int, int], usable: np.ndarray) -> np.ndarray:
    """Each cell of a logically rectangular grid split into two triangles (corners with coordinates)."""
    rows, cols = shape
    index = np.arange(rows * cols).reshape(rows, cols)
    a, b = index[:-1, :-1].ravel(), index[:-1, 1:].ravel()
    c, d = index[1:, 1:].ravel(), index[1:, :-1].ravel()
    triangles = np.concatenate([np.column_stack([a, b, c]), np.column_stack([a, c, d])])
    keep = usable.ravel()[triangles].all(axis=1)
    return triangles[keep]
