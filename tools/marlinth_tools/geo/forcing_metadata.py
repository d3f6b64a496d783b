"""What a forcing file says about itself: which variables hold the two components, whether they are
eastward/northward or along the grid's axes, their units, the time axis and the surface level.

Everything is read from the CF attributes (`standard_name`, `units`, `axis`, `positive`) and only
then from the names models commonly use; what cannot be told from the file is refused with a line
that says what was found and how to name it on the command line."""

from __future__ import annotations

import warnings
from dataclasses import dataclass

import numpy as np

from .velocity_units import VelocityUnitError, metres_per_second

# (first, second) standard names, most specific first. Eastward/northward components:
EARTH_STANDARD_NAMES = {
    "currents": (("eastward_sea_water_velocity", "northward_sea_water_velocity"),
                 ("surface_eastward_sea_water_velocity", "surface_northward_sea_water_velocity"),
                 ("baroclinic_eastward_sea_water_velocity", "baroclinic_northward_sea_water_velocity")),
    "wind": (("eastward_wind", "northward_wind"),),
}
# Components along the grid's own x and y axes, which must be rotated to east/north:
GRID_STANDARD_NAMES = {
    "currents": (("x_sea_water_velocity", "y_sea_water_velocity"),
                 ("sea_water_x_velocity", "sea_water_y_velocity"),
                 ("sea_water_x_velocity_at_u_location", "sea_water_y_velocity_at_v_location")),
    "wind": (("x_wind", "y_wind"), ("grid_eastward_wind", "grid_northward_wind")),
}
SHORT_NAMES = {
    "currents": (("uo", "vo"), ("u_eastward", "v_northward"), ("water_u", "water_v"), ("u_velocity", "v_velocity"),
                 ("u", "v")),
    "wind": (("u10", "v10"), ("ugrd10m", "vgrd10m"), ("UGRD_10maboveground", "VGRD_10maboveground"),
             ("Uwind", "Vwind"), ("u", "v")),
}
# Short names that say nothing about the direction: ROMS and CROCO write u and v along their grid.
UNDIRECTED_SHORT_NAMES = {("u", "v")}
UNITS_OPTION = {"currents": "--currents-units", "wind": "--wind-units"}
VAR_OPTION = {"currents": "--currents-var", "wind": "--wind-var"}
# Vertical axes: standard_name -> the direction in which values grow, when `positive` is missing.
VERTICAL_STANDARD_NAMES = {"depth": "down", "height": "up", "altitude": "up", "air_pressure": "down",
                           "ocean_s_coordinate_g1": "up", "ocean_s_coordinate_g2": "up",
                           "ocean_s_coordinate": "up", "ocean_sigma_coordinate": "up",
                           "model_level_number": None}
DEPTH_NAME_PREFIXES = ("depth",)  # NEMO's deptht/depthu/depthv, Copernicus' depth


class MetadataError(ValueError):
    """The file does not say enough about itself; the message is for the user."""


@dataclass(frozen=True)
class Components:
    first: str          # eastward, or along the grid's x axis
    second: str         # northward, or along the grid's y axis
    grid_relative: bool  # True when the standard names say x/y of the grid
    stated: bool = True  # False when neither the standard names nor the names say east/north or x/y


