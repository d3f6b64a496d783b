"""Unstructured meshes: a UGRID mesh of triangles (or quadrilaterals, split in two), or FVCOM's
`node`/`nele` with the connectivity `nv`.

Only the part of the mesh around the map is kept: its nodes (or element centres) within a margin
of the map, and the faces that use them. The faces are checked before any library sees them: node
numbers within the mesh (counted from `start_index`, or from 1 when the numbers say so), no face
that repeats a node or has no area, no two nodes at one spot and no node without a position; what
fails is refused in one line that names the face or node."""

from __future__ import annotations

import numpy as np

from .forcing_metadata import MetadataError

# Nodes kept around the map: this many times the mesh's typical edge beyond it, at least a degree.
MARGIN_EDGES = 5
MIN_MARGIN_DEG = 1.0


def describe(variable) -> str:
    return f"{variable.name!r} (dimensions {', '.join(variable.dims) or 'none'})"


def ugrid_dim(dataset, variable, mesh, label):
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


def _near_map(lon: np.ndarray, lat: np.ndarray, cells, margin_deg: float) -> np.ndarray:
    """Which points lie within `margin_deg` of the map's box (longitudes either way round)."""
    geo = cells.geo
    centre = (geo.west + geo.east) / 2
    half = (geo.east - geo.west) / 2
    steepest = min(89.0, max(abs(geo.south), abs(geo.north)) + margin_deg)
    lon_margin = margin_deg / max(np.cos(np.radians(steepest)), 1e-3)
    with np.errstate(invalid="ignore"):
        offset = (lon - centre + 180.0) % 360.0 - 180.0
        return (np.abs(offset) <= half + lon_margin) & (lat >= geo.south - margin_deg) & (lat <= geo.north + margin_deg)


