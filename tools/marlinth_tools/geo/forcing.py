"""Currents, wind and Stokes drift in m/s on the map's cells: constant, or read from forcing sources.

A source (a CF NetCDF file, a zarr store, an OPeNDAP URL or an xarray Dataset: `forcing_sources`)
holds two components of the vector, eastward/northward or along its grid's axes, on any grid
`forcing_grids` reads (regular or curvilinear lon/lat, projected, staggered, unstructured, WRF's),
with or without a time axis. Units, the frame of the components, the time axis and the surface
level are read from the source's metadata. Records are interpolated onto the map's cells when the
run reaches them, a few at a time, and dropped once it has passed them, whichever way the run goes
in time: memory does not grow with the run's length. A water cell on the model's land or missing
values takes the value of the nearest model water. Between records the field is linear in time."""

from __future__ import annotations

import os
from pathlib import Path, PurePosixPath

import numpy as np

from .forcing_grids import AxesReader, MapCells, PointsReader, reader_for
from .forcing_metadata import EAST_NORTH, FRAME_OPTION, GRID, MetadataError, find_components, units_factor
from .forcing_rotation import Rotation, grid_rotation
from .forcing_sources import REMOTE_TIMEOUT_S, SourceError, describe_source, open_source
from .forcing_time import TimeOffsetError, format_moment, record_times
from .georeference import Georeference
from .regridding import CoverageError
from .wrf import adapt_wrf, is_wrf

# Records are read and interpolated a few at a time (one read costs about as much as one record on
# a small map), at most BLOCK_BYTES of them on the map's cells, and dropped once the run has passed
# them: whatever the run's length, a source holds at most one block and the record next to it.
MAX_RECORDS_PER_BLOCK = 8
BLOCK_BYTES = 64 * 2**20
# Above this share of water cells filled from the nearest model water the summary warns.
FILLED_WARNING_SHARE = 0.05


def format_time(moment) -> str:
    return format_moment(moment)


class ForcingError(ValueError):
    """A forcing source or value that cannot drive the run; the message is for the user."""


class ConstantForcing:
    """The same eastward/northward velocity in every water cell at every time."""

    time_dependent = False

    def __init__(self, east_ms: float, north_ms: float, water: np.ndarray):
        self.notes: list[str] = []
        self.east = np.where(water, float(east_ms), 0.0)
        self.north = np.where(water, float(north_ms), 0.0)

    def at(self, seconds: float) -> tuple[np.ndarray, np.ndarray]:
        return self.east, self.north

    def record(self, index: None) -> tuple[np.ndarray, np.ndarray]:
        return self.east, self.north

    def check_covers(self, first_seconds: float, last_seconds: float) -> None:
        pass


class RecordTimes:
    """The time axis of a source, anchored at the run's start: seconds since it, brackets of records."""

    def __init__(self, times: np.ndarray, label: str):
        self.label = label
        self.record_times = times
        self.dateless = np.issubdtype(times.dtype, np.timedelta64)
        self.first_time = times[0]
        self.start = None
        self.seconds = None

    def anchor(self, start) -> None:
        if start is None:
            raise ForcingError(f"{self.label}: the run needs a start to read its records")
        if self.dateless and not isinstance(start, np.timedelta64):
            raise ForcingError(f"{self.label}: its time axis has no date, so the run cannot start at "
                               f"{format_moment(start)}; give the start as an offset from its first record, "
                               "such as +6h")
        if not self.dateless and isinstance(start, np.timedelta64):
            raise ForcingError(f"{self.label}: its records have dates; give the start as a date (or an offset "
                               "such as +6h, counted from its first record)")
        self.start = start
        self.seconds = (self.record_times - start) / np.timedelta64(1, "s")

    def check_covers(self, first_seconds: float, last_seconds: float) -> None:
        times = self.seconds
        if first_seconds < times[0] or last_seconds > times[-1]:
            def when(seconds):
                return format_moment(self.start + np.timedelta64(int(round(seconds)), "s"))
            raise ForcingError(
                f"{self.label}: its records ({format_moment(self.record_times[0])} .. "
                f"{format_moment(self.record_times[-1])}) do not cover the run ({when(first_seconds)} .. "
                f"{when(last_seconds)}); use a file with records over the whole run, or change --start or --steps")

    def bracket(self, seconds: float) -> tuple[int, int, float]:
        times = self.seconds
        if not times[0] <= seconds <= times[-1]:
            raise ForcingError(f"{self.label} has no record around {seconds:g} s after the start")
        after = int(np.searchsorted(times, seconds, side="right"))
        if after >= len(times):
            return len(times) - 1, len(times) - 1, 0.0
        before = after - 1
        return before, after, float((seconds - times[before]) / (times[after] - times[before]))


