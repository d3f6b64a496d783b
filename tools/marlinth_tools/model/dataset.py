"""A run as a CF-1.10 trajectory dataset (discrete sampling geometry, orthogonal multidimensional
layout): every particle a trajectory over the output times, with its position, its status and its
oil, beside the gridded particle and oil densities of every output time.

Positions are NaN before a particle enters the water and after it ends; at the output time at
which it ends they are where it ended (stranded on the coast, or where it left the map). Its status
is then the way it ended, repeated at every later time, so that the counts per status of any time
are those of `status` at that time."""

from __future__ import annotations

from dataclasses import dataclass

import numpy as np

from ..geo.georeference import CRS
from .identity import NOT_RELEASED, STATUS_MEANINGS
from .releases import Seed
from .spill_map import Map
from .stepping import RunRecord

CONVENTIONS = "CF-1.10"
NAT = np.datetime64("NaT", "ns")
KG_PER_TONNE = 1000.0


@dataclass(frozen=True)
class RunContext:
    """What the dataset says about the run beyond the loop's record."""

    area: Map
    start: np.datetime64          # model time of the first output (the run's start)
    seeds: list[Seed]
    settings: dict                # every setting, recorded as setting_<name>
    wind_east: np.ndarray         # per output time, mean 10 m wind over the water, m/s
    wind_north: np.ndarray
    current_east: np.ndarray      # at the last output time, m/s, x_size x y_size
    current_north: np.ndarray
    history: str = ""


def _times(context: RunContext, record: RunRecord, steps) -> np.ndarray:
    seconds = np.asarray(steps, dtype=np.float64) * record.settings.step_seconds * record.settings.direction
    return context.start.astype("datetime64[ns]") + np.round(seconds * 1e9).astype("timedelta64[ns]")


def attribute_value(value):
    """NetCDF attributes hold numbers and text only."""
    if value is None:
        return "none"
    if isinstance(value, (bool, np.bool_)):
        return int(value)
    if isinstance(value, (int, float, str, np.integer, np.floating)):
        return value
    return str(value)


def run_dataset(context: RunContext, record: RunRecord):
    import xarray

    area, geo, plan = context.area, context.area.geo, record.plan
    frame_times = _times(context, record, record.frame_steps)
    time_attrs = {"standard_name": "time", "long_name": "model time", "axis": "T"}
    coords = {
        "trajectory": ("trajectory", np.arange(plan.count, dtype=np.int32),
                       {"cf_role": "trajectory_id", "long_name": "particle id, in the order of release"}),
        "time": ("time", frame_times, time_attrs),
        "step": ("time", np.asarray(record.frame_steps, dtype=np.int32), {"long_name": "model steps since the start"}),
        "cell_lat": ("cell_lat", geo.cell_lat(), {"standard_name": "latitude", "units": "degrees_north",
                                                  "long_name": "latitude of the cell centres"}),
        "cell_lon": ("cell_lon", geo.cell_lon(), {"standard_name": "longitude", "units": "degrees_east",
                                                  "long_name": "longitude of the cell centres"}),
    }
    cells = ("cell_lat", "cell_lon")
    area_km2 = geo.cell_area_km2()
    counts = record.counts.stack()  # dense, as a gridded variable of the file is
    variables = {
        "cell_value": (cells, area.grid.astype(np.int8),
                       {"long_name": "map cell value", "flag_values": np.array([0, 1], dtype=np.int8),
                        "flag_meanings": "land water", "comment": "1 is water; any other value is land"}),
        "cell_area": (cells, area_km2.astype(np.float32), {"long_name": "area of the cell", "units": "km2"}),
        "particle_count": (("time",) + cells, counts,
                           {"long_name": "particles afloat in the cell", "units": "1"}),
        "particle_density": (("time",) + cells, (counts / area_km2).astype(np.float32),
                             {"long_name": "particles afloat per area", "units": "km-2"}),
    }
    variables.update(_particle_variables(context, record))
    variables.update(_frame_count_variables(record))
    variables.update(_amount_variables(record, cells, area_km2))
    variables.update(_forcing_variables(context, cells))
    variables.update(_seed_variables(context))
    attributes = {
        "Conventions": CONVENTIONS,
        "featureType": "trajectory",
        "title": "marlinth oil-spill run",
        "institution": "marlinth",
        "source": "marlinth grid spill simulator",
        "history": context.history,
        "references": "marlinth documentation: run.nc variables",
        "time_coverage_start": str(np.datetime_as_string(frame_times.min(), unit="s")),
        "time_coverage_end": str(np.datetime_as_string(frame_times.max(), unit="s")),
        "geospatial_lat_min": geo.south, "geospatial_lat_max": geo.north,
        "geospatial_lon_min": geo.west, "geospatial_lon_max": geo.east,
        "geospatial_lat_units": "degrees_north", "geospatial_lon_units": "degrees_east",
        "crs": CRS,
    }
    attributes.update({f"setting_{name}": attribute_value(value) for name, value in context.settings.items()})
    dataset = xarray.Dataset(variables, coords=coords, attrs=attributes)
    start_text = np.datetime_as_string(context.start, unit="s")
    if "status" in dataset:
        dataset["status"].encoding["_FillValue"] = np.int8(NOT_RELEASED)
    for name in dataset.coords:
        # Coordinates have no missing values; xarray would give floating ones a NaN fill value,
        # which CF does not allow them: so Dataset.to_netcdf writes a clean file too.
        dataset[name].encoding["_FillValue"] = None
    for name in ("time", "release_time", "end_time", "seed_start"):
        if name in dataset.variables:
            dataset[name].encoding.update({"units": f"seconds since {start_text}", "calendar": "proleptic_gregorian",
                                           "dtype": "float64"})
    return dataset


