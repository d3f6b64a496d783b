"""Sample forcing files for any box: CF NetCDF sea currents and 10 m wind on a regular
longitude/latitude grid with a time axis, from closed-form fields, so that every example and guide
page runs without a model's files. They look like a coastal model's output to the readers (CF
standard names, units, a CF time axis) but forecast nothing.

The fields, with t the hours since the start and (x, y) the position across the box from -1 to 1
(west to east, south to north):

- currents: a mean drift of 0.08 m/s east and 0.03 m/s north; a semidiurnal tide (M2, 12.42 h)
  of 0.12 m/s east-west and 0.04 m/s north-south, its phase travelling east across the box; and an
  anticlockwise eddy in the middle of the box, 0.06 m/s at most;
- wind: 6 m/s, 2 m/s more or less over 36 hours, blowing toward the west-north-west and swinging
  40° either side of it once a day, 10 % stronger in the north of the box than in the south.

Needs the geo extra (xarray, netCDF4)."""

from __future__ import annotations

import math
from dataclasses import dataclass
from pathlib import Path

import numpy as np

from .. import portable_math
from .forcing_time import parse_moment

M2_HOURS = 12.4206
CURRENTS_NAME, WIND_NAME = "currents.nc", "wind.nc"
# A grid of about this many points along the box's longer side, when no spacing is given.
DEFAULT_POINTS = 40
# Grid points added beyond the box on every side, so that every map cell lies inside the grid.
MARGIN_POINTS = 2
MAX_GRID_POINTS = 4_000_000
MAX_RECORDS = 100_000


class SampleForcingError(ValueError):
    """A box or time axis that gives no sample files; the message is for the user."""


@dataclass(frozen=True)
class SampleGrid:
    box: tuple[float, float, float, float]  # west, south, east, north
    lon: np.ndarray
    lat: np.ndarray
    hours: np.ndarray                       # of every record, since the start
    start: np.datetime64


def sample_grid(west: float, south: float, east: float, north: float, *, start="2024-03-01T00:00",
                hours: float = 72.0, every_hours: float = 1.0, cell_deg: float | None = None) -> SampleGrid:
    if not all(math.isfinite(v) for v in (west, south, east, north)):
        raise SampleForcingError("the bounding box must be finite numbers")
    if not (-180 <= west < east <= 180 and -90 <= south < north <= 90):
        raise SampleForcingError(f"bounding box {west:g} {south:g} {east:g} {north:g} is empty, inverted or beyond "
                                 "the globe: give WEST SOUTH EAST NORTH with WEST < EAST and SOUTH < NORTH")
    if not (math.isfinite(hours) and hours > 0 and math.isfinite(every_hours) and every_hours > 0):
        raise SampleForcingError("the hours covered and the hours between records must be above 0")
    records = math.floor(hours / every_hours + 1e-9) + 1
    if records > MAX_RECORDS:
        raise SampleForcingError(f"{hours:g} hours every {every_hours:g} h are {records} records, more than "
                                 f"{MAX_RECORDS}: give longer --every-hours")
    step = cell_deg if cell_deg is not None else max(east - west, north - south) / DEFAULT_POINTS
    if not (math.isfinite(step) and step > 0):
        raise SampleForcingError(f"the grid spacing must be above 0 degrees, got {step:g}")
    columns = math.ceil((east - west) / step - 1e-9) + 1 + 2 * MARGIN_POINTS
    rows = math.ceil((north - south) / step - 1e-9) + 1 + 2 * MARGIN_POINTS
    if rows * columns > MAX_GRID_POINTS:
        raise SampleForcingError(f"a grid of {step:g} degrees would have {rows} x {columns} points, more than "
                                 f"{MAX_GRID_POINTS}: give a larger --cell-deg")
    lon = west - MARGIN_POINTS * step + step * np.arange(columns)
    lat = south - MARGIN_POINTS * step + step * np.arange(rows)
    try:
        moment = parse_moment(start)
    except ValueError:
        raise SampleForcingError(f"expected a start time such as 2024-03-01T06:00, got {start!r}") from None
    return SampleGrid(box=(west, south, east, north), lon=np.clip(lon, -180.0, 180.0), lat=np.clip(lat, -90.0, 90.0),
                      hours=every_hours * np.arange(records), start=moment)