class RecordCache:
    """Records read a block at a time, in the direction the run goes: a record not held is read with
    the next few (or, going back in time, the few before it), and only the record beside the new block
    is kept of the old one."""

    def __init__(self, read_block, count: int, records: int):
        self.read_block, self.count, self.records = read_block, count, records
        self.held: dict = {}

    def get(self, index):
        key = -1 if index is None else index
        if key not in self.held:
            if index is None:
                block, keep = [None], None
            elif self.held and index < min(k for k in self.held if k >= 0):
                block = list(range(max(0, index - self.count + 1), index + 1))
                keep = index + 1
            else:
                block = list(range(index, min(index + self.count, self.records)))
                keep = index - 1
            self.held = {k: v for k, v in self.held.items() if k == keep}
            for k, value in zip(block, self.read_block(block)):
                self.held[-1 if k is None else k] = value
        return self.held[key]


def _printable_path(source, name: str):
    if isinstance(source, (str, os.PathLike)) and not str(source).split("?")[0][:16].count("://"):
        return Path(source)
    return PurePosixPath(name)


class NetcdfForcing:
    """A vector field read from a forcing source and interpolated onto the map's cells.

    `source`: a NetCDF path, a zarr store (path or URL), an OPeNDAP URL or an xarray Dataset;
    `kind`: "currents", "wind" or "waves" (Stokes drift); `names`: the variables of the two components
    when the source's names are not recognised; `units`: their unit when the source gives none (or a
    wrong one); `frame`: "east-north" or "grid" when the source does not say which its components are
    in; `timeout`: seconds a server may take to answer."""

    def __init__(self, source, kind: str, geo: Georeference, water: np.ndarray,
                 names: tuple[str, str] | None = None, units: str | None = None, *, frame: str | None = None,
                 timeout: float = REMOTE_TIMEOUT_S):
        self.kind = kind
        self._water = np.asarray(water) == 1
        what, name = describe_source(source)
        self.name = name
        self.path = _printable_path(source, name)
        self.label = f"{kind} {what} {name!r}"
        self.notes: list[str] = []
        try:
            opened = open_source(source, self.label, timeout=timeout)
        except SourceError as error:
            raise ForcingError(str(error)) from None
        self._source = opened
        self.notes += opened.notes
        try:
            dataset = opened.dataset
            if is_wrf(dataset):
                dataset, wrf_notes = adapt_wrf(dataset, self.label)
                self.notes += wrf_notes
            self._read(dataset, kind, self.label, geo, names, units, frame)
        except (MetadataError, CoverageError, TimeOffsetError) as error:
            opened.close()
            raise ForcingError(str(error)) from None
        except BaseException:
            opened.close()
            raise

    def _read(self, dataset, kind, label, geo, names, units, frame) -> None:
        parts = find_components(dataset, kind, label, names, frame)
        self._factor = units_factor(dataset, parts, kind, label, units)
        self._cells = MapCells(geo, self._water)
        first = reader_for(dataset, dataset[parts.first], kind, label, self._cells)
        second = reader_for(dataset, dataset[parts.second], kind, label, self._cells)
        self._readers = (first, second)
        self.notes += [reader.note for reader in self._readers if reader.note]
        if parts.frame is None and first.grid in ("curvilinear", "projected"):
            raise MetadataError(f"{label}: {parts.first!r}/{parts.second!r} on its {first.grid} grid may be "
                                f"east/north or along the grid's axes; say which with {FRAME_OPTION[kind]} "
                                "east-north or grid")
        self.frame = parts.frame or EAST_NORTH
        self._rotation = grid_rotation(dataset, parts, kind, label, first, self._cells, self.notes)
        self.filled_cells = 0
        self.water_cells = self._cells.count

        time = first.time
        self._times = None
        self.time_dependent = False
        self.dateless = False
        self.first_time = None
        if time is not None and dataset.sizes[time] > 1:
            if second.time != time:
                raise MetadataError(f"{label}: {parts.first!r} runs along time axis {time!r}, {parts.second!r} "
                                    f"along {second.time!r}; give both components on one time axis")
            self._times = RecordTimes(record_times(dataset, time, label), label)
            self.time_dependent = True
            self.dateless = self._times.dateless
            self.first_time = self._times.first_time
            if self.dateless:
                units = dataset[time].attrs.get("units", dataset[time].encoding.get("units", ""))
                self.notes.append(f"its time axis {time!r} has no date ({str(units)!r}): times are counted from "
                                  "the model's start, and the run starts at the first record unless an offset "
                                  "such as +6h is given")
        self.start = None
        cells = max(1, self._water.size)
        count = max(1, min(MAX_RECORDS_PER_BLOCK, BLOCK_BYTES // (16 * cells)))
        records = dataset.sizes[time] if time is not None else 1
        self._cache = RecordCache(self._on_map, count, records)
        self._extras: dict = {}
        self._dataset = dataset
        if kind == "waves":
            from .wave_fields import find_wave_scalars

            self._scalars = find_wave_scalars(dataset, label, time, self._cells, self.notes)
        elif kind == "currents":
            from .water_fields import find_water_scalars

            self._scalars = find_water_scalars(dataset, label, time, self._cells, self.notes)
        if self.time_dependent:
            self.anchor(self.first_time)

    def close(self) -> None:
        self._source.close()

    def anchor(self, start) -> None:
        """Sets the model time of the run's start, from which `at` counts seconds: a datetime64, or for
        a source whose time axis has no date a timedelta64 since the model's start."""
        self.start = start
        if self.time_dependent:
            self._times.anchor(start)

    @property
    def last_time(self):
        """The time of the last record (None without a time axis)."""
        return self._times.record_times[-1] if self.time_dependent else None

    def date_records(self, origin: np.datetime64) -> None:
        """Gives a time axis without a date the dates it has when the model's start is at `origin`:
        a run on such a file is then placed in time like one on dated files (at a nominal date)."""
        if not (self.time_dependent and self.dateless):
            raise ForcingError(f"{self.label}: only a time axis without a date takes a date")
        self._times = RecordTimes(np.datetime64(origin, "ns") + self._times.record_times, self.label)
        self.first_time = self._times.first_time
        self.dateless = False
        self.start = None

    @property
    def record_count(self) -> int:
        return len(self._times.record_times) if self.time_dependent else 1

    @property
    def filled_share(self) -> float:
        """The largest share of the map's water cells that a record filled from the nearest model water."""
        return self.filled_cells / max(1, self.water_cells)

    # Time -------------------------------------------------------------------------------------
    def check_covers(self, first_seconds: float, last_seconds: float) -> None:
        if self.time_dependent:
            self._times.check_covers(first_seconds, last_seconds)

    def bracket(self, seconds: float) -> tuple[int, int, float]:
        """The records before and after `seconds` and the weight of the one after (0 on a record)."""
        return self._times.bracket(seconds)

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
        """(east, north) of one record on the map's cells; `index` None for a source without time axis.

        A run asks for the records before and after its time: a record not yet held is read with the
        next few in the direction the run goes, and the ones it has passed are dropped."""
        return self._cache.get(index)

    def _on_map(self, block: list) -> list[tuple[np.ndarray, np.ndarray]]:
        first_records, second_records = (reader.read_block(block) for reader in self._readers)
        results = []
        for index, (first, filled_first), (second, filled_second) in zip(block, first_records, second_records):
            self.filled_cells = max(self.filled_cells, filled_first, filled_second)
            rotation = self._rotation(index) if callable(self._rotation) else self._rotation
            if rotation is not None:
                first, second = rotation.apply(first, second)
            if self._factor != 1.0:
                first *= self._factor
                second *= self._factor
            results.append((first, second))
        return results

    # Waves ------------------------------------------------------------------------------------
    def scalar_field(self, name: str, seconds: float = 0.0) -> np.ndarray | None:
        """A wave source's "height" (significant wave height, m), "peak_period" or "mean_period" (s),
        or a currents source's "temperature" (°C) or "salinity" (PSU), on the map's cells at
        `seconds`, linear in time; None when the source does not hold it."""
        scalar = getattr(self, "_scalars", {}).get(name)
        if scalar is None:
            return None
        if not self.time_dependent or scalar.time is None:
            return scalar.record(None)
        before, after, weight = self.bracket(seconds)
        low = scalar.record(before)
        if weight == 0.0:
            return low
        return low + weight * (scalar.record(after) - low)

    def has_scalar_field(self, name: str) -> bool:
        return name in getattr(self, "_scalars", {})


__all__ = ["ConstantForcing", "ForcingError", "NetcdfForcing", "Rotation", "GRID", "EAST_NORTH",
           "AxesReader", "PointsReader", "FILLED_WARNING_SHARE", "format_time"]
