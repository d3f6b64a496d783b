"""Whether the options ask for a run in real units or in cells: decided before anything of either
kind of run is imported (the model layer, for one, is imported only for a run in real units)."""

from __future__ import annotations

import argparse

from ..scenario import ScenarioError

# Options that only describe a run in real units.
REAL_UNIT_OPTIONS = ("step_hours", "step_minutes", "current_ms", "wind_ms", "currents_nc", "wind_nc", "waves_nc",
                     "stokes_factor", "windage",
                     "start", "diffusivity", "spill_tonnes", "oil_m3", "release_hours", "release_start",
                     "seed_radius", "seed_line", "seed_geojson", "seed_shapefile", "backwards", "export",
                     "oil", "water_temperature", "water_salinity", "wave_height")
LONLAT_OPTIONS = ("source_lonlat", "particle_lonlat")
# Options that describe a forcing file, and the file option each needs.
FORCING_FILE_OPTIONS = {"currents_var": "currents_nc", "currents_units": "currents_nc", "wind_var": "wind_nc",
                        "wind_units": "wind_nc", "currents_frame": "currents_nc", "wind_frame": "wind_nc",
                        "stokes_factor": "waves_nc"}


def option_name(name: str) -> str:
    return "--" + name.replace("_", "-")


def named(names: list[str], singular: str, plural: str) -> str:
    """'--dt does not apply' / '--dt and --kw do not apply'."""
    listed = names[0] if len(names) == 1 else ", ".join(names[:-1]) + " and " + names[-1]
    return f"{listed} {singular if len(names) == 1 else plural}"


def given(args: argparse.Namespace, name: str) -> bool:
    value = getattr(args, name, None)
    return value is not None and value is not False


def real_unit_options_used(args: argparse.Namespace) -> list[str]:
    return [option_name(name) for name in REAL_UNIT_OPTIONS + LONLAT_OPTIONS if given(args, name)]


def in_real_units(args: argparse.Namespace) -> bool:
    """True when the options ask for a run in real units; a ScenarioError when they use real-unit
    or longitude/latitude options without the time step that real units need."""
    for option, file_option in FORCING_FILE_OPTIONS.items():
        if given(args, option) and not given(args, file_option):
            raise ScenarioError(f"{option_name(option)} describes the file of {option_name(file_option)}, "
                                "which is not given")
    if given(args, "step_hours") or given(args, "step_minutes"):
        return True
    used = real_unit_options_used(args)
    if used:
        raise ScenarioError(named(used, "needs", "need") + " the length of a time step: --step-minutes or "
                            "--step-hours (longitude/latitude and m/s are real units; without a time step a run "
                            "is in cells)")
    return False