def _particle_variables(context: RunContext, record: RunRecord) -> dict:
    plan, book = record.plan, record.book
    entry_times = _times(context, record, np.maximum(book.entry_step, 0))
    entry_times[book.entry_step < 0] = NAT
    end_times = _times(context, record, np.maximum(book.end_step, 0))
    end_times[book.end_step < 0] = NAT
    ended = book.end_step >= 0
    end_lonlat = np.full((2, plan.count), np.nan)
    if ended.any():
        end_lonlat[:, ended] = context.area.geo.lonlat_of_positions(book.end_position[:, ended])
    variables = {
        "release_time": ("trajectory", entry_times, {"long_name": "time the particle entered the water"}),
        "end_lon": ("trajectory", end_lonlat[0], {"standard_name": "longitude", "units": "degrees_east",
                                                  "long_name": "longitude where the particle stranded or left the map"}),
        "end_lat": ("trajectory", end_lonlat[1], {"standard_name": "latitude", "units": "degrees_north",
                                                  "long_name": "latitude where the particle stranded or left the map"}),
        "end_time": ("trajectory", end_times, {"long_name": "time the particle stranded or left the map "
                                                             "(none while afloat)"}),
        "seed_index": ("trajectory", plan.seed_index, {"long_name": "the seed that released the particle "
                                                                     "(index along seed)"}),
    }
    if record.weathering is not None:
        # The oil each particle holds at every output time, as it weathers (NaN before its release).
        budget = record.weathering.frames.variables(plan.count)
        for name in ("mass_oil", "particle_water_fraction"):
            variables[name] = budget[name]
    elif plan.amount is not None:
        if plan.unit == "t":
            variables["mass_oil"] = ("trajectory", plan.amount * KG_PER_TONNE,
                                     {"long_name": "oil mass of the particle", "units": "kg"})
        else:
            variables["volume_oil"] = ("trajectory", np.asarray(plan.amount, dtype=np.float64),
                                       {"long_name": "oil volume of the particle", "units": "m3"})
    if record.positions is not None:
        lonlat_attrs = {"coordinates": "time trajectory"}
        variables["lon"] = (("trajectory", "time"), record.positions[0],
                            {"standard_name": "longitude", "units": "degrees_east", "long_name": "particle longitude",
                             **lonlat_attrs})
        variables["lat"] = (("trajectory", "time"), record.positions[1],
                            {"standard_name": "latitude", "units": "degrees_north", "long_name": "particle latitude",
                             **lonlat_attrs})
        variables["status"] = (("trajectory", "time"), record.status,
                               {"long_name": "particle status",
                                "flag_values": np.arange(len(STATUS_MEANINGS), dtype=np.int8),
                                "flag_meanings": " ".join(STATUS_MEANINGS),
                                "comment": "fill before the particle enters the water; the way it ended is repeated "
                                           "after its end"})
    return variables


def _frame_count_variables(record: RunRecord) -> dict:
    counts = record.frame_status_counts
    variables = {"particles_released": ("time", np.asarray(record.released, dtype=np.int64),
                                        {"long_name": "particles released since the start", "units": "1"})}
    for name in ("afloat", "stranded", "outside"):
        variables[f"particles_{name}"] = ("time", np.array([c[name] for c in counts], dtype=np.int64),
                                          {"long_name": f"particles {name}", "units": "1"})
    return variables