def find_components(dataset, kind: str, label: str, names: tuple[str, str] | None = None) -> Components:
    """The two variables holding the vector, by the names given, by standard_name, else by short name."""
    variables = list(dataset.data_vars)
    if names is not None:
        missing = [name for name in names if name not in dataset.variables]
        if missing:
            raise MetadataError(f"{label} has no variable {', '.join(map(repr, missing))} (it has "
                                f"{', '.join(variables)})")
        standard = str(dataset[names[0]].attrs.get("standard_name", ""))
        grid_relative = any(standard == x for x, _ in GRID_STANDARD_NAMES[kind])
        stated = grid_relative or any(standard == e for e, _ in EARTH_STANDARD_NAMES[kind])
        return Components(names[0], names[1], grid_relative, stated)
    by_standard_name = {str(dataset[name].attrs.get("standard_name", "")): name for name in variables}
    for table, grid_relative in ((EARTH_STANDARD_NAMES, False), (GRID_STANDARD_NAMES, True)):
        for first, second in table[kind]:
            if first in by_standard_name and second in by_standard_name:
                return Components(by_standard_name[first], by_standard_name[second], grid_relative)
    for first, second in SHORT_NAMES[kind]:
        if first in dataset.data_vars and second in dataset.data_vars:
            return Components(first, second, False, stated=(first, second) not in UNDIRECTED_SHORT_NAMES)
    wanted = " or ".join(f"{e}/{n}" for e, n in EARTH_STANDARD_NAMES[kind] + GRID_STANDARD_NAMES[kind])
    short = ", ".join(f"{e}/{n}" for e, n in SHORT_NAMES[kind])
    raise MetadataError(f"{label} has no recognisable {kind} (variables: {', '.join(variables)}): expected "
                        f"standard_name {wanted}, or names {short}; name them with {VAR_OPTION[kind]} U V")


def units_factor(dataset, components: Components, kind: str, label: str, given: str | None) -> float:
    """The factor to m/s of both components, from their `units` or from the unit the user gave."""
    if given is not None:
        try:
            return metres_per_second(given)
        except VelocityUnitError:
            raise MetadataError(f"{UNITS_OPTION[kind]} {given!r} is not a unit of speed: give m/s, cm/s, mm/s, "
                                "knot or km/h") from None
    factors = []
    for name in (components.first, components.second):
        unit = dataset[name].attrs.get("units")
        if unit is None or not str(unit).strip():
            raise MetadataError(f"{label}: {name!r} has no units attribute; state its unit with "
                                f"{UNITS_OPTION[kind]} (such as m/s, cm/s or knot)")
        try:
            factors.append(metres_per_second(unit))
        except VelocityUnitError:
            raise MetadataError(f"{label}: the units {str(unit)!r} of {name!r} are not a speed this tool "
                                f"knows; state the unit with {UNITS_OPTION[kind]} (such as m/s, cm/s or "
                                "knot)") from None
    if factors[0] != factors[1]:
        raise MetadataError(f"{label}: {components.first!r} and {components.second!r} have different units "
                            f"({dataset[components.first].attrs['units']!r}, "
                            f"{dataset[components.second].attrs['units']!r}); state one with {UNITS_OPTION[kind]}")
    return factors[0]


# Time -------------------------------------------------------------------------------------------------
def _is_time_values(values: np.ndarray) -> bool:
    return np.issubdtype(values.dtype, np.datetime64) or (
        values.dtype == object and values.size > 0 and hasattr(values.flat[0], "calendar"))


def find_time_dim(dataset, variable) -> str | None:
    """The dimension of `variable` along which time runs: its coordinate has CF time units (decoded to
    dates), `axis: T` or `standard_name: time`, whatever its name (time, ocean_time, valid_time,
    time_counter, ...); a dimension named time or t without values also counts."""
    for dim in variable.dims:
        if dim in dataset.variables:
            coordinate = dataset[dim]
            attrs = coordinate.attrs
            if _is_time_values(coordinate.values) or attrs.get("axis") == "T" or \
                    attrs.get("standard_name") == "time":
                return dim
    for dim in variable.dims:
        if dim.lower() in ("time", "t"):
            return dim
    return None


