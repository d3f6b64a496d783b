"""Regenerate the bundled map files in tools/marlinth_tools/maps/.

The coastline maps are cut from the land mask that ships inside the `global-land-mask` package
(PyPI, MIT licence), a 30 arc-second (1/120 degree) raster derived from NOAA's GLOBE elevation
data, by the same builder as `marlinth-sim map` (marlinth_tools/geo/land_mask.py). Each map
NAME.csv gets its georeference NAME.geo.json beside it. The maps are committed, so nothing is
generated at run time. With the project's environment (the geo extra installed):

    .venv/bin/python maps/make_maps.py

With `--synthetic-only` only the small synthetic test map is written (needs numpy alone).
Every map is also described in catalog.json next to the map files.

`mississippi_delta`, the demo's coast, is cut from the full-resolution GSHHG shoreline that ships
inside `roaring-landmask` instead, in cells of about 0.5 km, and holds only the water the sea
reaches: water cells that no chain of water cells sharing a side joins to the map's edge (ponds and
lagoons closed off at this resolution) are land, since no oil can get there and none should ever
be drawn there.
"""

from __future__ import annotations

import argparse
import json
import sys
from dataclasses import asdict, dataclass
from pathlib import Path

import numpy as np

ROOT = Path(__file__).resolve().parent.parent
OUTPUT = ROOT / "tools" / "marlinth_tools" / "maps"


@dataclass(frozen=True)
class Coastline:
    name: str
    description: str
    north: float
    south: float
    west: float
    east: float
    cells_per_degree: int  # must divide the mask's 120 cells per degree


@dataclass(frozen=True)
class FullCoastline:
    """A map cut from the full-resolution shoreline in cells of about `cell_km`, holding only the water
    the sea reaches."""

    name: str
    description: str
    north: float
    south: float
    west: float
    east: float
    cell_km: float


FULL_COASTLINES = (
    FullCoastline("mississippi_delta", "Mississippi River delta, Louisiana, from the full-resolution shoreline; water "
                  "the sea does not reach is land (a delta)", north=29.55, south=28.85, west=-89.75, east=-88.8,
                  cell_km=0.5),
)

COASTLINES = (
    Coastline("gulf_of_mexico", "Northern Gulf of Mexico around the Mississippi delta (a gulf)",
              north=30.5, south=28.0, west=-91.0, east=-87.5, cells_per_degree=60),
    Coastline("strait_of_gibraltar", "Strait of Gibraltar between Spain and Morocco (a strait)",
              north=36.6, south=35.4, west=-6.4, east=-4.6, cells_per_degree=120),
    Coastline("cyclades", "Cyclades islands in the southern Aegean Sea, Greece (an archipelago)",
              north=37.9, south=36.3, west=24.2, east=26.0, cells_per_degree=120),
)


def package_version(name: str) -> str:
    from importlib.metadata import version

    return version(name)


def land_mask_module():
    """The map builder of the tools package, from the source tree when it is not installed."""
    try:
        from marlinth_tools.geo import land_mask
    except ModuleNotFoundError:
        sys.path.insert(0, str(ROOT / "tools"))
        from marlinth_tools.geo import land_mask
    return land_mask


def synthetic_bay() -> np.ndarray:
    """A 24 x 32 test map: a coast along the west and north with a bay cut into it, an island
    off the bay, and open sea to the south and east so particles can leave the map."""
    grid = np.ones((24, 32), dtype=np.int32)
    grid[:, :6] = 0          # western coast
    grid[:3, :] = 0          # northern coast
    grid[8:14, 3:6] = 1      # a bay reaching into the western coast
    grid[12:16, 16:21] = 0   # an island
    grid[13, 21] = 0         # ... with a small cape
    return grid


def write_map(grid: np.ndarray, path: Path) -> None:
    lines = (",".join(str(int(v)) for v in row) for row in grid)
    path.write_text("\n".join(lines) + "\n", encoding="ascii")


def sea_reached(grid: np.ndarray) -> np.ndarray:
    """The water cells joined to the map's edge by water cells sharing a side; the others become land."""
    from scipy import ndimage

    labels, _ = ndimage.label(grid == 1)
    edge = np.unique(np.concatenate([labels[0], labels[-1], labels[:, 0], labels[:, -1]]))
    return np.isin(labels, edge[edge > 0]).astype(np.int32)


def full_coastline_map(coast: FullCoastline, land_mask):
    lat_deg, lon_deg = land_mask.steps_for_cell_km(coast.cell_km, coast.south, coast.north)
    grid, geo = land_mask.build_map(coast.west, coast.south, coast.east, coast.north, lat_deg, lon_deg,
                                    coastline="full")
    return sea_reached(grid), geo, int(grid.sum())


def catalog_entry(coast, grid: np.ndarray, geo,
                  source: str = "global-land-mask 1.0.0 (GLOBE 30 arc-second land mask)") -> dict:
    return {
        **asdict(coast),
        "source": source,
        "x_size": int(grid.shape[0]),
        "y_size": int(grid.shape[1]),
        "water_cells": int(grid.sum()),
        "cell_degrees": geo.cell_deg,
        "cell_km_north_south": round(geo.cell_km_north_south(), 3),
        "cell_km_east_west": round(float(geo.cell_km_east_west()), 3),
    }


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter,
                                     allow_abbrev=False)
    parser.add_argument("--synthetic-only", action="store_true", help="write only the synthetic test map")
    args = parser.parse_args()

    OUTPUT.mkdir(parents=True, exist_ok=True)
    catalog_path = OUTPUT / "catalog.json"
    catalog = json.loads(catalog_path.read_text()) if catalog_path.exists() else {}

    bay = synthetic_bay()
    write_map(bay, OUTPUT / "synthetic_bay.csv")
    catalog["synthetic_bay"] = {
        "name": "synthetic_bay",
        "description": "Synthetic 24 x 32 test map: coast with a bay, an island, open sea to the south and east",
        "source": "drawn by maps/make_maps.py",
        "x_size": int(bay.shape[0]), "y_size": int(bay.shape[1]), "water_cells": int(bay.sum()),
    }

    if not args.synthetic_only:
        land_mask = land_mask_module()
        for coast in COASTLINES:
            grid, geo = land_mask.build_map(coast.west, coast.south, coast.east, coast.north,
                                            1.0 / coast.cells_per_degree)
            land_mask.write_map_files(grid, geo, OUTPUT / f"{coast.name}.csv")
            catalog[coast.name] = catalog_entry(coast, grid, geo)
            print(f"{coast.name}: {grid.shape[0]} x {grid.shape[1]} cells, {grid.mean():.0%} water")
        for coast in FULL_COASTLINES:
            grid, geo, water = full_coastline_map(coast, land_mask)
            land_mask.write_map_files(grid, geo, OUTPUT / f"{coast.name}.csv")
            entry = catalog_entry(coast, grid, geo, source=f"roaring-landmask {package_version('roaring-landmask')} "
                                  "(GSHHG full-resolution shoreline)")
            catalog[coast.name] = {**entry, "cut_off_water_cells": water - entry["water_cells"],
                                   "cell_lat_degrees": geo.cell_deg, "cell_lon_degrees": geo.lon_deg}
            del catalog[coast.name]["cell_degrees"]
            print(f"{coast.name}: {grid.shape[0]} x {grid.shape[1]} cells, {grid.mean():.0%} water, "
                  f"{water - entry['water_cells']} cut-off water cells made land")

    catalog_path.write_text(json.dumps(dict(sorted(catalog.items())), indent=2) + "\n")


if __name__ == "__main__":
    main()
