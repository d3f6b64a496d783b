"""Currents and wind in m/s on the map's cells: constant, or read from CF-convention NetCDF files.

A file holds an eastward and a northward component on a regular longitude/latitude grid, with or
without a time axis. The components are found by `standard_name`, else by the usual short names.
Each record is interpolated (bilinearly, with xarray) onto the centres of the map's cells when it
is first needed; land cells and missing values give 0. Between records the field is linear in time.
A depth or height axis, if any, is read at its first level (the surface for ocean models)."""

from __future__ import annotations

import warnings
from dataclasses import dataclass
from pathlib import Path

import numpy as np

from .georeference import Georeference

# (eastward, northward) standard names, then short names, most specific first.
STANDARD_NAMES = {
    "currents": (("eastward_sea_water_velocity", "northward_sea_water_velocity"),
                 ("surface_eastward_sea_water_velocity", "surface_northward_sea_water_velocity"),
                 ("baroclinic_eastward_sea_water_velocity", "baroclinic_northward_sea_water_velocity")),
    "wind": (("eastward_wind", "northward_wind"),),
}
SHORT_NAMES = {
    "currents": (("uo", "vo"), ("u", "v")),
    "wind": (("u10", "v10"), ("u", "v")),
}
LONGITUDE_NAMES = ("lon", "longitude", "nav_lon")
LATITUDE_NAMES = ("lat", "latitude", "nav_lat")
# A map cell centre may lie this far (in degrees) outside the file's grid and still count as covered:
# grids written as multiples of a decimal step rarely hit the map's edges to the last bit.
COVER_TOLERANCE_DEG = 1e-6
# Records are interpolated onto the cells this many at a time (fewer on a map so large that a
# block would pass BLOCK_BYTES).
MAX_RECORDS_PER_BLOCK = 48
BLOCK_BYTES = 256 * 2**20


def format_time(moment: np.datetime64) -> str:
    return str(np.datetime_as_string(moment, unit="s"))


class ForcingError(ValueError):
    """A forcing file or value that cannot drive the run; the message is for the user."""


class ConstantForcing:
    """The same eastward/northward velocity in every water cell at every time."""

    time_dependent = False

    def __init__(self, east_ms: float, north_ms: float, water: np.ndarray):
        self.east = np.where(water, float(east_ms), 0.0)
        self.north = np.where(water, float(north_ms), 0.0)

    def at(self, seconds: float) -> tuple[np.ndarray, np.ndarray]:
        return self.east, self.north

    def record(self, index: None) -> tuple[np.ndarray, np.ndarray]:
        return self.east, self.north

    def check_covers(self, first_seconds: float, last_seconds: float) -> None:
        pass


@dataclass(frozen=True)
class _Components:
    east: "xarray.DataArray"
    north: "xarray.DataArray"
    lon: str
    lat: str
    time: str | None


