"""The options of georeferenced maps and real units (run and ensemble), and what a run in cells
takes from a georeference: its place on the globe for the summary, the .npz and run.nc.

Runs in real units are the model layer's (see real_units, which turns these options into its
calls); a run in cells keeps the simulator's own rules."""

from __future__ import annotations

import argparse
import dataclasses
from dataclasses import dataclass
from pathlib import Path

import numpy as np

from ..geo import GeoreferenceError, load_georeference
from ..geo.lonlat import LonLatError, parse_lonlat
from ..maps import MapSource
from ..scenario import Parameters, ResetInputs, ScenarioError
from .options import finite_float, nonnegative_float, positive_float, step_length

NETCDF_NAME = "run.nc"
COAST_RULES = ("strand", "stay")


def lonlat_pair(text: str) -> tuple[float, float]:
    try:
        return parse_lonlat(text)
    except LonLatError as error:
        raise argparse.ArgumentTypeError(str(error)) from None


def start_time(text: str) -> np.datetime64:
    try:
        return np.datetime64(text, "s")
    except ValueError:
        raise argparse.ArgumentTypeError(f"expected a time such as 2024-03-01T06:00, got {text!r}") from None


def start_or_offset(text: str):
    """A date (2024-03-01T06:00), or an offset from the first time every forcing file has a record
    (+6h, +90min, +1d) as a timedelta64."""
    from ..geo.forcing_time import TimeOffsetError, is_offset, parse_offset

    if is_offset(text):
        try:
            return parse_offset(text)
        except TimeOffsetError as error:
            raise argparse.ArgumentTypeError(str(error)) from None
    return start_time(text)


def forcing_source(text: str):
    """A forcing file or zarr store (a path), or a URL (OPeNDAP, or a zarr store over HTTP), kept as text."""
    from ..geo.forcing_sources import is_url

    return text if is_url(text) else Path(text)


def add_geo_options(command: argparse.ArgumentParser) -> None:
    """Placement by longitude/latitude, time steps in hours or minutes, currents and wind in m/s
    and forcing files."""
    place = command.add_argument_group(
        "longitude/latitude (maps with a georeference NAME.geo.json; see marlinth-sim map)")
    place.add_argument("--source-lonlat", dest="source_lonlat", type=lonlat_pair, action="append",
                       metavar="LON,LAT", help="a source at this point (water); repeat once per source")
    place.add_argument("--particle-lonlat", dest="particle_lonlat", type=lonlat_pair, action="append",
                       metavar="LON,LAT", help="an initial particle at this point; repeat per particle")
    units = command.add_argument_group(
        "real units (georeferenced maps): time steps in hours or minutes, velocities in m/s")
    step = units.add_mutually_exclusive_group()
    step.add_argument("--step-hours", type=step_length(3600.0), metavar="H", help="length of a time step in hours")
    step.add_argument("--step-minutes", type=step_length(60.0), metavar="M", help="length of a time step in minutes")
    units.add_argument("--current-ms", type=finite_float, nargs=2, metavar=("EAST", "NORTH"),
                       help="a uniform sea current in m/s (default: none, unless --currents-nc)")
    units.add_argument("--wind-ms", type=finite_float, nargs=2, metavar=("EAST", "NORTH"),
                       help="a uniform 10 m wind in m/s (default: none, unless --wind-nc)")
    units.add_argument("--currents-nc", type=forcing_source, metavar="FILE.nc",
                       help="sea currents from a CF NetCDF file, a zarr store or an OPeNDAP URL "
                            "(eastward/northward_sea_water_velocity, x/y_sea_water_velocity, or uo/vo, u/v) on a "
                            "regular, curvilinear, projected, staggered (ROMS, CROCO) or unstructured (UGRID, FVCOM) "
                            "grid, interpolated onto the cells and, with a time axis, in time")
    units.add_argument("--wind-nc", type=forcing_source, metavar="FILE.nc",
                       help="wind from a CF NetCDF file, a zarr store or an OPeNDAP URL (eastward/northward_wind, "
                            "x/y_wind, or u10/v10, WRF's U10/V10)")
    units.add_argument("--waves-nc", type=forcing_source, metavar="FILE.nc",
                       help="a wave model's file: its Stokes drift (sea_surface_wave_stokes_drift_x/y_velocity, or "
                            "VSDX/VSDY, uuss/vuss, ust/vst) joins the drift beside the currents and the windage "
                            "times the wind (default: no Stokes drift)")
    units.add_argument("--stokes-factor", type=finite_float, default=None, metavar="FACTOR",
                       help="share of the Stokes drift of --waves-nc that moves the oil (default: 1)")
    units.add_argument("--currents-var", nargs=2, metavar=("U", "V"),
                       help="the variables of --currents-nc holding the eastward and northward (or grid x and "
                            "y) components, when the file's names are not recognised")
    units.add_argument("--wind-var", nargs=2, metavar=("U", "V"),
                       help="the variables of --wind-nc holding the two components of the wind")
    units.add_argument("--currents-units", metavar="UNIT",
                       help="the unit of --currents-nc's velocities when the file gives none (m/s, cm/s, mm/s, "
                            "knot, km/h)")
    units.add_argument("--wind-units", metavar="UNIT", help="the unit of --wind-nc's velocities when the file "
                                                              "gives none")
    units.add_argument("--currents-frame", choices=("east-north", "grid"), default=None,
                       help="what the components named by --currents-var are along, when the file does not say: "
                            "east and north, or the axes of its curvilinear or projected grid (turned to east/north)")
    units.add_argument("--wind-frame", choices=("east-north", "grid"), default=None,
                       help="the same for --wind-var")
    units.add_argument("--windage", type=finite_float, default=None, metavar="FACTOR",
                       help="share of the wind speed that drives the oil (default: 0.03)")
    units.add_argument("--start", type=start_or_offset, metavar="TIME",
                       help="model time of the reset, e.g. 2024-03-01T06:00, or an offset from the first time "
                            "every forcing file has a record, e.g. +6h (the only start a file whose time axis has "
                            "no date takes) (default: that first time)")
    units.add_argument("--diffusivity", type=finite_float, default=None, metavar="K",
                       help="horizontal diffusivity in m²/s, turned into the jitter for the step length and "
                            "the cell size, so that the spread does not depend on the step length; excludes "
                            "--gamma (default: 1 m²/s; peers use 0 .. 10)")