def record_times(dataset, name: str, label: str) -> np.ndarray:
    """The time axis as datetime64, refused when it has no CF time units, a missing time or goes back.

    Model calendars (noleap, 360_day, ...) come decoded as cftime dates; they are taken as the same
    dates of the standard calendar when that keeps every interval between records (a run that crosses
    no date one calendar has and the other lacks)."""
    if name not in dataset.variables:
        raise MetadataError(f"{label}: the time axis {name!r} has no values; give it a coordinate variable "
                            "with CF time units (such as 'hours since 2024-01-01')")
    times = dataset[name].values
    if times.dtype == object and times.size and hasattr(times.flat[0], "calendar"):
        times = _standard_calendar(dataset, name, label, times)
    elif times.dtype == object and times.size and any(t is None for t in times):
        raise MetadataError(f"{label}: the time axis {name!r} has missing times; fill them in or cut the file "
                            "to the records with times")
    if not np.issubdtype(times.dtype, np.datetime64):
        raise MetadataError(f"{label}: the time axis {name!r} has no CF time units (such as "
                            "'hours since 2024-01-01')")
    missing = np.flatnonzero(np.isnat(times))
    if missing.size:
        raise MetadataError(f"{label}: the time axis {name!r} has {missing.size} missing time(s) (at record "
                            f"{', '.join(map(str, missing[:5]))}); fill them in or cut the file to the records with "
                            "times")
    if np.any(np.diff(times) <= np.timedelta64(0, "ns")):
        raise MetadataError(f"{label}: the time axis {name!r} is not strictly increasing")
    return times


def _standard_calendar(dataset, name: str, label: str, times: np.ndarray) -> np.ndarray:
    if any(t is None for t in times):
        raise MetadataError(f"{label}: the time axis {name!r} has missing times; fill them in or cut the file "
                            "to the records with times")
    calendar = times[0].calendar
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", RuntimeWarning)  # the very conversion checked below
            converted = np.asarray(dataset.indexes[name].to_datetimeindex(time_unit="ns").values)
    except (ValueError, TypeError) as error:
        raise MetadataError(f"{label}: the dates of its {calendar} calendar are not dates of the standard "
                            f"calendar: {error}") from None
    model_seconds = np.array([(b - a).total_seconds() for a, b in zip(times[:-1], times[1:])])
    standard_seconds = np.diff(converted) / np.timedelta64(1, "s")
    if not np.allclose(model_seconds, standard_seconds, rtol=0, atol=1e-3):
        raise MetadataError(f"{label}: its records cross a date that its {calendar} calendar and the standard "
                            "calendar count differently (such as 29 February)")
    return converted


# Depth or height ---------------------------------------------------------------------------------------
def surface_level(dataset, dim: str, kind: str, label: str) -> int:
    """The index along a vertical dimension of the level that drives the oil: the sea surface (the
    top level) for currents, the level nearest the ground for wind; chosen by value and the axis'
    `positive` direction, whatever the storage order."""
    size = dataset.sizes[dim]
    if size == 1:
        return 0
    if dim not in dataset.variables:
        raise MetadataError(f"{label}: cannot tell which of the {size} levels of {dim!r} is the surface: it "
                            "has no coordinate values; cut the file to one level")
    attrs = dataset[dim].attrs
    coordinate = dataset[dim]
    # FVCOM gives its sigma levels per node, siglay(siglay, node): the levels at the first one.
    coordinate = coordinate.transpose(dim, ...).isel({d: 0 for d in coordinate.dims if d != dim})
    values = np.asarray(coordinate.values, dtype=np.float64)
    positive = str(attrs.get("positive", "")).lower() or None
    standard = str(attrs.get("standard_name", ""))
    if positive is None:
        positive = VERTICAL_STANDARD_NAMES.get(standard)
    if positive is None and dim.lower().startswith(DEPTH_NAME_PREFIXES):
        positive = "down"
    if positive not in ("up", "down") or values.ndim != 1 or not np.all(np.isfinite(values)):
        raise MetadataError(f"{label}: cannot tell which of the {size} levels of {dim!r} is the surface (no "
                            "'positive' attribute, standard_name depth or height); add positive=\"up\" or "
                            "\"down\" to it, or cut the file to one level")
    # Currents: the top of the ocean; wind: the bottom of the atmosphere.
    want_top = kind == "currents"
    highest = np.argmax(values) if positive == "up" else np.argmin(values)
    lowest = np.argmin(values) if positive == "up" else np.argmax(values)
    return int(highest if want_top else lowest)
