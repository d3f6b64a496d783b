"""Currents and wind in m/s on the map's cells: constant, or read from CF-convention NetCDF files.

A file holds two components of the vector, eastward/northward or along its grid's axes, on any grid
`forcing_grids` reads (regular or curvilinear lon/lat, projected, staggered, unstructured), with or
without a time axis. Units, the time axis and the surface level are read from the file's metadata
(`forcing_metadata`). Records are interpolated onto the centres of the map's water cells when the run
reaches them, a few at a time, and dropped once it has passed them: memory does not grow with the
run's length. A water cell on the model's land or missing values takes the value of the nearest model
water. Between records the field is linear in time."""

from __future__ import annotations

from pathlib import Path

import numpy as np

from .forcing_grids import MapCells, PointsReader, Rotation, axis_azimuths, reader_for
from .forcing_metadata import MetadataError, find_components, record_times, units_factor
from .georeference import Georeference
from .regridding import CoverageError

# Records are read and interpolated a few at a time (one xarray call costs about as much as one
# record on a small map), at most BLOCK_BYTES of them on the map's cells, and dropped once the run
# has passed them: whatever the run's length, a file holds at most one block and the record before.
MAX_RECORDS_PER_BLOCK = 8
BLOCK_BYTES = 64 * 2**20
# Above this share of water cells filled from the nearest model water the summary warns.
FILLED_WARNING_SHARE = 0.05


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


