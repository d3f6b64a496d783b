"""`Map`: the sea area of a spill, its cells (1 is water) and where they lie on the Earth.

    Map.from_bbox(-3.0, 43.3, -1.0, 44.6, cell_km=1)   # cut from a land mask the tools ship
    Map.read("coast.csv")                                # a map file with coast.geo.json beside it
    Map.read("gulf_of_mexico")                           # a bundled map
    Map.from_array(grid, georeference)                   # cell values you made yourself

Row 0 of a map is its northern edge and column 0 its western one; a cell (x, y) is row x, column y."""

from __future__ import annotations

from dataclasses import dataclass
from pathlib import Path

import numpy as np

from ..geo.georeference import Georeference, GeoreferenceError, load_georeference
from .errors import ModelError


@dataclass(frozen=True, eq=False)
class Map:
    """Cell values (int32, x_size x y_size; 1 is water, anything else land) and their georeference
    (None for a map in cells only, which real-unit runs cannot use)."""

    grid: np.ndarray
    geo: Georeference | None = None
    name: str = "map"
    path: Path | None = None   # the file it was read from, if any

    def __post_init__(self):
        grid = np.asarray(self.grid)
        if grid.ndim != 2 or grid.shape[0] < 1 or grid.shape[1] < 1:
            raise ModelError(f"a map needs a 2-D grid of at least one cell, got shape {grid.shape}")
        if not (np.issubdtype(grid.dtype, np.integer) or grid.dtype == bool):
            raise ModelError(f"a map's cell values must be integers, got {grid.dtype}")
        object.__setattr__(self, "grid", np.ascontiguousarray(grid, dtype=np.int32))
        if self.geo is not None and (self.geo.x_size, self.geo.y_size) != self.grid.shape:
            raise ModelError(f"the georeference is for {self.geo.x_size} x {self.geo.y_size} cells, the map has "
                             f"{self.grid.shape[0]} x {self.grid.shape[1]}")

    # Making maps -------------------------------------------------------------------------------
    @classmethod
    def from_bbox(cls, west: float, south: float, east: float, north: float, *, cell_km: float | None = None,
                  cell_deg: float | None = None, coastline: str = "30s", name: str = "map") -> "Map":
        """A map of the box cut from a land mask that ships with the tools: `coastline` "30s" (the
        30 arc-second raster of global-land-mask) or "full" (the GSHHG shoreline of roaring-landmask).
        Give the cell size as `cell_km` (cells close to square in km) or `cell_deg` (degrees)."""
        from ..geo.land_mask import MapBuildError, build_map, steps_for_cell_km

        if (cell_km is None) == (cell_deg is None):
            raise ModelError("give the cell size either as cell_km or as cell_deg")
        try:
            if cell_km is not None:
                lat_deg, lon_deg = steps_for_cell_km(float(cell_km), float(south), float(north))
            else:
                lat_deg = lon_deg = float(cell_deg)
            grid, geo = build_map(west, south, east, north, lat_deg, lon_deg, coastline=coastline)
        except MapBuildError as error:
            raise ModelError(str(error)) from None
        except ModuleNotFoundError as missing:
            raise ModelError(f"building maps needs {missing.name}: install the geo extra "
                             "(pip install 'marlinth[geo]')") from None
        return cls(grid=grid, geo=geo, name=name)

    @classmethod
    def read(cls, path_or_name: str | Path) -> "Map":
        """A map file (NAME.csv, with its georeference NAME.geo.json beside it) or a bundled map's name."""
        from ..maps import MapError, read_map_grid, resolve_map

        try:
            source = resolve_map(str(path_or_name))
            grid = read_map_grid(source.path)
            geo = load_georeference(source.path, grid.shape)
        except (MapError, GeoreferenceError) as error:
            raise ModelError(str(error)) from None
        return cls(grid=grid, geo=geo, name=source.name, path=source.path)

    @classmethod
    def from_array(cls, grid, georeference: Georeference | None = None, name: str = "map") -> "Map":
        return cls(grid=np.asarray(grid), geo=georeference, name=name)

    def write(self, path: str | Path) -> Path:
        """Writes NAME.csv and, when georeferenced, NAME.geo.json beside it (whole or not at all)."""
        from ..geo.atomic import write_text
        from ..geo.land_mask import map_text, write_map_files

        path = Path(path)
        if self.geo is not None:
            write_map_files(self.grid, self.geo, path)
        else:
            write_text(path, map_text(self.grid))
        return path

    # What a map is ------------------------------------------------------------------------------
    @property
    def shape(self) -> tuple[int, int]:
        return self.grid.shape

    @property
    def water(self) -> np.ndarray:
        return self.grid == 1

    @property
    def georeferenced(self) -> bool:
        return self.geo is not None

    def require_geo(self, what: str) -> Georeference:
        if self.geo is None:
            raise ModelError(f"{what} needs a georeferenced map: map {self.name!r} has no georeference "
                             "(Map.from_bbox or marlinth-sim map build one)")
        return self.geo

    def __repr__(self) -> str:
        x, y = self.grid.shape
        water = int(self.water.sum())
        where = ("in cells" if self.geo is None else
                 f"lon {self.geo.west:g} .. {self.geo.east:g}, lat {self.geo.south:g} .. {self.geo.north:g}")
        return f"<Map {self.name!r}: {x} x {y} cells, {water} water, {where}>"
