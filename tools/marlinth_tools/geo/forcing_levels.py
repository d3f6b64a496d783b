"""The vertical axis of a forcing variable and the level that drives the oil.

An axis is vertical when its CF attributes say so (`positive`, `axis: Z`, a vertical standard_name),
when its units are a length, a pressure or sigma/s-levels, or when its name is a level's (depth*,
lev, level, z, s_rho, siglay, bottom_top, ...); never by elimination: an axis without attributes
that none of these name (a `month`) is not a level, and is refused unless it holds one value.
Pressure levels are never near the surface as a 10 m wind is, and neither is a file whose nearest
level lies far from it: both are refused rather than read as surface forcing."""

from __future__ import annotations

import numpy as np

from .forcing_metadata import MetadataError

# standard_name -> the direction in which values grow, when `positive` is missing.
VERTICAL_STANDARD_NAMES = {"depth": "down", "height": "up", "altitude": "up", "air_pressure": "down",
                           "ocean_s_coordinate_g1": "up", "ocean_s_coordinate_g2": "up",
                           "ocean_s_coordinate": "up", "ocean_sigma_coordinate": "up",
                           "ocean_sigma/general_coordinate": "up", "atmosphere_sigma_coordinate": "down",
                           "atmosphere_hybrid_sigma_pressure_coordinate": "down",
                           "model_level_number": None, "height_above_ground": "up"}
LEVEL_NAMES = ("lev", "level", "levels", "z", "zlev", "depth", "deptht", "depthu", "depthv", "depthw",
               "s_rho", "s_w", "siglay", "siglev", "sigma", "bottom_top", "bottom_top_stag", "height",
               "plev", "pressure", "isobaric", "isobaricinhpa", "pressure_level", "altitude", "nz",
               "k", "nav_lev", "olevel", "alt", "heightaboveground")
DEPTH_NAME_PREFIXES = ("depth", "nav_lev", "olevel")  # NEMO's deptht/depthu/depthv, Copernicus' depth
PRESSURE_UNITS = {"pa": 1.0, "hpa": 100.0, "kpa": 1000.0, "mbar": 100.0, "millibar": 100.0, "millibars": 100.0,
                  "mb": 100.0, "bar": 1e5}
LENGTH_UNITS = {"m": 1.0, "meter": 1.0, "meters": 1.0, "metre": 1.0, "metres": 1.0, "km": 1000.0, "cm": 0.01}
SIGMA_UNITS = ("sigma_level", "sigma", "level", "1", "s_level", "layer")
# The nearest level must lie within this distance of the sea surface (currents) or the ground (wind).
NEAR_SURFACE_M = {"currents": 10.0, "wind": 20.0, "waves": 10.0}


def _unit(attrs) -> str:
    return str(attrs.get("units", "")).strip().lower()


def is_vertical(dataset, dim: str) -> bool:
    attrs = dataset[dim].attrs if dim in dataset.variables else {}
    unit = _unit(attrs)
    return bool(str(attrs.get("positive", "")).lower() in ("up", "down") or attrs.get("axis") == "Z"
                or attrs.get("standard_name") in VERTICAL_STANDARD_NAMES or unit in PRESSURE_UNITS
                or unit in LENGTH_UNITS or unit == "sigma_level" or dim.lower() in LEVEL_NAMES
                or dim.lower().startswith(DEPTH_NAME_PREFIXES))


def _levels_text(values: np.ndarray, unit: str) -> str:
    low, high = float(np.min(values)), float(np.max(values))
    return f"{low:g}–{high:g} {unit}" if low != high else f"{low:g} {unit}"