class NetcdfForcing:
    """A vector field read from a CF NetCDF file and interpolated onto the map's cells.

    `names`: the variables of the two components when the file's names are not recognised;
    `units`: their unit when the file gives none (or a wrong one)."""

    def __init__(self, path: Path, kind: str, geo: Georeference, water: np.ndarray,
                 names: tuple[str, str] | None = None, units: str | None = None):
        self.path = Path(path)
        self.kind = kind
        self._water = np.asarray(water) == 1
        label = f"{kind} file {self.path.name!r}"
        self.label = label
        if not self.path.exists():
            raise ForcingError(f"{label} does not exist")
        try:
            dataset = _open_dataset(self.path)
        except FileNotFoundError:
            raise ForcingError(f"{label} does not exist") from None
        except OSError as error:
            raise ForcingError(f"cannot read {label} as NetCDF: {error.strerror or error}") from None
        except ValueError:  # xarray's several lines of advice on engines: the file is simply not NetCDF
            raise ForcingError(f"cannot read {label}: it is not a NetCDF file") from None
        self._dataset = dataset
        try:
            self._read(dataset, kind, label, geo, names, units)
        except (MetadataError, CoverageError) as error:
            dataset.close()
            raise ForcingError(str(error)) from None
        except BaseException:
            dataset.close()
            raise

    def _read(self, dataset, kind, label, geo, names, units) -> None:
        parts = find_components(dataset, kind, label, names)
        self._factor = units_factor(dataset, parts, kind, label, units)
        self._cells = MapCells(geo, self._water)
        first = reader_for(dataset, dataset[parts.first], kind, label, self._cells)
        second = reader_for(dataset, dataset[parts.second], kind, label, self._cells)
        self._readers = (first, second)
        self._rotation = self._grid_rotation(dataset, parts, kind, label, first)
        self.filled_cells = 0
        self.water_cells = self._cells.count

        time = first.time
        self._times = None
        self.time_dependent = False
        if time is not None and dataset.sizes[time] > 1:
            times = record_times(dataset, time, label)
            if second.time != time:
                raise MetadataError(f"{label}: {parts.first!r} runs along time axis {time!r}, {parts.second!r} "
                                    f"along {second.time!r}; give both components on one time axis")
            self.time_dependent = True
            self._record_times = times
            self.first_time = times[0]
        else:
            self.first_time = None
        self.start = None
        self._cache: dict[int, tuple[np.ndarray, np.ndarray]] = {}
        if self.time_dependent:
            self.anchor(self.first_time)

    def _grid_rotation(self, dataset, parts, kind, label, first) -> Rotation | None:
        """How components along the grid's axes turn to east/north; None when they already are.

        ROMS and CROCO write u and v along their grid's xi and eta axes, and give the angle of those
        axes in `angle`; their eastward/northward fields (u_eastward, v_northward) say so by their
        standard names."""
        along_grid = parts.grid_relative or not parts.stated
        roms_angle = "angle" in dataset.variables and first.grid == "curvilinear" and along_grid
        if not (parts.grid_relative or roms_angle) or first.grid == "regular":
            return None
        if first.grid == "projected":
            return first.rotation
        if roms_angle:
            angle = dataset["angle"]
            reader = reader_for(dataset, angle, kind, label, self._cells)
            if not isinstance(reader, PointsReader):
                raise MetadataError(f"{label}: its 'angle' is not on a curvilinear grid (dimensions "
                                    f"{', '.join(angle.dims)}); give the angle on the grid's rho points")
            source = np.asarray(angle.isel(reader.window).transpose(*reader.hdims).values, dtype=np.float64).ravel()
            if "degree" in str(angle.attrs.get("units", "")).lower():
                source = np.radians(source)
            return Rotation.of_angle(reader.on_cells(np.cos(source))[0], reader.on_cells(np.sin(source))[0])
        if first.grid == "curvilinear":
            coefficients = axis_azimuths(first.lon, first.lat)
            return Rotation(*(first.on_cells(c.ravel())[0] for c in coefficients))
        raise MetadataError(f"{label}: {parts.first!r}/{parts.second!r} are along the axes of a {first.grid} "
                            "grid, which has none; give eastward/northward components")

    def close(self) -> None:
        self._dataset.close()

    def anchor(self, start: np.datetime64) -> None:
        """Sets the model time of the run's start, from which `at` counts seconds."""
        self.start = start
        if self.time_dependent:
            self._times = (self._record_times - start) / np.timedelta64(1, "s")

    @property
    def filled_share(self) -> float:
        """The largest share of the map's water cells that a record filled from the nearest model water."""
        return self.filled_cells / max(1, self.water_cells)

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
                f"{when(last_seconds)}); use a file with records over the whole run, or change --start or --steps")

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

        A run walks forward and asks for the records before and after its time: a record not yet
        held is read with the next few, and the records before the one held before it are dropped."""
        key = -1 if index is None else index
        if key not in self._cache:
            if index is None:
                block = [None]
            else:
                cells = max(1, self._water.size)
                count = max(1, min(MAX_RECORDS_PER_BLOCK, BLOCK_BYTES // (16 * cells)))
                block = list(range(index, min(index + count, len(self._record_times))))
                self._cache = {k: v for k, v in self._cache.items() if k == index - 1}
            for k, value in zip(block, self._on_cells(block)):
                self._cache[-1 if k is None else k] = value
        return self._cache[key]

    def _on_cells(self, block: list) -> list[tuple[np.ndarray, np.ndarray]]:
        first_records, second_records = (reader.read_block(block) for reader in self._readers)
        results = []
        for (first, filled_first), (second, filled_second) in zip(first_records, second_records):
            self.filled_cells = max(self.filled_cells, filled_first, filled_second)
            if self._rotation is not None:
                first, second = self._rotation.apply(first, second)
            if self._factor != 1.0:
                first, second = first * self._factor, second * self._factor
            east, north = np.zeros(self._water.shape), np.zeros(self._water.shape)
            east[self._water], north[self._water] = first, second
            results.append((east, north))
        return results


def _open_dataset(path: Path):
    """The file as an xarray Dataset, times decoded.

    FVCOM writes its sigma levels as `siglay(siglay, node)`, a variable named like its own dimension
    but not 1-D, which xarray cannot take for a coordinate: such variables are left out and given
    back as the 1-D coordinate of their first column (the levels at the first node, surface first)."""
    import xarray
    from xarray.core.variable import MissingDimensionsError

    try:
        return xarray.open_dataset(path, decode_times=True)
    except MissingDimensionsError:
        pass
    import netCDF4

    with netCDF4.Dataset(path) as raw:
        levels = {name: (np.asarray(var[:], dtype=np.float64).reshape(var.shape[0], -1)[:, 0],
                         {key: var.getncattr(key) for key in var.ncattrs() if not key.startswith("_")})
                  for name, var in raw.variables.items()
                  if name in var.dimensions and len(var.dimensions) > 1 and var.dimensions[0] == name}
    dataset = xarray.open_dataset(path, decode_times=True, drop_variables=list(levels))
    return dataset.assign_coords({name: (name, values, attrs) for name, (values, attrs) in levels.items()})