class NetcdfForcing:
    """A vector field read from a CF NetCDF file and interpolated onto the map's cells."""

    def __init__(self, path: Path, kind: str, geo: Georeference, water: np.ndarray):
        import xarray

        self.path = Path(path)
        self.kind = kind
        self._water = np.asarray(water) == 1
        label = f"{kind} file {self.path.name!r}"
        self.label = label
        try:
            dataset = xarray.open_dataset(self.path, decode_times=True)
        except FileNotFoundError:
            raise ForcingError(f"{label} does not exist") from None
        except OSError as error:
            raise ForcingError(f"cannot read {label} as NetCDF: {error.strerror or error}") from None
        except ValueError:  # xarray's several lines of advice on engines: the file is simply not NetCDF
            raise ForcingError(f"cannot read {label}: it is not a NetCDF file") from None
        self._dataset = dataset
        try:
            self._read(dataset, kind, label, geo)
        except BaseException:
            dataset.close()
            raise

    def _read(self, dataset, kind: str, label: str, geo: Georeference) -> None:
        parts = _find_components(dataset, kind, label)
        self._east, self._north = parts.east, parts.north
        lon = np.asarray(dataset[parts.lon].values, dtype=np.float64)
        lat = np.asarray(dataset[parts.lat].values, dtype=np.float64)
        self._lon_name, self._lat_name = parts.lon, parts.lat
        self._target_lat = geo.cell_lat()
        # A file on 0..360 longitudes is sampled at the map's longitudes taken modulo 360.
        cell_lon = geo.cell_lon()
        self._target_lon = np.mod(cell_lon, 360.0) if lon.max() > 180.0 else cell_lon
        _check_grid_covers(label, lon, lat, self._target_lon, self._target_lat)
        # Centres a hair outside the grid (within the tolerance) are read at its edge.
        self._target_lon = np.clip(self._target_lon, lon.min(), lon.max())
        self._target_lat = np.clip(self._target_lat, lat.min(), lat.max())
        # Only the grid points around the map are read: a global file stays on disk.
        window = {self._lon_name: _window(np.sort(lon), self._target_lon),
                  self._lat_name: _window(np.sort(lat), self._target_lat)}
        self._east, self._north = self._east.isel(window), self._north.isel(window)

        self._times = None
        self.time_dependent = False
        if parts.time is not None and dataset.sizes[parts.time] > 1:
            times = _as_datetime64(dataset, parts.time, label)
            if not np.issubdtype(times.dtype, np.datetime64):
                raise ForcingError(f"{label}: the time axis {parts.time!r} has no CF time units "
                                   "(such as 'hours since 2024-01-01')")
            if np.any(np.diff(times) <= np.timedelta64(0, "ns")):
                raise ForcingError(f"{label}: the time axis {parts.time!r} is not strictly increasing")
            self.time_dependent = True
            self._time_name = parts.time
            self._record_times = times
            self.first_time = times[0]
        else:
            self._time_name = parts.time
            self.first_time = None
        self.start = None
        self._cache: dict[int, tuple[np.ndarray, np.ndarray]] = {}
        if self.time_dependent:
            self.anchor(self.first_time)

    def close(self) -> None:
        self._dataset.close()

    def anchor(self, start: np.datetime64) -> None:
        """Sets the model time of the run's start, from which `at` counts seconds."""
        self.start = start
        if self.time_dependent:
            self._times = (self._record_times - start) / np.timedelta64(1, "s")

    # Time -------------------------------------------------------------------------------------
    def check_covers(self, first_seconds: float, last_seconds: float) -> None:
        if not self.time_dependent:
            return
        if first_seconds < self._times[0] or last_seconds > self._times[-1]:
            def when(seconds):
                return format_time(self.start + np.timedelta64(int(round(seconds)), "s"))
            raise ForcingError(
                f"{self.label}: its records ({format_time(self._record_times[0])} .. "
                f"{format_time(self._record_times[-1])}) do not cover the run ({when(first_seconds)} .. "
                f"{when(last_seconds)})")

    def bracket(self, seconds: float) -> tuple[int, int, float]:
        """The records before and after `seconds` and the weight of the one after (0 on a record)."""
        times = self._times
        if not times[0] <= seconds <= times[-1]:
            raise ForcingError(f"{self.label} has no record around {seconds:g} s after the start")
        after = int(np.searchsorted(times, seconds, side="right"))
        if after >= len(times):
            return len(times) - 1, len(times) - 1, 0.0
        before = after - 1
        return before, after, float((seconds - times[before]) / (times[after] - times[before]))

    def at(self, seconds: float) -> tuple[np.ndarray, np.ndarray]:
        """(east, north) in m/s on the map's cells (x_size x y_size) at `seconds` after the start."""
        if not self.time_dependent:
            return self.record(None)
        before, after, weight = self.bracket(seconds)
        if weight == 0.0:
            return self.record(before)
        east0, north0 = self.record(before)
        east1, north1 = self.record(after)
        return (east0 + weight * (east1 - east0), north0 + weight * (north1 - north0))

    # Space ------------------------------------------------------------------------------------
    def record(self, index: int | None) -> tuple[np.ndarray, np.ndarray]:
        """(east, north) of one record on the map's cells; `index` None for a file without time axis.

        Records are interpolated a block at a time, in one xarray call per component, and a run walks
        forward: loading a block drops the records before the one asked for."""
        key = -1 if index is None else index
        if key not in self._cache:
            if index is None:
                block = [None]
            else:
                cells = self._target_lat.size * self._target_lon.size
                count = max(2, min(MAX_RECORDS_PER_BLOCK, BLOCK_BYTES // max(1, 16 * cells)))
                block = list(range(index, min(index + count, len(self._times))))
                self._cache = {k: v for k, v in self._cache.items() if k >= index}
            for k, east, north in zip(block, self._on_cells(self._east, block), self._on_cells(self._north, block)):
                self._cache[-1 if k is None else k] = (east, north)
        return self._cache[key]

    def _on_cells(self, component, block: list) -> list[np.ndarray]:
        import xarray

        field = component
        timed = self._time_name is not None and self._time_name in field.dims
        if timed:
            field = field.isel({self._time_name: [0 if k is None else k for k in block]})
        # Missing values (the file's land) count as still water, so cells beside them slow down.
        field = field.astype(np.float64).fillna(0.0)
        on_cells = field.interp({self._lat_name: xarray.DataArray(self._target_lat, dims="row"),
                                 self._lon_name: xarray.DataArray(self._target_lon, dims="column")},
                                method="linear")
        if timed:
            values = on_cells.transpose(self._time_name, "row", "column").values
        else:
            values = on_cells.transpose("row", "column").values[None]
        values = np.where(np.isfinite(values) & self._water, values, 0.0)
        return [np.ascontiguousarray(v, dtype=np.float64) for v in values]


def _find_components(dataset, kind: str, label: str) -> _Components:
    by_standard_name = {str(dataset[name].attrs.get("standard_name", "")): name for name in dataset.data_vars}
    pair = None
    for east, north in STANDARD_NAMES[kind]:
        if east in by_standard_name and north in by_standard_name:
            pair = (by_standard_name[east], by_standard_name[north])
            break
    if pair is None:
        for east, north in SHORT_NAMES[kind]:
            if east in dataset.data_vars and north in dataset.data_vars:
                pair = (east, north)
                break
    if pair is None:
        wanted = " or ".join(f"{e}/{n}" for e, n in STANDARD_NAMES[kind])
        short = ", ".join(f"{e}/{n}" for e, n in SHORT_NAMES[kind])
        raise ForcingError(f"{label} has no recognisable {kind}: expected variables with standard_name "
                           f"{wanted}, or named {short}")
    east, north = dataset[pair[0]], dataset[pair[1]]
    if east.dims != north.dims:
        raise ForcingError(f"{label}: {pair[0]!r} and {pair[1]!r} are not on the same grid")
    lon = _find_axis(dataset, east, "longitude", "degrees_east", LONGITUDE_NAMES)
    lat = _find_axis(dataset, east, "latitude", "degrees_north", LATITUDE_NAMES)
    if lon is None or lat is None:
        raise ForcingError(f"{label}: {pair[0]!r} is not on a longitude/latitude grid (dimensions "
                           f"{', '.join(east.dims)}); expected 1-D coordinates with standard_name "
                           "longitude and latitude")
    time = _find_axis(dataset, east, "time", None, ("time", "t"))
    others = [d for d in east.dims if d not in (lon, lat, time)]
    if others:  # depth or height: the first level
        east = east.isel({d: 0 for d in others})
        north = north.isel({d: 0 for d in others})
    # Interpolation wants ascending axes; files often store latitude north to south.
    east, north = east.sortby([lon, lat]), north.sortby([lon, lat])
    for name in (lon, lat):
        values = np.asarray(dataset[name].values, dtype=np.float64)
        if values.ndim != 1 or values.size < 2 or not np.all(np.isfinite(values)) or \
                not (np.all(np.diff(values) > 0) or np.all(np.diff(values) < 0)):
            raise ForcingError(f"{label}: coordinate {name!r} must be a 1-D, strictly monotonic axis of at "
                               "least two points")
    return _Components(east=east, north=north, lon=lon, lat=lat, time=time)


def _find_axis(dataset, variable, standard_name: str, units: str | None, names: tuple[str, ...]) -> str | None:
    """The dimension of `variable` that is the wanted axis, found by standard_name, units, then name."""
    def attrs_of(dim):
        return dataset[dim].attrs if dim in dataset.coords or dim in dataset.variables else {}

    for dim in variable.dims:
        attrs = attrs_of(dim)
        if attrs.get("standard_name") == standard_name or (units and attrs.get("units") == units):
            return dim
        if standard_name == "time" and attrs.get("axis") == "T":
            return dim
    for dim in variable.dims:
        if dim.lower() in names:
            return dim
    return None


def _check_grid_covers(label: str, lon: np.ndarray, lat: np.ndarray, target_lon: np.ndarray,
                       target_lat: np.ndarray) -> None:
    lon_lo, lon_hi = lon.min() - COVER_TOLERANCE_DEG, lon.max() + COVER_TOLERANCE_DEG
    lat_lo, lat_hi = lat.min() - COVER_TOLERANCE_DEG, lat.max() + COVER_TOLERANCE_DEG
    if (target_lon.min() < lon_lo or target_lon.max() > lon_hi or target_lat.min() < lat_lo
            or target_lat.max() > lat_hi):
        raise ForcingError(
            f"{label}: its grid (longitude {lon.min():g} .. {lon.max():g}, latitude {lat.min():g} .. "
            f"{lat.max():g}) does not cover the map's cells (longitude {target_lon.min():g} .. "
            f"{target_lon.max():g}, latitude {target_lat.min():g} .. {target_lat.max():g})")


def _window(axis: np.ndarray, targets: np.ndarray) -> slice:
    """The slice of an ascending axis holding the grid points on both sides of every target."""
    first = max(0, int(np.searchsorted(axis, targets.min(), side="right")) - 1)
    last = min(axis.size - 1, int(np.searchsorted(axis, targets.max(), side="left")))
    if last == first:  # interpolation needs two points along each axis
        first, last = (first - 1, last) if last == axis.size - 1 else (first, last + 1)
    return slice(first, last + 1)


def _as_datetime64(dataset, name: str, label: str) -> np.ndarray:
    """The time axis as datetime64. Model calendars (noleap, 360_day, ...) come decoded as cftime
    dates; they are taken as the same dates of the standard calendar when that keeps every interval
    between records (a run that crosses no date one calendar has and the other lacks)."""
    times = dataset[name].values
    if not (times.dtype == object and times.size and hasattr(times[0], "calendar")):
        return times
    calendar = times[0].calendar
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", RuntimeWarning)  # the very conversion checked below
            converted = np.asarray(dataset.indexes[name].to_datetimeindex(time_unit="ns").values)
    except (ValueError, TypeError) as error:
        raise ForcingError(f"{label}: the dates of its {calendar} calendar are not dates of the standard "
                           f"calendar: {error}") from None
    model_seconds = np.array([(b - a).total_seconds() for a, b in zip(times[:-1], times[1:])])
    standard_seconds = np.diff(converted) / np.timedelta64(1, "s")
    if not np.allclose(model_seconds, standard_seconds, rtol=0, atol=1e-3):
        raise ForcingError(f"{label}: its records cross a date that its {calendar} calendar and the standard "
                           "calendar count differently (such as 29 February)")
    return converted