def surface_level(dataset, dim: str, kind: str, label: str) -> int:
    """The index along a vertical dimension of the level that drives the oil: the sea surface (the
    top level) for currents and waves, the level nearest the ground for wind; chosen by value and the
    axis' direction, whatever the storage order."""
    size = dataset.sizes[dim]
    attrs = dataset[dim].attrs if dim in dataset.variables else {}
    unit = _unit(attrs)
    if dim in dataset.variables:
        # FVCOM gives its sigma levels per node, siglay(siglay, node): the levels at the first one.
        coordinate = dataset[dim]
        coordinate = coordinate.transpose(dim, ...).isel({d: 0 for d in coordinate.dims if d != dim})
        values = np.asarray(coordinate.values, dtype=np.float64)
    else:
        values = None
    if unit in PRESSURE_UNITS and values is not None:
        raise MetadataError(f"{label}: no near-surface {kind}: the levels are "
                            f"{_levels_text(values, str(attrs.get('units')))} (pressure levels of {dim!r}); give a "
                            f"file of the {'10 m wind' if kind == 'wind' else 'surface'}")
    want_top = kind != "wind"  # currents and waves: the top of the ocean; wind: the bottom of the atmosphere
    if size == 1:
        if values is not None:
            _check_near_surface(values, 0, unit, dim, attrs, kind, label, want_top)
        return 0
    if values is None:
        raise MetadataError(f"{label}: cannot tell which of the {size} levels of {dim!r} is the surface: it "
                            "has no coordinate values; cut the file to one level")
    positive = str(attrs.get("positive", "")).lower() or None
    if positive is None:
        positive = VERTICAL_STANDARD_NAMES.get(str(attrs.get("standard_name", "")))
    if positive is None and dim.lower().startswith(DEPTH_NAME_PREFIXES):
        positive = "down"
    if positive is None and unit in LENGTH_UNITS and kind == "wind":
        positive = "up"  # heights above the ground
    if positive is None and unit in LENGTH_UNITS and np.all(np.isfinite(values)):
        positive = "down" if np.all(values >= 0) else "up" if np.all(values <= 0) else None
    if positive not in ("up", "down") or values.ndim != 1 or not np.all(np.isfinite(values)):
        raise MetadataError(f"{label}: cannot tell which of the {size} levels of {dim!r} is the surface (no "
                            "'positive' attribute, standard_name depth or height); add positive=\"up\" or "
                            "\"down\" to it, or cut the file to one level")
    highest = int(np.argmax(values) if positive == "up" else np.argmin(values))
    lowest = int(np.argmin(values) if positive == "up" else np.argmax(values))
    chosen = highest if want_top else lowest
    _check_near_surface(values, chosen, unit, dim, attrs, kind, label, want_top)
    return chosen


def _check_near_surface(values, chosen: int, unit: str, dim: str, attrs, kind: str, label: str, want_top: bool):
    if unit not in LENGTH_UNITS or not np.isfinite(values[chosen]):
        return
    distance = abs(float(values[chosen])) * LENGTH_UNITS[unit]
    if distance > NEAR_SURFACE_M[kind]:
        where = "surface" if want_top else "ground"
        raise MetadataError(f"{label}: no near-surface {kind}: the levels of {dim!r} are "
                            f"{_levels_text(values, str(attrs.get('units')))}, the nearest {distance:g} m from "
                            f"the {where}; give a file with a level within {NEAR_SURFACE_M[kind]:g} m of it")


def level_selection(dataset, variable, time: str | None, hdims: tuple[str, ...], kind: str, label: str) -> dict:
    """{dim: index} for every dimension of `variable` that is neither time nor horizontal: its surface
    level, or the single value of any other axis; an axis of several values that is not a level is refused."""
    chosen = {}
    others = [d for d in variable.dims if d != time and d not in hdims]
    for dim in others:
        if is_vertical(dataset, dim):
            chosen[dim] = surface_level(dataset, dim, kind, label)
    for dim in others:
        if dim in chosen:
            continue
        size = dataset.sizes[dim]
        if size != 1:
            raise MetadataError(f"{label}: {variable.name!r} runs along {dim!r} ({size} values), which is neither "
                                "its time, a level nor its grid; cut the file to one value of it")
        chosen[dim] = 0
    return chosen