def add_run_geo_options(run: argparse.ArgumentParser) -> None:
    """The spill's release, seeding shapes, direction in time, the coast rule, and the exports of a
    single run."""
    units = add_release_options(run)
    units.add_argument("--export", type=export_formats, default=None, metavar="FORMATS",
                       help="also write the final particles and the final oil per km² for GIS: geojson "
                            "(final_particles.geojson) and/or geotiff (final_density.tif), comma-separated")


def add_release_options(command: argparse.ArgumentParser):
    """The spill's release, seeding shapes, direction in time and the coast rule (run and ensemble)."""
    units = command.add_argument_group("the spill in real units")
    amount = units.add_mutually_exclusive_group()
    amount.add_argument("--spill-tonnes", type=positive_float, default=None, metavar="T",
                        help="the oil of the whole spill, in tonnes, shared equally by its particles (--fuel, "
                             "shared by the sources, and one per --particle-lonlat): the pictures and files then give "
                             "tonnes per km² as well as particles per km²")
    amount.add_argument("--oil-m3", type=positive_float, default=None, metavar="M3",
                        help="the oil released in all, in m³, like --spill-tonnes")
    units.add_argument("--release-hours", type=nonnegative_float, default=None, metavar="H",
                       help="release each source's particles at a steady rate over H hours (default: 0, all at once)")
    units.add_argument("--release-start", type=start_time, default=None, metavar="TIME",
                       help="when the release starts, e.g. 2024-03-01T06:00 (default: the run's start)")
    units.add_argument("--seed-radius", type=nonnegative_float, default=None, metavar="METRES",
                       help="spread each --source-lonlat's particles uniformly over a circle of this radius")
    units.add_argument("--seed-line", type=lonlat_pair, nargs=2, metavar=("LON,LAT", "LON,LAT"),
                       help="release along a line between two points (uniformly by length; with --release-hours "
                            "from the first point to the second, as a moving ship)")
    units.add_argument("--seed-geojson", type=Path, metavar="FILE",
                       help="release over the polygon(s) of a GeoJSON file, uniformly by area, none on land")
    units.add_argument("--seed-shapefile", type=Path, metavar="FILE",
                       help="release over the polygon(s) of a shapefile (in its own coordinate reference system)")
    units.add_argument("--backwards", action="store_true",
                       help="run back in time from the seeds (where did this oil come from?): velocities reversed, "
                            "forcing walked backwards, the spread kept; the coast blocks moves but strands nothing")
    units.add_argument("--coast", choices=COAST_RULES, default=None,
                       help="what a particle whose move is stopped by land does: strand (it leaves the water "
                            "and is recorded as stranded, where and when) or stay (it keeps its position and "
                            "may drift off again) (default: strand in real units, stay in cells and backwards)")
    return units


EXPORT_FORMATS = ("geojson", "geotiff")


def export_formats(text: str) -> tuple[str, ...]:
    formats = tuple(part.strip().lower() for part in text.split(",") if part.strip())
    unknown = [f for f in formats if f not in EXPORT_FORMATS]
    if not formats or unknown:
        raise argparse.ArgumentTypeError(f"expected formats among {', '.join(EXPORT_FORMATS)}, got {text!r}")
    return formats


