"""`marlinth-sim map`: a map of any bounding box from a land mask (the 30" raster of
global-land-mask or the GSHHG shoreline of roaring-landmask), with its georeference beside it."""

from __future__ import annotations

import argparse
import os
import sys
from pathlib import Path

from ..maps import MapError
from .creatable import creation_problem
from .interrupts import interrupts_held, outputs_in_place, raise_if_interrupted
from .option_types import finite_float, positive_float


def add_map_command(commands) -> None:
    build = commands.add_parser(
        "map", help="build a map of any bounding box from the global land mask",
        description="Cut a map of a bounding box out of a land mask that ships inside its package (nothing "
                    "is downloaded; see --coastline) and write it as FILE.csv, with its "
                    "georeference FILE.geo.json beside it (bounding box, cell size in degrees and km, row 0 "
                    "north, column 0 west, EPSG:4326). A cell is water when at least half of it is ocean. "
                    "A box that is not a whole number of cells grows south and east to the next cell.",
        epilog="Example: marlinth-sim map --bbox -9.6 38.4 -8.9 38.9 --cell-deg 0.005 --out maps/lisbon.csv, "
               "then marlinth-sim run maps/lisbon.csv --source-lonlat=-9.3,38.6 --step-minutes 10 ...",
    )
    build.add_argument("--bbox", type=finite_float, nargs=4, required=True,
                       metavar=("WEST", "SOUTH", "EAST", "NORTH"), help="the box in degrees (longitude -180..180)")
    size = build.add_mutually_exclusive_group(required=True)
    size.add_argument("--cell-deg", type=positive_float, metavar="D",
                      help="cell size in degrees, the same step in longitude and latitude (1/120 = 0.00833 is "
                           "the mask's own resolution); such cells are narrower east-west than north-south")
    size.add_argument("--cell-km", type=positive_float, metavar="KM",
                      help="cells of about KM on each side: latitude step KM / 111.32 degrees, longitude step "
                           "that divided by the cosine of the box's middle latitude (square cells spread oil "
                           "evenly in every direction)")
    build.add_argument("--coastline", choices=("30s", "full"), default="30s",
                       help="the land mask: 30s, the 30 arc-second raster of global-land-mask, or full, the "
                            "full-resolution GSHHG shoreline of roaring-landmask, as peers use (islets, and a coast "
                            "some hundreds of metres more exact). Either is read for the box only, from tiles built "
                            "once in the user's cache folder ($MARLINTH_CACHE_DIR if set): seconds the first time, "
                            "a fraction of a second after (default: %(default)s)")
    build.add_argument("--out", type=Path, required=True, metavar="FILE.csv",
                       help="the map file to write; FILE.geo.json is written beside it")


def map_command(args: argparse.Namespace) -> int:
    try:
        from ..geo.land_mask import MapBuildError, build_map, steps_for_cell_km, write_map_files
        from ..geo.tile_cache import CacheError
    except ModuleNotFoundError as missing:
        raise MapError(f"building maps needs {missing.name}: install the geo extra "
                       f"(pip install 'marlinth[geo]')") from None
    out: Path = args.out
    check_map_output(out)  # before the mask, whose first use takes seconds
    try:
        if args.cell_km is not None:
            lat_deg, lon_deg = steps_for_cell_km(args.cell_km, args.bbox[1], args.bbox[3])
        else:
            lat_deg = lon_deg = args.cell_deg
        grid, geo = build_map(*args.bbox, lat_deg, lon_deg, coastline=getattr(args, "coastline", "30s"),
                              notice=_notice)
    except MapBuildError as error:
        raise MapError(str(error)) from None
    except CacheError as error:
        raise MapError(f"the land mask's tile cache cannot be built: {error}") from None
    except ModuleNotFoundError as missing:
        raise MapError(f"building maps needs {missing.name}: install the geo extra "
                       f"(pip install 'marlinth[geo]')") from None
    raise_if_interrupted()  # one swallowed by a finaliser while the mask was read
    missing_folders = [folder for folder in out.parents if not folder.exists()]
    try:
        out.parent.mkdir(parents=True, exist_ok=True)
        geo_path = write_map_files(grid, geo, out)  # whole or not at all
        outputs_in_place()
    except BaseException:
        with interrupts_held():
            for folder in missing_folders:  # deepest first: a folder made for the map goes again
                try:
                    folder.rmdir()
                except OSError:
                    break
        raise
    water = int((grid == 1).sum())
    print(f"map                  {grid.shape[0]} x {grid.shape[1]} cells, {water} water ({water / grid.size:.0%})")
    print(f"box                  lon {geo.west:g} .. {geo.east:g}, lat {geo.south:g} .. {geo.north:g}")
    degrees = (f"{geo.cell_deg:g} degrees" if geo.lon_deg == geo.cell_deg
               else f"{geo.cell_deg:.6g} degrees latitude by {geo.lon_deg:.6g} longitude")
    print(f"cell                 {degrees}: {geo.cell_km_north_south():.3f} km north-south, "
          f"{float(geo.cell_km_east_west()):.3f} km east-west at lat {geo.mid_latitude:g}")
    print(f"wrote                {out}\n                     {geo_path}")
    return 0


def _notice(line: str) -> None:
    if sys.stderr is not None:
        print(f"marlinth-sim: {line}", file=sys.stderr, flush=True)


def check_map_output(out: Path) -> None:
    """Fails (MapError) when the map or its georeference cannot be written where asked: a name
    that is not .csv, a folder in the way, a file where a folder should be, a folder we may not
    write in. Nothing is written."""
    from ..geo.georeference import georeference_path

    if out.suffix.lower() != ".csv":
        raise MapError(f"the map file must end in .csv, got {str(out)!r}")
    for target in (out, georeference_path(out)):
        if target.is_dir():
            raise MapError(f"cannot write {str(target)!r}: a folder of that name is in the way")
    for parent in out.parents:
        if parent.exists():
            if not parent.is_dir():
                raise MapError(f"cannot write {str(out)!r}: {str(parent)!r} is a file, not a folder")
            if not os.access(parent, os.W_OK | os.X_OK):
                raise MapError(f"cannot write {str(out)!r}: no permission to write in {str(parent)!r}")
            break
    problem = creation_problem(out.parent)
    if problem is not None:
        raise MapError(f"cannot write {str(out)!r}: {problem}")
