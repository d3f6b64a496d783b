"""A run in cells as a CF-1.10 trajectory dataset, laid out like a real-unit run's (see
model.dataset): every particle a trajectory over the frames, `x`/`y` its position in cells (and
`lon`/`lat` on a georeferenced map), its status, and per frame the particles per cell and the
normalized density drawn.

Cell units have no clock: a step is `dt` long in the simulator's own unit. CF wants a date, so the
times count `dt` as seconds from a nominal start, 1970-01-01T00:00:00 (the `time` variable says so)."""

from __future__ import annotations

import numpy as np

from ..model.dataset import attribute_value
from ..model.identity import NOT_RELEASED, STATUS_MEANINGS
from .running import RunResult

CONVENTIONS = "CF-1.10"
NOMINAL_START = np.datetime64("1970-01-01T00:00:00", "ns")


def cell_run_dataset(result: RunResult, settings: dict, geo=None):
    """The dataset of a run taken with `keep_positions` (its particles' ids tracked)."""
    import xarray

    tracker = result.tracker
    count, steps, positions, status, entry, end, end_position = tracker.arrays()
    dt = result.params.dt
    times = NOMINAL_START + np.round(np.asarray(steps, dtype=np.float64) * dt * 1e9).astype("timedelta64[ns]")

    def time_of(step_numbers: np.ndarray) -> np.ndarray:
        moments = NOMINAL_START + np.round(np.maximum(step_numbers, 0) * dt * 1e9).astype("timedelta64[ns]")
        moments[step_numbers < 0] = np.datetime64("NaT", "ns")
        return moments

    grid = result.grid
    x_size, y_size = grid.shape
    cells = ("cell_x", "cell_y")
    counts = np.zeros((len(steps),) + grid.shape, dtype=np.int32)
    for k, (_, _, where) in enumerate(tracker.frames):
        if where.shape[1]:
            flat = np.trunc(where[0]).astype(np.int64) * y_size + np.trunc(where[1]).astype(np.int64)
            counts[k] = np.bincount(flat, minlength=grid.size).reshape(grid.shape)
    coords = {
        "trajectory": ("trajectory", np.arange(count, dtype=np.int32),
                       {"cf_role": "trajectory_id", "long_name": "particle id, in the order of release"}),
        "time": ("time", times, {"standard_name": "time", "axis": "T",
                                 "long_name": "model time: step x dt, dt counted as seconds from a nominal start"}),
        "step": ("time", np.asarray(steps, dtype=np.int32), {"long_name": "time steps since the reset"}),
        "cell_x": ("cell_x", np.arange(x_size, dtype=np.int32), {"long_name": "cell row (line of the map file)"}),
        "cell_y": ("cell_y", np.arange(y_size, dtype=np.int32), {"long_name": "cell column (position in the line)"}),
    }
    position_attrs = {"units": "1", "coordinates": "time trajectory"}
    variables = {
        "x": (("trajectory", "time"), positions[0], {"long_name": "particle position along x (rows, in cells)",
                                                     **position_attrs}),
        "y": (("trajectory", "time"), positions[1], {"long_name": "particle position along y (columns, in cells)",
                                                     **position_attrs}),
        "status": (("trajectory", "time"), status,
                   {"long_name": "particle status", "flag_values": np.arange(len(STATUS_MEANINGS), dtype=np.int8),
                    "flag_meanings": " ".join(STATUS_MEANINGS)}),
        "release_time": ("trajectory", time_of(entry), {"long_name": "time the particle entered the water"}),
        "end_time": ("trajectory", time_of(end), {"long_name": "time the particle stranded or left the map"}),
        "end_x": ("trajectory", end_position[0], {"long_name": "row position where the particle ended", "units": "1"}),
        "end_y": ("trajectory", end_position[1], {"long_name": "column position where the particle ended",
                                                  "units": "1"}),
        "particle_count": (("time",) + cells, counts, {"long_name": "particles afloat in the cell", "units": "1"}),
        "density": (("time",) + cells, result.frames.stack().astype(np.float32, copy=False),
                    {"long_name": "normalized particle density as the pictures draw it (1 for a full cell)",
                     "units": "1"}),
        "cell_value": (cells, grid.astype(np.int8), {"long_name": "map cell value",
                                                    "flag_values": np.array([0, 1], dtype=np.int8),
                                                    "flag_meanings": "land water"}),
        "current_v": (cells, np.asarray(result.final["v"], dtype=np.float32).T,
                      {"long_name": "the simulator's current along x (rows) at the end", "units": "1"}),
        "current_u": (cells, np.asarray(result.final["u"], dtype=np.float32).T,
                      {"long_name": "the simulator's current along y (columns) at the end", "units": "1"}),
    }
    wind = np.asarray(result.final["wind_speed"], dtype=np.float32)
    variables["wind_x"] = ("time", np.full(len(steps), wind[0] if wind.size else 0.0, dtype=np.float32),
                           {"long_name": "the simulator's wind along x", "units": "1"})
    variables["wind_y"] = ("time", np.full(len(steps), wind[1] if wind.size > 1 else 0.0, dtype=np.float32),
                           {"long_name": "the simulator's wind along y", "units": "1"})
    for code, name in ((0, "afloat"), (1, "stranded"), (2, "outside")):
        variables[f"particles_{name}"] = ("time", (status == code).sum(axis=0).astype(np.int64),
                                          {"long_name": f"particles {name}", "units": "1"})
    variables["particles_released"] = ("time", (status != NOT_RELEASED).sum(axis=0).astype(np.int64),
                                       {"long_name": "particles released since the reset", "units": "1"})
    sources = np.asarray(result.final["source_points"], dtype=np.int32).reshape(2, -1)
    variables["seed_x"] = ("seed", sources[0], {"long_name": "source cell row"})
    variables["seed_y"] = ("seed", sources[1], {"long_name": "source cell column"})
    variables["seed_kind"] = ("seed", np.array(["source"] * sources.shape[1], dtype=object),
                              {"long_name": "kind of seed"})
    if geo is not None:
        lon, lat = geo.lonlat_of_positions(positions.reshape(2, -1).astype(np.float64))
        variables["lon"] = (("trajectory", "time"), lon.reshape(count, -1).astype(np.float32),
                            {"standard_name": "longitude", "units": "degrees_east", **{"coordinates": "time trajectory"}})
        variables["lat"] = (("trajectory", "time"), lat.reshape(count, -1).astype(np.float32),
                            {"standard_name": "latitude", "units": "degrees_north", **{"coordinates": "time trajectory"}})
    import datetime

    written = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")
    attributes = {"Conventions": CONVENTIONS, "featureType": "trajectory", "title": "marlinth oil-spill run in cells",
                  "source": "marlinth grid spill simulator", "history": f"{written} written by marlinth_tools",
                  "comment": "positions and currents are in cells; times count dt as seconds from a nominal "
                             "1970-01-01T00:00:00" + ("" if tracker.exact else
                                                      "; some particles that left the map could not be told apart, "
                                                      "so their ids may have been swapped")}
    attributes.update({f"setting_{name}": attribute_value(value) for name, value in settings.items()})
    dataset = xarray.Dataset(variables, coords=coords, attrs=attributes)
    dataset["status"].encoding["_FillValue"] = np.int8(NOT_RELEASED)
    for name in ("time", "release_time", "end_time"):
        dataset[name].encoding.update({"units": "seconds since 1970-01-01 00:00:00", "calendar": "proleptic_gregorian",
                                       "dtype": "float64"})
    for name in dataset.coords:
        dataset[name].encoding["_FillValue"] = None
    return dataset