def _margin(lon: np.ndarray, lat: np.ndarray, triangles: np.ndarray | None) -> float:
    if triangles is not None and len(triangles):
        sample = triangles[:: max(1, len(triangles) // 10000)]
        with np.errstate(invalid="ignore"):
            edges = np.hypot(lon[sample[:, 0]] - lon[sample[:, 1]], lat[sample[:, 0]] - lat[sample[:, 1]])
        edges = edges[np.isfinite(edges) & (edges < 90)]
        typical = float(np.median(edges)) if edges.size else 0.0
    else:
        sample = np.sort(lat[np.isfinite(lat)][:: max(1, lat.size // 10000)])
        typical = 4 * float(np.median(np.diff(sample))) if sample.size > 1 else 0.0
    return max(MIN_MARGIN_DEG, MARGIN_EDGES * typical)


def _faces(dataset, mesh: str, nodes: int, label: str) -> np.ndarray:
    """The faces as 0-based node numbers (faces x corners, negative where a face has fewer corners),
    counted from `start_index`, or from 1 when the numbers run 1 .. nodes and no start_index says."""
    attrs = dataset[mesh].attrs
    name = attrs["face_node_connectivity"]
    connectivity = dataset[name]
    faces = np.asarray(connectivity.values)
    if faces.ndim != 2:
        raise MetadataError(f"{label}: the mesh's {name!r} has {faces.ndim} dimensions, not 2 (faces x corners)")
    if connectivity.dims[0] != attrs.get("face_dimension", connectivity.dims[0]) or \
            (faces.shape[0] in (3, 4) and faces.shape[1] not in (3, 4)):
        faces = faces.T
    if faces.shape[1] not in (3, 4):
        raise MetadataError(f"{label}: the faces of mesh {mesh!r} have {faces.shape[1]} corners; only triangles "
                            "and quadrilaterals are read")
    fill = connectivity.attrs.get("_FillValue", connectivity.encoding.get("_FillValue"))
    if faces.dtype.kind == "f":  # fill values decoded as NaN
        if np.any(np.isfinite(faces) & (faces != np.round(faces))):
            raise MetadataError(f"{label}: the mesh's {name!r} holds node numbers that are not whole numbers")
        faces = np.where(np.isfinite(faces), faces, -(2**31)).astype(np.int64)
    elif fill is not None:
        faces = np.where(faces == fill, -(2**31), faces)
    if "start_index" in connectivity.attrs:
        start = float(connectivity.attrs["start_index"])
        if start not in (0.0, 1.0):
            raise MetadataError(f"{label}: {name!r} has start_index {start:g}; UGRID counts nodes from 0 or 1")
        start = int(start)
    else:
        # Without start_index UGRID counts from 0; numbers 1 .. nodes can only count from 1.
        given = faces[faces >= 0] if faces.min() < 0 else faces
        if given.size == 0:
            raise MetadataError(f"{label}: the mesh {mesh!r} has no faces")
        start = 1 if given.min() >= 1 and given.max() == nodes else 0
    return faces - start if start else faces


def _check_range(kept: np.ndarray, nodes: int, mesh: str, label: str, start_name: str) -> None:
    out_of_range = kept >= nodes
    if out_of_range.any():
        face, corner = np.argwhere(out_of_range)[0]
        raise MetadataError(f"{label}: a face of mesh {mesh!r} names node {int(kept[face, corner])}, outside its "
                            f"{nodes} nodes (counted from 0); correct {start_name!r} or its start_index")


def _triangles(faces: np.ndarray) -> np.ndarray:
    """Triangles of the faces: each triangle, and each quadrilateral split in two."""
    whole = faces[(faces[:, :3] >= 0).all(axis=1)]
    triangles = whole[:, :3]
    if faces.shape[1] == 4:
        quads = whole[whole[:, 3] >= 0]
        triangles = np.concatenate([triangles, quads[:, [0, 2, 3]]])
    return triangles


def _check_triangles(triangles: np.ndarray, lon: np.ndarray, lat: np.ndarray, names: np.ndarray, cells, mesh: str,
                     label: str):
    """Faces that repeat a node or have no area, nodes without a position or two at one spot: refused.
    `triangles` number the nodes of `lon`/`lat`; `names` are their numbers in the file."""
    repeated = (triangles[:, 0] == triangles[:, 1]) | (triangles[:, 1] == triangles[:, 2]) | \
        (triangles[:, 0] == triangles[:, 2])
    if repeated.any():
        face = int(np.flatnonzero(repeated)[0])
        raise MetadataError(f"{label}: a face of mesh {mesh!r} repeats a node ({', '.join(map(str, names[triangles[face]]))}); "
                            "correct the mesh's faces")
    used = np.unique(triangles)
    no_position = used[~(np.isfinite(lon[used]) & np.isfinite(lat[used]))]
    if no_position.size:
        raise MetadataError(f"{label}: node {int(names[no_position[0]])} of mesh {mesh!r} has no position (NaN) but its "
                            "faces use it; correct the mesh's node coordinates")
    xy = cells.plane.xy(lon[used], lat[used])
    order = np.lexsort((xy[:, 1], xy[:, 0]))
    same = np.all(xy[order][1:] == xy[order][:-1], axis=1)
    if same.any():
        k = int(np.flatnonzero(same)[0])
        a, b = sorted((int(used[order[k]]), int(used[order[k + 1]])))
        raise MetadataError(f"{label}: nodes {names[a]} and {names[b]} of mesh {mesh!r} lie at one spot "
                            f"({lon[a]:g}, {lat[a]:g}); "
                            "merge them in the mesh")
    plane = np.zeros((lon.size, 2))
    plane[used] = xy
    a, b, c = plane[triangles[:, 0]], plane[triangles[:, 1]], plane[triangles[:, 2]]
    area = (b[:, 0] - a[:, 0]) * (c[:, 1] - a[:, 1]) - (c[:, 0] - a[:, 0]) * (b[:, 1] - a[:, 1])
    scale = np.maximum(np.abs(b - a).max(axis=1), np.abs(c - a).max(axis=1))
    flat = np.abs(area) <= 1e-9 * scale * scale
    if flat.any():
        face = int(np.flatnonzero(flat)[0])
        raise MetadataError(f"{label}: a face of mesh {mesh!r} has no area (nodes "
                            f"{', '.join(map(str, names[triangles[face]]))} on one line); correct the mesh's faces")


def _near_faces(faces: np.ndarray, lon, lat, cells) -> np.ndarray:
    """The faces with a corner near the map (numbers out of range count as far: they are checked on
    the faces kept)."""
    corners = np.clip(faces, 0, lon.size - 1)
    sample = corners[:: max(1, len(corners) // 10000), :3]
    near = _near_map(lon, lat, cells, _margin(lon, lat, sample))
    return faces[(near[corners] & (faces >= 0)).any(axis=1)]


def _subset(lon, lat, triangles, cells):
    """The nodes and triangles around the map: (node indices kept, triangles in those numbers)."""
    if triangles is None:
        return np.flatnonzero(_near_map(lon, lat, cells, _margin(lon, lat, None))), None
    kept = triangles
    nodes = np.unique(kept)
    renumber = np.full(lon.size, -1, dtype=np.int64)
    renumber[nodes] = np.arange(nodes.size)
    return nodes, renumber[kept]


def unstructured_points(dataset, kind: str, variable, hdims, mesh, label: str, cells):
    """(lon, lat, triangles or None for scattered points, window, mask, grid name) of the mesh's part
    around the map."""
    from .forcing_grids import lonlat_values

    if kind == "fvcom":
        on_nodes = hdims[0] == "node"
        lon_name, lat_name = ("lon", "lat") if on_nodes else ("lonc", "latc")
        if lon_name not in dataset.variables or lat_name not in dataset.variables:
            raise MetadataError(f"{label}: the FVCOM file has no {lon_name}/{lat_name} for {describe(variable)}; "
                                "only files in spherical coordinates are read")
        lon, lat = lonlat_values(dataset[lon_name].values, dataset[lat_name].values)
        triangles = None
        if on_nodes:
            nv = np.asarray(dataset["nv"].values)
            nv = (nv.T if nv.shape[0] == 3 else nv).astype(np.int64) - 1  # FVCOM counts from 1
            if nv.min() < 0 or nv.max() >= lon.size:
                raise MetadataError(f"{label}: its 'nv' names nodes outside its {lon.size} nodes (counted from 1)")
            triangles = _near_faces(nv, lon, lat, cells)
        mesh_name = "FVCOM mesh"
    else:
        attrs = dataset[mesh].attrs
        location = variable.attrs.get("location", "node")
        lon_name, lat_name = str(attrs[f"{location}_coordinates"]).split()
        if not _from_lon(dataset, lon_name):
            lon_name, lat_name = lat_name, lon_name
        lon, lat = lonlat_values(dataset[lon_name].values, dataset[lat_name].values)
        triangles = None
        if location == "node":
            kept = _near_faces(_faces(dataset, mesh, lon.size, label), lon, lat, cells)
            _check_range(kept, lon.size, mesh, label, attrs["face_node_connectivity"])
            triangles = _triangles(kept)
        mesh_name = mesh
    nodes, kept = _subset(lon, lat, triangles, cells)
    if kept is not None:
        if len(kept) == 0:
            from .regridding import CoverageError

            raise CoverageError(f"{label}: {cells.count} of the map's {cells.count} water cells lie outside its "
                                "mesh (no face near the map); use a map inside the model's domain")
        _check_triangles(kept, lon[nodes], lat[nodes], nodes, cells, mesh_name, label)
    window = {hdims[0]: nodes}
    return lon[nodes], lat[nodes], kept, window, None, "mesh"


def _from_lon(dataset, name: str) -> bool:
    attrs = dataset[name].attrs
    return attrs.get("standard_name") == "longitude" or "east" in str(attrs.get("units", "")) or \
        name.lower().endswith(("x", "lon", "longitude"))
