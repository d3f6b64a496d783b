"""What a global forcing file costs against the same file cut to the map, for every layout, and what
one record costs on the map once the reader is open.

    .venv/bin/python benchmarks/forcing_window.py [--resolution 12] [--size 1000] [--records 4]
        [--layouts regular curvilinear projected mesh]

A map of SIZE x SIZE cells of 0.01 degrees (10 x 10 degrees at the default size, across the 0
meridian at 40..50 N), all water. For each layout a file at 1/RESOLUTION degree (1/12: 4320 x 2161
points a record) is written twice to a temporary folder: over the globe (for the projected layout a
polar stereographic plane over the northern hemisphere), and cut to the map's box plus a margin of
a few points. Writing is not timed. Timed: opening the reader (finding the map's window from the
coordinates, the interpolation weights) and reading every record onto the map, best of --repeat
runs. Goals: the global file costs at most 2x the cut one, for every layout; a record of the
global file on the map (its two components, interpolated) at most 9 ms (a third of the 27 ms the
readers took before their weights were worked out once).

Layouts: regular longitude/latitude axes; curvilinear (the same points written as 2-D nav_lon/
nav_lat); projected (x/y in metres on a polar stereographic plane, grid-relative components); mesh
(a UGRID mesh of the lattice's points, two triangles per cell, values on its nodes)."""

from __future__ import annotations

import argparse
import sys
import tempfile
import time
from pathlib import Path

import numpy as np

from marlinth_tools.geo import Georeference
from marlinth_tools.geo.forcing import NetcdfForcing

CELL_DEG = 0.01
WEST, SOUTH = -5.0, 40.0
STEREO = {"grid_mapping_name": "polar_stereographic", "straight_vertical_longitude_from_pole": 0.0,
          "latitude_of_projection_origin": 90.0, "standard_parallel": 70.0, "false_easting": 0.0,
          "false_northing": 0.0, "semi_major_axis": 6378137.0, "inverse_flattening": 298.257223563}
RECORD_GOAL_MS = 9.0


def field(t, a, b):
    return (0.2 * np.sin(t / 3 + np.radians(a) * 7) * np.cos(np.radians(b) * 5)).astype(np.float32)


def _time(records):
    return np.datetime64("2024-03-01") + (np.arange(records) * 3600).astype("timedelta64[s]")


def write_regular(path, lon, lat, records, curvilinear=False):
    import xarray

    t = np.arange(records, dtype=np.float64)[:, None, None]
    east, north = field(t, lon[None, None, :], lat[None, :, None]), field(t + 1, lat[None, :, None], lon[None, None, :])
    attrs = ({"units": "m s-1", "standard_name": "eastward_sea_water_velocity"},
             {"units": "m s-1", "standard_name": "northward_sea_water_velocity"})
    if curvilinear:
        lon2, lat2 = np.meshgrid(lon, lat)
        coords = {"nav_lon": (("y", "x"), lon2, {"units": "degrees_east"}),
                  "nav_lat": (("y", "x"), lat2, {"units": "degrees_north"}), "time": _time(records)}
        dims = ("time", "y", "x")
    else:
        coords = {"lon": ("lon", lon, {"units": "degrees_east"}), "lat": ("lat", lat, {"units": "degrees_north"}),
                  "time": _time(records)}
        dims = ("time", "lat", "lon")
    xarray.Dataset({"uo": (dims, east, attrs[0]), "vo": (dims, north, attrs[1])}, coords=coords).to_netcdf(path)


def write_projected(path, x, y, records):
    import xarray

    t = np.arange(records, dtype=np.float64)[:, None, None]
    scale = 1e-5
    first, second = field(t, x[None, None, :] * scale, y[None, :, None] * scale), field(
        t + 1, y[None, :, None] * scale, x[None, None, :] * scale)
    attrs = {"units": "m s-1", "grid_mapping": "crs"}
    xarray.Dataset(
        {"crs": ((), 0, STEREO),
         "ux": (("time", "y", "x"), first, {**attrs, "standard_name": "x_sea_water_velocity"}),
         "vy": (("time", "y", "x"), second, {**attrs, "standard_name": "y_sea_water_velocity"})},
        coords={"x": ("x", x, {"standard_name": "projection_x_coordinate", "units": "m"}),
                "y": ("y", y, {"standard_name": "projection_y_coordinate", "units": "m"}), "time": _time(records)},
    ).to_netcdf(path)


