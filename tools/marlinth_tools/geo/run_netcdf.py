"""A run written as a CF-1.8 NetCDF file: the density per cell at every frame, the particle positions
at every frame, the map, and every setting as a global attribute.

With a georeference the cell dimensions are `lat` (north to south, like the map's rows) and `lon`;
without one they are `x` and `y` in cells. Particles have no identity from frame to frame (a particle
that leaves the map shifts the ones after it), so positions are stored per frame, padded with NaN to
the largest count, not as trajectories."""

from __future__ import annotations

from dataclasses import dataclass
from pathlib import Path

import numpy as np

from .atomic import replacing
from .georeference import CRS, Georeference

CONVENTIONS = "CF-1.8"


class RunNetcdfError(ValueError):
    """The run could not be written; the message is for the user."""


@dataclass
class RunFrames:
    """What a run recorded: frame k is the state after step `steps[k]` (0: right after the reset)."""

    grid: np.ndarray                 # map cell values, x_size x y_size
    steps: list[int]
    density: list[np.ndarray]        # per frame, x_size x y_size: see per_area
    positions: list[np.ndarray]      # particle positions per frame, 2 x N (row 0 x, row 1 y)
    per_area: bool = False           # density is particles per km² (else the normalized density drawn)
    oil_per_particle: tuple[float, str] | None = None  # (amount, unit) of one particle, when known
    stranded_per_step: list[int] | None = None  # with stranding: particles stranded by each step
    stranded_step: np.ndarray | None = None     # per stranded particle: the step that stranded it
    stranded_position: np.ndarray | None = None  # 2 x K: where it stopped


def cell_coordinates(geo: Georeference | None, grid_shape: tuple[int, int]) -> tuple[tuple[str, str], dict]:
    """The cell dimensions and their coordinate variables, for a run's or an ensemble's dataset."""
    if geo is None:
        return ("x", "y"), {
            "x": ("x", np.arange(grid_shape[0]), {"long_name": "cell row (line of the map file)"}),
            "y": ("y", np.arange(grid_shape[1]), {"long_name": "cell column (position in the line)"}),
        }
    return ("lat", "lon"), {
        "lat": ("lat", geo.cell_lat(), {"standard_name": "latitude", "units": "degrees_north",
                                        "long_name": "latitude of the cell centre", "axis": "Y"}),
        "lon": ("lon", geo.cell_lon(), {"standard_name": "longitude", "units": "degrees_east",
                                        "long_name": "longitude of the cell centre", "axis": "X"}),
    }


def _attribute(value):
    """NetCDF attributes hold numbers and text only."""
    if value is None:
        return "none"
    if isinstance(value, (bool, np.bool_)):
        return int(value)
    if isinstance(value, (int, float, str, np.integer, np.floating)):
        return value
    return str(value)


def run_dataset(frames: RunFrames, geo: Georeference | None, settings: dict,
                step_seconds: float | None = None, start: np.datetime64 | None = None):
    """The run as an xarray Dataset; `settings` become global attributes."""
    import xarray

    cell_dims, coords = cell_coordinates(geo, frames.grid.shape)
    counts = [positions.shape[1] for positions in frames.positions]
    width = max(counts, default=0)
    px = np.full((len(counts), width), np.nan)
    py = np.full((len(counts), width), np.nan)
    particle_counts = np.zeros((len(counts),) + frames.grid.shape, dtype=np.int32)
    for k, positions in enumerate(frames.positions):
        px[k, :counts[k]], py[k, :counts[k]] = positions[0], positions[1]
        cells = np.trunc(positions).astype(np.int64)
        np.add.at(particle_counts[k], (cells[0], cells[1]), 1)

    coords = dict(coords)
    coords["step"] = ("time", np.asarray(frames.steps, dtype=np.int32),
                      {"long_name": "time steps since the reset"})
    if step_seconds is not None:
        seconds = np.asarray(frames.steps, dtype=np.float64) * step_seconds
        origin = "the reset" if start is None else str(np.datetime_as_string(start, unit="s"))
        time_attrs = {"standard_name": "time", "long_name": "model time", "axis": "T"}
        if start is None:
            coords["time"] = ("time", seconds, {**time_attrs, "units": "seconds",
                                                "comment": f"seconds since {origin}"})
        else:
            coords["time"] = ("time", start + (seconds * 1e9).astype("timedelta64[ns]"), time_attrs)

    variables = {
        # Not "map": a variable of that name hides behind Dataset.map in xarray.
        "cell_value": (cell_dims, frames.grid.astype(np.int8),
                       {"long_name": "map cell value", "flag_values": np.array([0, 1], dtype=np.int8),
                        "flag_meanings": "land water", "comment": "1 is water; any other value is land"}),
        "particle_count": (("time",) + cell_dims, particle_counts,
                           {"long_name": "particles in the cell", "units": "1"}),
        "particles_afloat": ("time", np.asarray(counts, dtype=np.int64),
                             {"long_name": "particles afloat", "units": "1"}),
        "particle_x": (("time", "particle"), px, {"long_name": "particle position along x (rows)",
                                                  "units": "cells"}),
        "particle_y": (("time", "particle"), py, {"long_name": "particle position along y (columns)",
                                                  "units": "cells"}),
    }
    variables.update(_density_variables(frames, cell_dims))
    variables.update(_stranding_variables(frames, geo, step_seconds, start))
    if geo is not None:
        lonlat = geo.lonlat_of_positions(np.vstack([px.ravel(), py.ravel()]))
        variables["particle_lon"] = (("time", "particle"), lonlat[0].reshape(px.shape),
                                     {"standard_name": "longitude", "units": "degrees_east",
                                      "long_name": "particle longitude"})
        variables["particle_lat"] = (("time", "particle"), lonlat[1].reshape(px.shape),
                                     {"standard_name": "latitude", "units": "degrees_north",
                                      "long_name": "particle latitude"})
    attributes = {
        "Conventions": CONVENTIONS,
        "title": "marlinth oil-spill run",
        "source": "marlinth grid spill simulator",
        "comment": "particle positions are per frame, padded with NaN; a particle's index may change "
                   "between frames",
    }
    if geo is not None:
        attributes.update({"crs": CRS, "geospatial_lon_min": geo.west, "geospatial_lon_max": geo.east,
                           "geospatial_lat_min": geo.south, "geospatial_lat_max": geo.north,
                           "cell_deg": geo.cell_deg, "lon_deg": geo.lon_deg})
    attributes.update({f"setting_{name}": _attribute(value) for name, value in settings.items()})
    return xarray.Dataset(variables, coords=coords, attrs=attributes)