def _across(grid: SampleGrid) -> tuple[np.ndarray, np.ndarray, np.ndarray]:
    """(t, y, x) grids: hours, and the position across the box from -1 to 1."""
    west, south, east, north = grid.box
    x = 2.0 * (grid.lon - west) / (east - west) - 1.0
    y = 2.0 * (grid.lat - south) / (north - south) - 1.0
    return np.meshgrid(grid.hours, y, x, indexing="ij")


def sample_currents(grid: SampleGrid) -> tuple[np.ndarray, np.ndarray]:
    """Eastward and northward current (time x lat x lon), m/s."""
    t, y, x = _across(grid)
    phase = 2.0 * np.pi * t / M2_HOURS - 0.5 * np.pi * x
    # An eddy whose speed, swirl * r * exp(-r² / 0.3), peaks at 0.06 m/s (at r = sqrt(0.15)).
    bump = portable_math.exp(-(x * x + y * y) / 0.3)
    swirl = 0.06 / (math.sqrt(0.15) * float(portable_math.exp(-0.5)))
    east = 0.08 + 0.12 * np.cos(phase) - swirl * y * bump
    north = 0.03 + 0.04 * np.sin(phase) + swirl * x * bump
    return east.astype(np.float32), north.astype(np.float32)


def sample_wind(grid: SampleGrid) -> tuple[np.ndarray, np.ndarray]:
    """Eastward and northward 10 m wind (time x lat x lon), m/s."""
    t, y, _ = _across(grid)
    bearing = np.radians(292.5 + 40.0 * np.sin(2.0 * np.pi * t / 24.0))  # the direction it blows toward
    speed = (6.0 + 2.0 * np.sin(2.0 * np.pi * t / 36.0)) * (1.0 + 0.05 * y)
    return (speed * np.sin(bearing)).astype(np.float32), (speed * np.cos(bearing)).astype(np.float32)


def _dataset(grid: SampleGrid, names, standard_names, components, title: str, extra_attrs: dict):
    import xarray

    times = grid.start + np.round(grid.hours * 3600).astype("timedelta64[s]")
    data = {name: (("time", "lat", "lon"), values, {"standard_name": standard, "units": "m s-1", **extra_attrs})
            for name, standard, values in zip(names, standard_names, components)}
    dataset = xarray.Dataset(
        data,
        coords={"time": ("time", times.astype("datetime64[ns]"), {"standard_name": "time", "axis": "T"}),
                "lat": ("lat", grid.lat, {"standard_name": "latitude", "units": "degrees_north", "axis": "Y"}),
                "lon": ("lon", grid.lon, {"standard_name": "longitude", "units": "degrees_east", "axis": "X"})},
        attrs={"Conventions": "CF-1.8", "title": title, "source": "marlinth sample-forcing: closed-form fields",
               "comment": "made up for examples and tests: no forecast, no observation"})
    dataset["time"].encoding.update({"units": f"hours since {np.datetime_as_string(grid.start, unit='s')}",
                                     "calendar": "proleptic_gregorian", "dtype": "float64"})
    for name in ("time", "lat", "lon"):
        dataset[name].encoding["_FillValue"] = None
    return dataset


def write_sample_forcing(grid: SampleGrid, folder: Path) -> tuple[Path, Path]:
    """Writes currents.nc and wind.nc into `folder` (which must exist); returns their paths."""
    folder = Path(folder)
    currents = _dataset(grid, ("uo", "vo"), ("eastward_sea_water_velocity", "northward_sea_water_velocity"),
                        sample_currents(grid), "sample sea currents (mean drift, M2 tide, an eddy)", {})
    wind = _dataset(grid, ("u10", "v10"), ("eastward_wind", "northward_wind"), sample_wind(grid),
                    "sample 10 m wind (turning daily, strengthening and easing)", {"height": "10 m"})
    paths = folder / CURRENTS_NAME, folder / WIND_NAME
    for dataset, path in zip((currents, wind), paths):
        dataset.to_netcdf(path, engine="netcdf4")
    return paths