def write_mesh(path, lon, lat, records):
    import xarray

    lon2, lat2 = (a.ravel() for a in np.meshgrid(lon, lat))
    rows, cols = lat.size, lon.size
    index = np.arange(rows * cols, dtype=np.int32).reshape(rows, cols)
    a, b, c, d = index[:-1, :-1].ravel(), index[:-1, 1:].ravel(), index[1:, 1:].ravel(), index[1:, :-1].ravel()
    faces = np.concatenate([np.column_stack([a, b, c]), np.column_stack([a, c, d])])
    t = np.arange(records, dtype=np.float64)[:, None]
    attrs = {"units": "m s-1", "mesh": "mesh", "location": "node"}
    xarray.Dataset(
        {"mesh": ((), 0, {"cf_role": "mesh_topology", "topology_dimension": 2, "node_coordinates": "node_x node_y",
                          "face_node_connectivity": "faces", "face_dimension": "face"}),
         "faces": (("face", "three"), faces, {"cf_role": "face_node_connectivity", "start_index": 0}),
         "ua": (("time", "node"), field(t, lon2[None], lat2[None]), {**attrs, "standard_name": "eastward_sea_water_velocity"}),
         "va": (("time", "node"), field(t + 1, lat2[None], lon2[None]),
                {**attrs, "standard_name": "northward_sea_water_velocity"})},
        coords={"node_x": ("node", lon2, {"standard_name": "longitude"}),
                "node_y": ("node", lat2, {"standard_name": "latitude"}), "time": _time(records)},
    ).to_netcdf(path)


def write_files(layout: str, folder: Path, geo: Georeference, resolution: int, records: int) -> tuple[Path, Path]:
    step = 1.0 / resolution
    margin = 4 * step
    glob, cut = folder / f"{layout}_global.nc", folder / f"{layout}_cut.nc"
    if layout == "projected":
        from pyproj import CRS, Transformer

        spacing = 111320.0 * step
        axis = np.arange(-10_000_000.0, 10_000_000.0 + 1, spacing)
        to_plane = Transformer.from_crs("EPSG:4326", CRS.from_cf(STEREO), always_xy=True)
        corners = to_plane.transform(*np.meshgrid([geo.west, (geo.west + geo.east) / 2, geo.east],
                                                  [geo.south, geo.mid_latitude, geo.north]))
        keep_x = (axis >= corners[0].min() - 4 * spacing) & (axis <= corners[0].max() + 4 * spacing)
        keep_y = (axis >= corners[1].min() - 4 * spacing) & (axis <= corners[1].max() + 4 * spacing)
        write_projected(glob, axis, axis, records)
        write_projected(cut, axis[keep_x], axis[keep_y], records)
        return glob, cut
    lon = np.arange(-180.0, 180.0, step)
    lat = np.arange(-90.0, 90.0 + step / 2, step)
    keep_lon = (lon >= geo.west - margin) & (lon <= geo.east + margin)
    keep_lat = (lat >= geo.south - margin) & (lat <= geo.north + margin)
    writer = write_mesh if layout == "mesh" else write_regular
    options = {"curvilinear": True} if layout == "curvilinear" else {}
    writer(glob, lon, lat, records, **options)
    writer(cut, lon[keep_lon], lat[keep_lat], records, **options)
    return glob, cut


def timed(path: Path, geo: Georeference, water: np.ndarray) -> tuple[float, float]:
    """(seconds to open and read every record, seconds per record after opening)."""
    began = time.perf_counter()
    forcing = NetcdfForcing(path, "currents", geo, water)
    opened = time.perf_counter()
    for k in range(forcing.record_count):
        forcing.record(k)
    done = time.perf_counter()
    forcing.close()
    return done - began, (done - opened) / forcing.record_count


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--resolution", type=int, default=12, help="grid points per degree of the files")
    parser.add_argument("--size", type=int, default=1000, help="cells along each side of the map")
    parser.add_argument("--records", type=int, default=4)
    parser.add_argument("--repeat", type=int, default=2, help="runs per file; the fastest counts")
    parser.add_argument("--layouts", nargs="+", default=["regular", "curvilinear", "projected", "mesh"],
                        choices=["regular", "curvilinear", "projected", "mesh"])
    args = parser.parse_args()
    geo = Georeference(west=WEST, south=SOUTH, east=WEST + args.size * CELL_DEG, north=SOUTH + args.size * CELL_DEG,
                       cell_deg=CELL_DEG, x_size=args.size, y_size=args.size)
    water = np.ones((args.size, args.size), dtype=np.int32)
    print(f"map {args.size} x {args.size} cells of {CELL_DEG} degrees; files at 1/{args.resolution} degree, "
          f"{args.records} records; fastest of {args.repeat}")
    print(f"{'layout':12} {'global s':>9} {'cut s':>7} {'ratio':>6} {'record ms':>10}   goals: ratio <= 2, record <= "
          f"{RECORD_GOAL_MS:g} ms")
    met = True
    with tempfile.TemporaryDirectory() as folder:
        for layout in args.layouts:
            glob, cut = write_files(layout, Path(folder), geo, args.resolution, args.records)
            global_runs = [timed(glob, geo, water) for _ in range(args.repeat)]
            cut_runs = [timed(cut, geo, water) for _ in range(args.repeat)]
            whole, whole_cut = min(r[0] for r in global_runs), min(r[0] for r in cut_runs)
            record = 1e3 * min(r[1] for r in global_runs)
            ratio = whole / whole_cut
            ok = ratio <= 2.0 and record <= RECORD_GOAL_MS
            met &= ok
            print(f"{layout:12} {whole:9.2f} {whole_cut:7.2f} {ratio:6.2f} {record:10.1f}   "
                  f"{'met' if ok else 'NOT MET'}", flush=True)
            glob.unlink()
            cut.unlink()
    return 0 if met else 1


if __name__ == "__main__":
    sys.exit(main())