def _density_variables(frames: RunFrames, cell_dims: tuple[str, str]) -> dict:
    stacked = np.stack(frames.density).astype(np.float32)
    dims = ("time",) + cell_dims
    if not frames.per_area:
        return {"density": (dims, stacked, {"long_name": "normalized particle density as the pictures draw it "
                                                         "(1 for a full cell)", "units": "1"})}
    variables = {"particle_density": (dims, stacked, {"long_name": "particles per area", "units": "km-2"})}
    if frames.oil_per_particle is not None:
        amount, unit = frames.oil_per_particle
        name, units = ("oil_mass_density", "t km-2") if unit == "t" else ("oil_volume_density", "m3 km-2")
        variables[name] = (dims, (stacked * np.float32(amount)).astype(np.float32),
                           {"long_name": f"oil per area ({unit} of oil per km²)", "units": units,
                            "comment": f"one particle holds {amount:.6g} {unit}"})
    return variables


def _stranding_variables(frames: RunFrames, geo: Georeference | None, step_seconds: float | None,
                         start: np.datetime64 | None) -> dict:
    """Stranded particles: the count after every step, the total at every frame, and for each one
    the step, time and position at which it stopped."""
    if frames.stranded_per_step is None:
        return {}
    per_step = np.asarray(frames.stranded_per_step, dtype=np.int64)
    steps = np.asarray(frames.stranded_step, dtype=np.int64)
    positions = np.asarray(frames.stranded_position, dtype=np.float64).reshape(2, -1)
    total = np.concatenate([[0], np.cumsum(per_step)])
    variables = {
        "stranded_per_step": ("model_step", per_step,
                              {"long_name": "particles stranded during each step (step 1 first)", "units": "1"}),
        "particles_stranded": ("time", total[np.asarray(frames.steps, dtype=np.int64)],
                               {"long_name": "particles stranded since the reset", "units": "1"}),
        "stranded_step": ("stranded", steps, {"long_name": "step after which the particle stranded"}),
    }
    if step_seconds is not None:
        seconds = steps * step_seconds
        if start is None:
            variables["stranded_time"] = ("stranded", seconds.astype(np.float64),
                                          {"long_name": "time of stranding", "units": "seconds",
                                           "comment": "seconds since the reset"})
        else:
            variables["stranded_time"] = ("stranded", start + (seconds * 1e9).astype("timedelta64[ns]"),
                                          {"long_name": "time of stranding"})
    if geo is not None:
        lonlat = geo.lonlat_of_positions(positions)
        variables["stranded_lon"] = ("stranded", lonlat[0], {"standard_name": "longitude", "units": "degrees_east",
                                                             "long_name": "longitude where the particle stranded"})
        variables["stranded_lat"] = ("stranded", lonlat[1], {"standard_name": "latitude", "units": "degrees_north",
                                                             "long_name": "latitude where the particle stranded"})
    else:
        variables["stranded_x"] = ("stranded", positions[0], {"long_name": "position along x (rows) where the "
                                                                           "particle stranded", "units": "cells"})
        variables["stranded_y"] = ("stranded", positions[1], {"long_name": "position along y (columns) where "
                                                                           "the particle stranded", "units": "cells"})
    return variables


def write_run_netcdf(path: Path, frames: RunFrames, geo: Georeference | None, settings: dict,
                     step_seconds: float | None = None, start: np.datetime64 | None = None) -> None:
    """Writes the file whole or not at all (a temporary file renamed over the target)."""
    path = Path(path)
    dataset = run_dataset(frames, geo, settings, step_seconds, start)
    encoding = {name: {"zlib": True, "complevel": 4} for name in dataset.data_vars}
    try:
        with replacing(path) as temporary:
            dataset.to_netcdf(temporary, engine="netcdf4", encoding=encoding)
    except (OSError, ValueError, RuntimeError) as error:
        raise RunNetcdfError(f"cannot write NetCDF {str(path)!r}: {error}") from None
