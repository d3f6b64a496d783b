"""Where a map's cells lie on the Earth: a regular longitude/latitude grid, row 0 north, column 0
west (EPSG:4326), as the bundled maps and the maps built for a bounding box are cut.

A map file `NAME.csv` is georeferenced by `NAME.geo.json` beside it; a map without one works in
cells. `cell_deg` is the latitude step and `lon_deg` the longitude step (the same when the file
gives none: cells square in degrees). Cell (x, y) covers latitudes north - (x + 1) * cell_deg ..
north - x * cell_deg and longitudes west + y * lon_deg .. west + (y + 1) * lon_deg, so a particle
at the real position (x, y) lies at longitude west + y * lon_deg and latitude north - x * cell_deg.
Maps built with `--cell-km` have a longer longitude step, so that their cells are close to square
in km at the box's middle latitude."""

from __future__ import annotations

import json
import math
from dataclasses import dataclass
from pathlib import Path

import numpy as np

from .atomic import write_text

CRS = "EPSG:4326"
GEO_SUFFIX = ".geo.json"
# Mean length of a degree of latitude; a degree of longitude is this times cos(latitude).
KM_PER_DEGREE_LATITUDE = 111.32


class GeoreferenceError(ValueError):
    """A georeference file that cannot be read or does not fit its map; the message is for the user."""