def _amount_variables(record: RunRecord, cells: tuple[str, str], area_km2: np.ndarray) -> dict:
    plan = record.plan
    if plan.amount is None:
        return {}
    per_cell = record.amounts.stack()
    if plan.unit == "t":
        name, unit, long = "oil_mass_density", "t km-2", "oil afloat per area (tonnes per km²)"
    else:
        name, unit, long = "oil_volume_density", "m3 km-2", "oil afloat per area (m³ per km²)"
    variables = {name: (("time",) + cells, (per_cell / area_km2).astype(np.float32), {"long_name": long, "units": unit})}
    if record.weathering is not None:
        # The oil's budget: afloat, evaporated, dispersed, stranded and outside add up to the oil
        # released so far; the floating emulsion's mass-weighted water content, viscosity, density.
        budget = record.weathering.frames.variables(plan.count)
        parts = ("mass_afloat", "mass_evaporated", "mass_dispersed", "mass_stranded", "mass_outside")
        for part in parts + ("water_fraction", "viscosity", "oil_density"):
            variables[part] = budget[part]
        variables["mass_released"] = ("time", sum(budget[part][1] for part in parts),
                                      {"long_name": "oil released since the start", "units": "kg"})
        return variables
    factor, quantity, units = (KG_PER_TONNE, "mass", "kg") if plan.unit == "t" else (1.0, "volume", "m3")
    if record.status is None:
        return variables
    amounts = plan.amount * factor
    for label, codes in (("released", None), ("afloat", 0), ("stranded", 1), ("outside", 2)):
        status = record.status
        chosen = status != NOT_RELEASED if codes is None else status == codes
        total = (amounts[:, None] * chosen).sum(axis=0)
        variables[f"{quantity}_{label}"] = ("time", total, {"long_name": f"oil {label}" + (" since the start"
                                                                                         if codes is None else ""),
                                                            "units": units})
    return variables


def _forcing_variables(context: RunContext, cells: tuple[str, str]) -> dict:
    return {
        "wind_east": ("time", np.asarray(context.wind_east, dtype=np.float32),
                      {"long_name": "eastward 10 m wind, mean over the water", "units": "m s-1"}),
        "wind_north": ("time", np.asarray(context.wind_north, dtype=np.float32),
                       {"long_name": "northward 10 m wind, mean over the water", "units": "m s-1"}),
        "current_east": (cells, np.asarray(context.current_east, dtype=np.float32),
                         {"long_name": "eastward sea current at the last output time", "units": "m s-1"}),
        "current_north": (cells, np.asarray(context.current_north, dtype=np.float32),
                          {"long_name": "northward sea current at the last output time", "units": "m s-1"}),
    }


def _seed_variables(context: RunContext) -> dict:
    seeds = context.seeds
    centres = np.array([seed.shape.centre for seed in seeds], dtype=np.float64).reshape(-1, 2)
    starts = np.array([context.start if seed.start is None else seed.start for seed in seeds],
                      dtype="datetime64[ns]")
    amounts = np.array([np.nan if seed.amount is None else seed.amount for seed in seeds], dtype=np.float64)
    return {
        "seed_lon": ("seed", centres[:, 0], {"standard_name": "longitude", "units": "degrees_east",
                                             "long_name": "longitude of the seed (the point, or the shape's centre)"}),
        "seed_lat": ("seed", centres[:, 1], {"standard_name": "latitude", "units": "degrees_north",
                                             "long_name": "latitude of the seed (the point, or the shape's centre)"}),
        "seed_kind": ("seed", np.array([seed.shape.kind for seed in seeds], dtype=object),
                      {"long_name": "shape of the seed: point, points, circle, line or polygon"}),
        "seed_geometry": ("seed", np.array([seed.shape.wkt for seed in seeds], dtype=object),
                          {"long_name": "the seed's shape as WKT, longitude/latitude (EPSG:4326)"}),
        "seed_number": ("seed", np.array([seed.number for seed in seeds], dtype=np.int64),
                        {"long_name": "particles of the seed", "units": "1"}),
        "seed_amount": ("seed", amounts, {"long_name": "oil of the seed (NaN: none given)",
                                          "units": _amount_unit(seeds)}),
        "seed_start": ("seed", starts, {"long_name": "start of the seed's release"}),
        "seed_hours": ("seed", np.array([seed.hours for seed in seeds], dtype=np.float64),
                       {"long_name": "duration of the seed's release", "units": "h"}),
    }


def _amount_unit(seeds: list[Seed]) -> str:
    units = {seed.unit for seed in seeds if seed.unit is not None}
    return {"t": "t", "m3": "m3"}.get(units.pop(), "1") if units else "1"
