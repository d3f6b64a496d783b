"""Where a seed's oil lies: a point, a circle, a line or a polygon in longitude/latitude.

Polygons come as a shapely geometry, WKT text, a GeoJSON mapping or file, or a shapefile (read
with pyogrio, in the file's own coordinate reference system and turned into longitude/latitude
with pyproj when it is another). Shapes are measured in a local plane around the shape
(longitudes scaled by the cosine of its middle latitude), in which areas and lengths are those on
the Earth to well within a per mille over the few tens of kilometres a slick spans."""

from __future__ import annotations

import json
import math
from dataclasses import dataclass
from pathlib import Path

import numpy as np

from .errors import ModelError

SHAPEFILE_SUFFIXES = (".shp", ".zip", ".gpkg")
GEOJSON_SUFFIXES = (".geojson", ".json")


@dataclass(frozen=True)
class Shape:
    """One seed's area of release. `kind` is point, points, circle, line or polygon; `geometry` a
    shapely geometry in longitude/latitude (a Point, LineString or (Multi)Polygon), or None for a
    set of points given as arrays (`lon`, `lat`)."""

    kind: str
    geometry: object = None
    radius_m: float = 0.0
    lon: np.ndarray | None = None
    lat: np.ndarray | None = None

    @property
    def centre(self) -> tuple[float, float]:
        """The point, the circle's centre, or the centroid of the line or polygon (lon, lat)."""
        if self.geometry is None:
            return float(np.mean(self.lon)), float(np.mean(self.lat))
        if self.kind in ("point", "circle"):
            return float(self.geometry.x), float(self.geometry.y)
        centroid = self.geometry.centroid
        return float(centroid.x), float(centroid.y)

    @property
    def wkt(self) -> str:
        if self.geometry is None:
            return f"MULTIPOINT ({', '.join(f'({a!r} {b!r})' for a, b in zip(self.lon, self.lat))})"
        return self.geometry.wkt


def _shapely():
    try:
        import shapely
        import shapely.geometry  # noqa: F401
    except ModuleNotFoundError:
        raise ModelError("seeding lines and polygons needs shapely: install the geo extra "
                         "(pip install 'marlinth[geo]')") from None
    return shapely


def _finite_lonlat(lon: float, lat: float, what: str) -> tuple[float, float]:
    try:
        lon, lat = float(lon), float(lat)
    except (TypeError, ValueError):
        raise ModelError(f"{what}: expected a longitude and a latitude in degrees, got {lon!r}, {lat!r}") from None
    if not (math.isfinite(lon) and math.isfinite(lat)) or not (-180 <= lon <= 360 and -90 <= lat <= 90):
        raise ModelError(f"{what} {lon:g},{lat:g} is not a longitude (-180..360) and a latitude (-90..90)")
    return (lon - 360.0 if lon > 180 else lon), lat


def point_shape(lon, lat, radius_m: float = 0.0) -> Shape:
    """A point, a circle of `radius_m` around it, or (arrays) one particle at each of many points."""
    if np.ndim(lon) or np.ndim(lat):
        lons = np.atleast_1d(np.asarray(lon, dtype=np.float64))
        lats = np.atleast_1d(np.asarray(lat, dtype=np.float64))
        if lons.shape != lats.shape or lons.ndim != 1 or lons.size == 0:
            raise ModelError(f"seed points: lon and lat must be two lists of the same length, got shapes "
                             f"{lons.shape} and {lats.shape}")
        if radius_m:
            raise ModelError("seed points: a radius applies to a single point, not to a list of points")
        checked = [_finite_lonlat(a, b, "seed point") for a, b in zip(lons, lats)]
        return Shape(kind="points", lon=np.array([c[0] for c in checked]), lat=np.array([c[1] for c in checked]))
    lon, lat = _finite_lonlat(lon, lat, "seed point")
    radius = float(radius_m)
    if not (math.isfinite(radius) and radius >= 0):
        raise ModelError(f"the seed's radius must be a finite number of metres of at least 0, got {radius_m!r}")
    from types import SimpleNamespace

    centre = SimpleNamespace(x=lon, y=lat, wkt=f"POINT ({lon!r} {lat!r})")
    return Shape(kind="circle" if radius > 0 else "point", geometry=centre, radius_m=radius)


def line_shape(line) -> Shape:
    """A line between two points ((lon, lat), (lon, lat)), or any shapely LineString."""
    shapely = _shapely()
    from shapely.geometry import LineString

    if isinstance(line, LineString):
        geometry = line
    else:
        try:
            points = [_finite_lonlat(*point, "seed line point") for point in line]
        except TypeError:
            raise ModelError(f"a seed line is two or more (lon, lat) points, got {line!r}") from None
        if len(points) < 2:
            raise ModelError(f"a seed line needs at least two points, got {len(points)}")
        geometry = LineString(points)
    if not shapely.is_valid(geometry) or geometry.length == 0:
        raise ModelError("the seed line has no length: give two different points")
    return Shape(kind="line", geometry=geometry)