@dataclass(frozen=True)
class Georeference:
    west: float
    south: float
    east: float
    north: float
    cell_deg: float
    x_size: int  # rows, north to south
    y_size: int  # columns, west to east
    lon_deg: float | None = None  # longitude step; None: cell_deg

    def __post_init__(self):
        if self.lon_deg is None:
            object.__setattr__(self, "lon_deg", self.cell_deg)
        values = (self.west, self.south, self.east, self.north, self.cell_deg, self.lon_deg)
        if not all(math.isfinite(v) for v in values):
            raise GeoreferenceError("a georeference needs finite bounds and cell size")
        if self.cell_deg <= 0 or self.lon_deg <= 0 or self.x_size < 1 or self.y_size < 1:
            raise GeoreferenceError("a georeference needs a cell size above 0 and at least one cell")
        if not (-180 <= self.west < self.east <= 180 and -90 <= self.south < self.north <= 90):
            raise GeoreferenceError(f"bounding box {self.west}, {self.south}, {self.east}, {self.north} "
                                    "is empty, inverted or beyond the globe")
        for size, step, span, axis in ((self.x_size, self.cell_deg, self.north - self.south, "north-south"),
                                       (self.y_size, self.lon_deg, self.east - self.west, "east-west")):
            if not math.isclose(size * step, span, rel_tol=1e-6, abs_tol=1e-9):
                raise GeoreferenceError(f"{size} cells of {step} degrees do not span the box's "
                                        f"{span} degrees {axis}")

    # Geometry ---------------------------------------------------------------------------------
    @property
    def extent(self) -> tuple[float, float, float, float]:
        """(west, east, south, north): matplotlib's `extent` for an image with row 0 at the top."""
        return (self.west, self.east, self.south, self.north)

    @property
    def mid_latitude(self) -> float:
        return (self.north + self.south) / 2

    def cell_lat(self) -> np.ndarray:
        """Latitude of each row's centre (x_size values, north to south)."""
        return self.north - (np.arange(self.x_size) + 0.5) * self.cell_deg

    def cell_lon(self) -> np.ndarray:
        """Longitude of each column's centre (y_size values, west to east)."""
        return self.west + (np.arange(self.y_size) + 0.5) * self.lon_deg

    def cell_km_north_south(self) -> float:
        return self.cell_deg * KM_PER_DEGREE_LATITUDE

    def cell_km_east_west(self, latitude: float | np.ndarray | None = None):
        """A cell's east-west size, which shrinks with the cosine of latitude (default: the map's middle)."""
        lat = self.mid_latitude if latitude is None else latitude
        return self.lon_deg * KM_PER_DEGREE_LATITUDE * np.cos(np.radians(lat))

    def cell_area_km2(self) -> np.ndarray:
        """The area of every cell (x_size x y_size), from the latitude of its row's centre."""
        per_row = self.cell_km_north_south() * np.asarray(self.cell_km_east_west(self.cell_lat()))
        return np.repeat(per_row[:, None], self.y_size, axis=1)

    def cell_aspect(self) -> float:
        """A cell's east-west size over its north-south size at the map's middle latitude."""
        return float(self.cell_km_east_west()) / self.cell_km_north_south()

    # Conversions ------------------------------------------------------------------------------
    def lonlat_of_positions(self, positions: np.ndarray) -> np.ndarray:
        """Real positions (2 x N, row 0 x, row 1 y) as longitude/latitude (2 x N, row 0 lon, row 1 lat)."""
        positions = np.asarray(positions, dtype=np.float64).reshape(2, -1)
        return np.vstack([self.west + positions[1] * self.lon_deg, self.north - positions[0] * self.cell_deg])

    def positions_of_lonlat(self, lon, lat) -> np.ndarray:
        """Longitude/latitude as real positions (2 x N, row 0 x, row 1 y); the inverse of the above."""
        lon = np.atleast_1d(np.asarray(lon, dtype=np.float64))
        lat = np.atleast_1d(np.asarray(lat, dtype=np.float64))
        return np.vstack([(self.north - lat) / self.cell_deg, (lon - self.west) / self.lon_deg])

    def cell_of_lonlat(self, lon: float, lat: float) -> tuple[int, int] | None:
        """The cell (x, y) holding a point, or None outside the map."""
        if not (self.west <= lon < self.east and self.south < lat <= self.north):
            return None
        x, y = self.positions_of_lonlat(lon, lat)[:, 0]
        return (min(int(x), self.x_size - 1), min(int(y), self.y_size - 1))

    # Files ------------------------------------------------------------------------------------
    def to_json(self) -> dict:
        # Square cells in degrees keep the old form, which older tools read too.
        steps = {"cell_deg": self.cell_deg} if self.lon_deg == self.cell_deg else \
            {"cell_deg": self.cell_deg, "lon_deg": self.lon_deg}
        return {
            "crs": CRS,
            "west": self.west, "south": self.south, "east": self.east, "north": self.north,
            **steps, "x_size": self.x_size, "y_size": self.y_size,
            "row_0": "north", "column_0": "west",
            "cell_km_north_south": round(self.cell_km_north_south(), 3),
            "cell_km_east_west": round(float(self.cell_km_east_west()), 3),
        }

    def json_text(self) -> str:
        return json.dumps(self.to_json(), indent=2) + "\n"

    def save(self, path: Path) -> None:
        """Writes the georeference file whole or not at all."""
        write_text(path, self.json_text())

    @classmethod
    def from_json(cls, data: dict, where: str = "georeference") -> "Georeference":
        if not isinstance(data, dict):
            raise GeoreferenceError(f"{where} is not a JSON object")
        if data.get("crs", CRS) != CRS or data.get("row_0", "north") != "north" \
                or data.get("column_0", "west") != "west":
            raise GeoreferenceError(f"{where}: only {CRS} grids with row 0 north and column 0 west are supported")
        try:
            return cls(west=float(data["west"]), south=float(data["south"]), east=float(data["east"]),
                       north=float(data["north"]), cell_deg=float(data["cell_deg"]),
                       x_size=int(data["x_size"]), y_size=int(data["y_size"]),
                       lon_deg=float(data["lon_deg"]) if data.get("lon_deg") is not None else None)
        except KeyError as missing:
            raise GeoreferenceError(f"{where} has no {missing}") from None
        except (TypeError, ValueError) as error:
            if isinstance(error, GeoreferenceError):
                raise GeoreferenceError(f"{where}: {error}") from None
            raise GeoreferenceError(f"{where} holds a value that is not a number") from None


def georeference_path(map_path: Path) -> Path:
    """`NAME.geo.json` beside the map file `NAME.csv` (or `NAME.txt`, ...)."""
    map_path = Path(map_path)
    return map_path.with_name(map_path.stem + GEO_SUFFIX)


def load_georeference(map_path: Path, shape: tuple[int, int] | None = None) -> Georeference | None:
    """The georeference beside a map file, or None when it has none.

    With `shape` (the map's x_size, y_size), a georeference for a grid of another size is an error,
    not a silently stretched map."""
    path = georeference_path(map_path)
    if not path.is_file():
        return None
    try:
        data = json.loads(path.read_text(encoding="utf-8"))
    except (OSError, UnicodeDecodeError, json.JSONDecodeError) as error:
        raise GeoreferenceError(f"cannot read georeference {path.name!r}: {error}") from None
    geo = Georeference.from_json(data, where=f"georeference {path.name!r}")
    if shape is not None and (geo.x_size, geo.y_size) != tuple(shape):
        raise GeoreferenceError(f"georeference {path.name!r} is for {geo.x_size} x {geo.y_size} cells, "
                                f"the map has {shape[0]} x {shape[1]}")
    return geo
