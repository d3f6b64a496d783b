"""Small CF-convention NetCDF forcing files and georeferenced maps, made by the tests themselves."""

from __future__ import annotations

from pathlib import Path

import numpy as np

from marlinth_tools.geo import Georeference

# A 0.6 x 1.0 degree box of 0.01-degree cells around 40.3 N: 60 rows, 100 columns.
BOX = dict(west=10.0, south=40.0, east=11.0, north=40.6)
CELL_DEG = 0.01
OPEN_SEA = Georeference(**BOX, cell_deg=CELL_DEG, x_size=60, y_size=100)

NAMES = {
    "currents": ("uo", "vo", "eastward_sea_water_velocity", "northward_sea_water_velocity"),
    "wind": ("u10", "v10", "eastward_wind", "northward_wind"),
}


def write_georeferenced_map(folder: Path, grid: np.ndarray, geo: Georeference = OPEN_SEA,
                            name: str = "sea.csv") -> Path:
    path = Path(folder) / name
    path.write_text("\n".join(",".join(str(int(v)) for v in row) for row in grid) + "\n")
    geo.save(path.with_name(path.stem + ".geo.json"))
    return path


def write_cf_vector(path: Path, east, north, *, kind: str = "currents", lon=None, lat=None,
                    hours=None, start: str = "2024-03-01T00:00:00", short_names_only: bool = False,
                    descending_lat: bool = False, fill_nan=None) -> Path:
    """A CF file with an eastward and a northward component on a regular lon/lat grid.

    `east` and `north` are functions of (hours, lat, lon) grids, or numbers. Without `hours` the file
    has no time axis. `fill_nan`: a boolean function of (lat, lon) marking missing values."""
    import xarray

    lon = np.arange(9.5, 11.51, 0.25) if lon is None else np.asarray(lon, dtype=np.float64)
    lat = np.arange(39.5, 41.01, 0.25) if lat is None else np.asarray(lat, dtype=np.float64)
    if descending_lat:
        lat = lat[::-1]
    east_name, north_name, east_standard, north_standard = NAMES[kind]
    timed = hours is not None
    t = np.asarray(hours if timed else [0.0], dtype=np.float64)
    tt, la, lo = np.meshgrid(t, lat, lon, indexing="ij")

    def values(component):
        data = component(tt, la, lo) if callable(component) else np.full(tt.shape, float(component))
        data = np.asarray(data, dtype=np.float32)
        if fill_nan is not None:
            data = np.where(fill_nan(la, lo), np.nan, data).astype(np.float32)
        return data if timed else data[0]

    dims = ("time", "lat", "lon") if timed else ("lat", "lon")
    attrs_east = {"units": "m s-1"} if short_names_only else {"units": "m s-1", "standard_name": east_standard}
    attrs_north = {"units": "m s-1"} if short_names_only else {"units": "m s-1", "standard_name": north_standard}
    coords = {
        "lat": ("lat", lat, {"standard_name": "latitude", "units": "degrees_north"}),
        "lon": ("lon", lon, {"standard_name": "longitude", "units": "degrees_east"}),
    }
    if timed:
        coords["time"] = ("time", np.datetime64(start) + (t * 3600).astype("timedelta64[s]"),
                          {"standard_name": "time"})
    dataset = xarray.Dataset({east_name: (dims, values(east), attrs_east),
                              north_name: (dims, values(north), attrs_north)},
                             coords=coords, attrs={"Conventions": "CF-1.8"})
    dataset.to_netcdf(path, engine="netcdf4")
    return Path(path)