def polygon_shape(polygon) -> Shape:
    """A polygon from a shapely geometry, WKT text, a GeoJSON mapping, a GeoJSON file or a shapefile."""
    shapely = _shapely()
    geometry = _read_polygon(polygon, shapely)
    if geometry.geom_type not in ("Polygon", "MultiPolygon"):
        raise ModelError(f"the seed area must be a polygon, got a {geometry.geom_type}")
    if not shapely.is_valid(geometry):
        geometry = shapely.make_valid(geometry)
        polygons = [g for g in getattr(geometry, "geoms", [geometry]) if g.geom_type in ("Polygon", "MultiPolygon")]
        if not polygons:
            raise ModelError("the seed polygon is not valid (its edges cross) and holds no area once mended")
        geometry = shapely.union_all(polygons)
    if geometry.is_empty or geometry.area == 0:
        raise ModelError("the seed polygon is empty or has no area")
    west, south, east, north = geometry.bounds
    for lon, lat in ((west, south), (east, north)):
        _finite_lonlat(lon, lat, "seed polygon corner")
    return Shape(kind="polygon", geometry=geometry)


def _read_polygon(polygon, shapely):
    if isinstance(polygon, shapely.Geometry):
        return polygon
    if isinstance(polygon, dict):
        return _from_geojson(polygon, "the seed polygon's GeoJSON")
    if isinstance(polygon, str) and polygon.lstrip().upper().startswith(("POLYGON", "MULTIPOLYGON")):
        try:
            return shapely.from_wkt(polygon)
        except shapely.errors.GEOSException as error:
            raise ModelError(f"the seed polygon's WKT cannot be read: {error}") from None
    path = Path(polygon)
    if not path.exists():
        raise ModelError(f"seed polygon {str(path)!r} does not exist (give a GeoJSON file, a shapefile, WKT "
                         "text or a shapely geometry)")
    if path.suffix.lower() in GEOJSON_SUFFIXES:
        try:
            data = json.loads(path.read_text(encoding="utf-8"))
        except (OSError, UnicodeDecodeError, json.JSONDecodeError) as error:
            raise ModelError(f"cannot read seed polygon {path.name!r} as GeoJSON: {error}") from None
        return _from_geojson(data, f"seed polygon {path.name!r}")
    if path.suffix.lower() in SHAPEFILE_SUFFIXES or path.is_dir():
        return _from_shapefile(path, shapely)
    raise ModelError(f"seed polygon {path.name!r}: expected a .geojson/.json or a shapefile (.shp)")


def _from_geojson(data, where: str):
    """GeoJSON is longitude/latitude on WGS 84 by definition (RFC 7946)."""
    import shapely
    from shapely.geometry import shape as from_mapping

    try:
        if data.get("type") == "FeatureCollection":
            geometries = [from_mapping(feature["geometry"]) for feature in data["features"] if feature.get("geometry")]
        elif data.get("type") == "Feature":
            geometries = [from_mapping(data["geometry"])]
        else:
            geometries = [from_mapping(data)]
    except (KeyError, TypeError, ValueError, AttributeError, shapely.errors.GEOSException) as error:
        raise ModelError(f"{where} is not a GeoJSON geometry, feature or feature collection ({error})") from None
    polygons = [g for g in geometries if g.geom_type in ("Polygon", "MultiPolygon")]
    if not polygons:
        kinds = ", ".join(sorted({g.geom_type for g in geometries})) or "nothing"
        raise ModelError(f"{where} holds no polygon (found {kinds})")
    return shapely.union_all(polygons)


def _from_shapefile(path: Path, shapely):
    try:
        from pyogrio.errors import DataSourceError
        from pyogrio.raw import read
    except ModuleNotFoundError:
        raise ModelError("reading shapefiles needs pyogrio: install the geo extra (pip install 'marlinth[geo]')") from None
    try:
        meta, _, wkb, _ = read(path, read_geometry=True)
    except (DataSourceError, OSError, ValueError) as error:
        raise ModelError(f"cannot read seed polygon {path.name!r} as a shapefile: {error}") from None
    geometries = [g for g in shapely.from_wkb([w for w in wkb if w is not None]) if g is not None]
    polygons = [g for g in geometries if g.geom_type in ("Polygon", "MultiPolygon")]
    if not polygons:
        raise ModelError(f"seed polygon {path.name!r} holds no polygon")
    geometry = shapely.union_all(polygons)
    crs = meta.get("crs")
    if crs is None:
        raise ModelError(f"seed polygon {path.name!r} does not say its coordinate reference system (no .prj): "
                         "give it one, or convert it to GeoJSON in longitude/latitude")
    from pyproj import CRS, Transformer

    source = CRS.from_user_input(crs)
    target = CRS.from_epsg(4326)
    if not source.equals(target, ignore_axis_order=True):
        transformer = Transformer.from_crs(source, target, always_xy=True)
        geometry = shapely.transform(geometry, lambda xy: np.column_stack(transformer.transform(xy[:, 0], xy[:, 1])))
    return geometry