@dataclass
class GeoSetup:
    """A run in cells: its parameters and reset inputs, the map's georeference when it has one, and
    the coast rule."""

    params: Parameters
    inputs: ResetInputs
    geo: object | None = None          # the map's Georeference, if it has one
    coast: str = "stay"                # "strand" or "stay"

    def summary_lines(self, final: dict) -> list[str]:
        """Where the sources and the oil are, in degrees, on a georeferenced map."""
        if self.geo is None:
            return []
        lines = []
        sources = final.get("source_points")
        if sources is not None and sources.shape[1]:
            points = self.geo.lonlat_of_positions(sources.astype(np.float64) + 0.5)
            lines.append("sources (lon, lat)   " + "; ".join(f"{lon:.4f}, {lat:.4f}" for lon, lat in points.T))
        positions = final.get("contamination_position")
        if positions is not None and positions.shape[1]:
            lonlat = self.geo.lonlat_of_positions(positions)
            lines.append(f"oil centre           lon {lonlat[0].mean():.4f}, lat {lonlat[1].mean():.4f} "
                         f"(lon {lonlat[0].min():.4f} .. {lonlat[0].max():.4f}, "
                         f"lat {lonlat[1].min():.4f} .. {lonlat[1].max():.4f})")
        return lines

    def lonlat_arrays(self, final: dict) -> dict[str, np.ndarray]:
        """The final positions in degrees for the .npz (row 0 longitude, row 1 latitude), and the
        latitude of every row and the longitude of every column of cells."""
        if self.geo is None:
            return {}
        arrays = {"contamination_lonlat": self.geo.lonlat_of_positions(final["contamination_position"]),
                  "cell_lat": self.geo.cell_lat(), "cell_lon": self.geo.cell_lon()}
        if final["source_points"].shape[1]:
            arrays["source_lonlat"] = self.geo.lonlat_of_positions(final["source_points"].astype(np.float64) + 0.5)
        return arrays


def needs_geo_extra(what: str, modules: tuple[str, ...]) -> None:
    """One clear error before the run, rather than a traceback after it."""
    import importlib.util

    missing = [name for name in modules if importlib.util.find_spec(name) is None]
    if missing:
        raise ScenarioError(f"{what} needs {', '.join(missing)}: install the geo extra (pip install 'marlinth[geo]')")


def apply_geo_options(args: argparse.Namespace, map_source: MapSource, params: Parameters,
                      inputs: ResetInputs) -> GeoSetup:
    """A run in cells: the map's georeference (a broken one only matters when it is used) and the
    coast rule (stay unless asked)."""
    try:
        geo = load_georeference(map_source.path)
    except GeoreferenceError:
        geo = None
    return GeoSetup(params=params, inputs=inputs, geo=geo, coast=getattr(args, "coast", None) or "stay")


# Options that only runs in real units use, and those that are no settings at all.
REAL_UNIT_SETTINGS = ("step_hours", "step_minutes", "current_ms", "wind_ms", "currents_nc", "wind_nc", "windage",
                      "start", "diffusivity", "spill_tonnes", "oil_m3", "release_hours", "release_start",
                      "seed_radius", "seed_line", "seed_geojson", "seed_shapefile", "backwards", "export",
                      "currents_var", "currents_units", "wind_var", "wind_units", "source_lonlat", "particle_lonlat",
                      "waves_nc", "stokes_factor", "currents_frame", "wind_frame")
NOT_SETTINGS = ("command", "out", "no_progress", "netcdf", "fps", "verbose", "html")


def run_settings(setup: GeoSetup, args: argparse.Namespace, params: Parameters) -> dict:
    """The settings of a run in cells, with the values it used, and the module's parameters."""
    skipped = NOT_SETTINGS + REAL_UNIT_SETTINGS
    settings = {name: (" ".join(map(str, value)) if isinstance(value, (list, tuple)) else value)
                for name, value in sorted(vars(args).items())
                if name not in skipped and value is not None and value is not False}
    settings["coast"] = setup.coast
    settings.update(gamma=params.gamma, capacity=params.max_contamination_value)
    settings.update({f"module_{name}": value for name, value in dataclasses.asdict(params).items()})
    return settings


def save_cell_run_netcdf(setup: GeoSetup, result, args: argparse.Namespace, path: Path) -> None:
    """The run in cells as a CF-1.10 trajectory file (see scenario.trajectory_dataset)."""
    from ..model import ModelError
    from ..model.output import write_netcdf
    from ..scenario.trajectory_dataset import cell_run_dataset

    dataset = cell_run_dataset(result, run_settings(setup, args, result.params), setup.geo)
    try:
        write_netcdf(dataset, path)
    except ModelError as error:
        raise ScenarioError(str(error)) from None
