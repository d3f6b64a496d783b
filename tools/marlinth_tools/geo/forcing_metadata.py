"""What a forcing file says about itself: which variables hold the two components, whether they are
eastward/northward or along the grid's axes, and their units.

Everything is read from the CF attributes (`standard_name`, `units`) and only then from the names
models commonly use; what cannot be told from the file is refused with a line that says what was
found and how to name it on the command line. The time axis is read by `forcing_time`, the levels by
`forcing_levels`."""

from __future__ import annotations

from dataclasses import dataclass

from .velocity_units import VelocityUnitError, metres_per_second

EAST_NORTH, GRID = "east-north", "grid"
FRAMES = (EAST_NORTH, GRID)
KINDS = ("currents", "wind", "waves")
# (first, second) standard names, most specific first. Eastward/northward components:
EARTH_STANDARD_NAMES = {
    "currents": (("eastward_sea_water_velocity", "northward_sea_water_velocity"),
                 ("surface_eastward_sea_water_velocity", "surface_northward_sea_water_velocity"),
                 ("baroclinic_eastward_sea_water_velocity", "baroclinic_northward_sea_water_velocity")),
    "wind": (("eastward_wind", "northward_wind"),),
    "waves": (("sea_surface_wave_stokes_drift_eastward_velocity", "sea_surface_wave_stokes_drift_northward_velocity"),
              ("eastward_surface_stokes_drift", "northward_surface_stokes_drift")),
}
# Components along the grid's own x and y axes, which must be rotated to east/north (on a regular
# longitude/latitude grid x is east and y north):
GRID_STANDARD_NAMES = {
    "currents": (("x_sea_water_velocity", "y_sea_water_velocity"),
                 ("sea_water_x_velocity", "sea_water_y_velocity"),
                 ("sea_water_x_velocity_at_u_location", "sea_water_y_velocity_at_v_location")),
    "wind": (("x_wind", "y_wind"), ("grid_eastward_wind", "grid_northward_wind")),
    "waves": (("sea_surface_wave_stokes_drift_x_velocity", "sea_surface_wave_stokes_drift_y_velocity"),),
}
# Names models write, with the frame they are in: east/north (Copernicus' uo/vo, ERA5's u10/v10, ...)
# or along the grid (NEMO's vozocrtx/vomecrty and uoce/voce, ROMS' and CROCO's u/v, WRF's U10/V10).
SHORT_NAMES = {
    "currents": ((("uo", "vo"), EAST_NORTH), (("u_eastward", "v_northward"), EAST_NORTH),
                 (("water_u", "water_v"), EAST_NORTH), (("u_velocity", "v_velocity"), EAST_NORTH),
                 (("vozocrtx", "vomecrty"), GRID), (("uoce", "voce"), GRID), (("sozocrtx", "somecrty"), GRID),
                 (("ssu", "ssv"), GRID), (("u", "v"), GRID)),
    "wind": ((("u10", "v10"), EAST_NORTH), (("ugrd10m", "vgrd10m"), EAST_NORTH),
             (("UGRD_10maboveground", "VGRD_10maboveground"), EAST_NORTH), (("Uwind", "Vwind"), EAST_NORTH),
             (("U10", "V10"), GRID), (("u", "v"), GRID)),
    "waves": ((("VSDX", "VSDY"), EAST_NORTH), (("uuss", "vuss"), EAST_NORTH), (("ust", "vst"), EAST_NORTH),
              (("usd", "vsd"), EAST_NORTH), (("stokes_u", "stokes_v"), EAST_NORTH)),
}
UNITS_OPTION = {"currents": "--currents-units", "wind": "--wind-units", "waves": "--waves-units"}
VAR_OPTION = {"currents": "--currents-var", "wind": "--wind-var", "waves": "--waves-var"}
FRAME_OPTION = {"currents": "--currents-frame", "wind": "--wind-frame", "waves": "--waves-frame"}


class MetadataError(ValueError):
    """The file does not say enough about itself; the message is for the user."""


@dataclass(frozen=True)
class Components:
    first: str          # eastward, or along the grid's x axis
    second: str         # northward, or along the grid's y axis
    frame: str | None   # EAST_NORTH, GRID, or None when neither the file nor the user says
    told_by: str = ""   # how the frame is known: "standard names", "names", "the user"

    @property
    def grid_relative(self) -> bool:
        return self.frame == GRID


def _frame_of_standard_names(dataset, kind: str, first: str, second: str) -> str | None:
    pair = (str(dataset[first].attrs.get("standard_name", "")), str(dataset[second].attrs.get("standard_name", "")))
    if pair in EARTH_STANDARD_NAMES[kind]:
        return EAST_NORTH
    if pair in GRID_STANDARD_NAMES[kind]:
        return GRID
    return None


def find_components(dataset, kind: str, label: str, names: tuple[str, str] | None = None,
                    frame: str | None = None) -> Components:
    """The two variables holding the vector, by the names given, by standard_name, else by short name,
    and the frame they are in (the user's `frame` first, then the standard names, then the names)."""
    if frame is not None and frame not in FRAMES:
        raise MetadataError(f"{FRAME_OPTION[kind]} {frame!r} is not a frame: give east-north or grid")
    variables = list(dataset.data_vars)
    if names is not None:
        missing = [name for name in names if name not in dataset.variables]
        if missing:
            raise MetadataError(f"{label} has no variable {', '.join(map(repr, missing))} (it has "
                                f"{', '.join(variables)})")
        if frame is not None:
            return Components(names[0], names[1], frame, "the user")
        stated = _frame_of_standard_names(dataset, kind, *names)
        if stated is not None:
            return Components(names[0], names[1], stated, "standard names")
        known = dict(SHORT_NAMES[kind]).get(tuple(names))
        return Components(names[0], names[1], known, "names" if known else "")
    by_standard_name = {str(dataset[name].attrs.get("standard_name", "")): name for name in variables}
    for table, table_frame in ((EARTH_STANDARD_NAMES, EAST_NORTH), (GRID_STANDARD_NAMES, GRID)):
        for first, second in table[kind]:
            if first in by_standard_name and second in by_standard_name:
                found = (by_standard_name[first], by_standard_name[second])
                return Components(*found, frame or table_frame, "the user" if frame else "standard names")
    for (first, second), name_frame in SHORT_NAMES[kind]:
        if first in dataset.data_vars and second in dataset.data_vars:
            return Components(first, second, frame or name_frame, "the user" if frame else "names")
    wanted = " or ".join(f"{e}/{n}" for e, n in EARTH_STANDARD_NAMES[kind] + GRID_STANDARD_NAMES[kind])
    short = ", ".join(f"{e}/{n}" for (e, n), _ in SHORT_NAMES[kind])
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
