"""Longitude/latitude and real units for `run` and `ensemble`, on maps with a georeference
(NAME.geo.json beside NAME.csv).

In real units the tools run the module with dt = 1, kw = 1 and kc = 1 and no wind of its own, and
hand it per-cell fields that are each step's displacement in cells: currents plus windage times the
wind, in m/s, converted per row (a cell's east-west size shrinks with the cosine of latitude). A
wind that varies over the map cannot be the module's one wind vector, so it is folded into the
current fields too. Forcing read from files with a time axis is updated before every step."""

from __future__ import annotations

import argparse
import dataclasses
from dataclasses import dataclass
from pathlib import Path

import numpy as np

from ..geo import GeoreferenceError, load_georeference
from ..geo.lonlat import LonLatError, parse_lonlat
from ..maps import MapSource, read_map_grid
from ..scenario import Parameters, ResetInputs, ScenarioError
from .options import DEFAULTS, finite_float, nonnegative_float, positive_float, step_length

NETCDF_NAME = "run.nc"
# An ensemble in real units with forcing that changes in time holds the fields of every step.
MAX_ENSEMBLE_FIELD_BYTES = 2 * 2**30
REAL_UNIT_OPTIONS = ("step_hours", "step_minutes", "current_ms", "wind_ms", "currents_nc", "wind_nc", "windage",
                     "start", "diffusivity", "spill_tonnes", "oil_m3")
# Without a cell cap: no particle is ever moved to a free cell because its cell is full.
NO_CAP = 2**31 - 1
COAST_RULES = ("strand", "stay")
# Options that only describe a forcing file, and the file option each needs.
FORCING_FILE_OPTIONS = {"currents_var": "currents_nc", "currents_units": "currents_nc", "wind_var": "wind_nc",
                        "wind_units": "wind_nc"}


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
    units.add_argument("--currents-nc", type=Path, metavar="FILE.nc",
                       help="sea currents from a CF NetCDF file (eastward/northward_sea_water_velocity, "
                            "x/y_sea_water_velocity, or uo/vo, u/v) on a regular, curvilinear, projected, "
                            "staggered (ROMS, CROCO) or unstructured (UGRID, FVCOM) grid, interpolated onto "
                            "the cells and, with a time axis, in time")
    units.add_argument("--wind-nc", type=Path, metavar="FILE.nc",
                       help="wind from a CF NetCDF file (eastward/northward_wind, x/y_wind, or u10/v10, u/v)")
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
    units.add_argument("--windage", type=finite_float, default=None, metavar="FACTOR",
                       help="share of the wind speed that drives the oil (default: 0.03)")
    units.add_argument("--start", type=start_time, metavar="TIME",
                       help="model time of the reset, e.g. 2024-03-01T06:00 (default: the first time "
                            "every forcing file has a record)")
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
    """A scenario placed on the globe: what the run needs besides its parameters and reset inputs."""

    params: Parameters
    inputs: ResetInputs
    geo: object | None = None          # the map's Georeference, if it has one
    schedule: object | None = None     # ForcingSchedule in real units
    step_seconds: float | None = None
    coast: str = "stay"                # "strand" or "stay"
    diffusivity: float | None = None   # m²/s, in real units
    oil_amount: tuple[float, str] | None = None  # (amount, "t" or "m³") released in all
    pictured: dict = dataclasses.field(default_factory=dict)  # what the pictures draw in real units

    def picture_options(self) -> dict:
        """Keyword arguments for the pictures: the wind and currents in m/s, the model time."""
        if not self.real_units:
            return {}
        return dict(self.pictured, start=self.schedule.start, step_seconds=self.step_seconds)

    @property
    def real_units(self) -> bool:
        return self.schedule is not None

    def fields_per_step(self, steps: int) -> tuple[np.ndarray, np.ndarray] | None:
        """The fields of every step, for ensemble members (which may run on other machines), when
        the forcing changes in time; None when the fields of the reset hold throughout."""
        if not self.real_units or not self.schedule.time_dependent:
            return None
        geo = self.geo
        size = 2 * steps * geo.x_size * geo.y_size * 8
        if size > MAX_ENSEMBLE_FIELD_BYTES:
            raise ScenarioError(f"the fields of {steps} steps on {geo.x_size} x {geo.y_size} cells would take "
                                f"{size / 2**30:.1f} GiB, more than the {MAX_ENSEMBLE_FIELD_BYTES // 2**30} GiB an "
                                "ensemble may hold: run fewer or longer steps, or use a coarser map")
        v = np.empty((steps, geo.y_size, geo.x_size))
        u = np.empty_like(v)
        for k in range(steps):
            v[k], u[k] = self.schedule.fields_of_step(k)
        return v, u

    def summary_lines(self, final: dict) -> list[str]:
        """Where the sources and the oil are, in degrees; the time step in real units."""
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
        if self.real_units:
            start = self.schedule.start
            when = "" if start is None else f"; reset at {np.datetime_as_string(start, unit='s')}"
            lines.append(f"real units           a step is {self.step_seconds / 60:g} minutes; windage "
                         f"{self.schedule.windage:g}, the wind folded into the current fields{when}")
            lines += self.forcing_lines()
        return lines

    def forcing_lines(self) -> list[str]:
        """What the summary says about the forcing files beyond the run itself."""
        return forcing_fill_lines(self.schedule) if self.real_units else []

    def oil_lines(self, result) -> list[str]:
        """The spill's amount: per particle, afloat, stranded; and how the spread was set."""
        if not self.real_units:
            return []
        lines = []
        if self.diffusivity is not None:
            lines.append(f"spread               diffusivity {self.diffusivity:g} m²/s "
                         f"(gamma {result.params.gamma:.4g} cells a step)")
        if self.oil_amount is not None:
            from ..scenario.outputs import particle_share

            amount, unit = self.oil_amount
            share = particle_share(result, amount)
            tally = result.tally
            released = tally.initial + tally.released if tally.known else None
            text = f"oil                  {amount:g} {unit} in all, {share:.4g} {unit} a particle: " \
                   f"{result.afloat_per_step[-1] * share:.4g} {unit} afloat"
            if result.coast == "strand":
                text += f", {result.stranded * share:.4g} {unit} stranded"
            if released is not None:
                text += f", {released * share:.4g} {unit} released so far"
            lines.append(text)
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


def forcing_fill_lines(schedule) -> list[str]:
    """How many water cells took the nearest model water's value (on the model's land or missing
    values), per forcing file; a warning above the share at which the forcing near the coast is mostly
    the model's coast rather than its sea."""
    from ..geo.forcing import FILLED_WARNING_SHARE

    lines = []
    for forcing in (schedule.currents, schedule.wind):
        filled = getattr(forcing, "filled_cells", None)
        if filled is None:
            continue
        share = forcing.filled_share
        name = f"{forcing.kind} filled".ljust(20)
        lines.append(f"{name} {filled} of {forcing.water_cells} water cells ({100 * share:.1f} %) took the value "
                     "of the nearest model water (the model's land or missing values)")
        if share > FILLED_WARNING_SHARE:
            lines.append(f"warning: {100 * share:.1f} % of the water cells have no {forcing.kind} of their own in "
                         f"{forcing.path.name!r}: its grid is coarse for this map or its coast lies elsewhere")
    return lines


def needs_geo_extra(what: str, modules: tuple[str, ...]) -> None:
    """One clear error before the run, rather than a traceback after it."""
    import importlib.util

    missing = [name for name in modules if importlib.util.find_spec(name) is None]
    if missing:
        raise ScenarioError(f"{what} needs {', '.join(missing)}: install the geo extra (pip install 'marlinth[geo]')")


def _given(args: argparse.Namespace, name: str) -> bool:
    return getattr(args, name, None) is not None


def apply_geo_options(args: argparse.Namespace, map_source: MapSource, params: Parameters,
                      inputs: ResetInputs) -> GeoSetup:
    """Turns the geo options into parameters, reset inputs and a forcing schedule; every conflict
    and every point or file that cannot be used ends in a ScenarioError with a precise message."""
    if _given(args, "currents_nc") or _given(args, "wind_nc"):
        needs_geo_extra("reading forcing files", ("xarray", "netCDF4", "scipy", "pyproj", "cf_xarray", "pint",
                                                  "matplotlib"))
    for option, file_option in FORCING_FILE_OPTIONS.items():
        if _given(args, option) and not _given(args, file_option):
            raise ScenarioError(f"--{option.replace('_', '-')} describes the file of --{file_option.replace('_', '-')}, "
                                "which is not given")
    lonlat_used = bool(args.source_lonlat or args.particle_lonlat)
    real_used = [f"--{name.replace('_', '-')}" for name in REAL_UNIT_OPTIONS if _given(args, name)]
    coast = getattr(args, "coast", None)
    if not lonlat_used and not real_used:
        try:
            geo = load_georeference(map_source.path)
        except GeoreferenceError:
            geo = None  # a broken georeference only matters when it is used
        return GeoSetup(params=params, inputs=inputs, geo=geo, coast=coast or "stay")

    grid = read_map_grid(map_source.path)
    try:
        geo = load_georeference(map_source.path, grid.shape)
    except GeoreferenceError as error:
        raise ScenarioError(str(error)) from None
    if geo is None:
        used = (["--source-lonlat"] if args.source_lonlat else []) + \
               (["--particle-lonlat"] if args.particle_lonlat else []) + real_used
        raise ScenarioError(f"{', '.join(used)} need a georeferenced map: map {map_source.name!r} has no "
                            f"{map_source.path.stem}.geo.json beside it (marlinth-sim map builds both)")

    inputs = _placed(args, geo, grid, inputs)
    if args.source_lonlat and args.sources is None:
        params = dataclasses.replace(params, number_of_sources=len(args.source_lonlat))
    if not real_used:
        return GeoSetup(params=params, inputs=inputs, geo=geo, coast=coast or "stay")
    setup = _in_real_units(args, geo, grid, params, inputs, real_used)
    setup.coast = coast or "strand"
    return setup


def warn(message: str) -> None:
    """A warning on stderr: the run goes on."""
    import sys

    if sys.stderr is not None:
        print(f"marlinth-sim: warning: {message}", file=sys.stderr, flush=True)


def _placed(args, geo, grid, inputs: ResetInputs) -> ResetInputs:
    from ..geo.lonlat import cell_of_lonlat, position_of_lonlat

    if args.source_lonlat and args.source_points:
        raise ScenarioError("give the sources either as cells (--source) or as points (--source-lonlat), not both")
    if args.particle_lonlat and args.particles:
        raise ScenarioError("give the particles either as cells (--particle) or as points (--particle-lonlat), "
                            "not both")
    try:
        if args.source_lonlat:
            cells = [cell_of_lonlat(geo, grid, lon, lat, "source") for lon, lat in args.source_lonlat]
            inputs = dataclasses.replace(inputs, sources=np.array(cells, dtype=np.int32).T)
        if args.particle_lonlat:
            points = [position_of_lonlat(geo, grid, lon, lat, "particle") for lon, lat in args.particle_lonlat]
            inputs = dataclasses.replace(inputs, particles=np.array(points, dtype=np.float64).T)
    except LonLatError as error:
        raise ScenarioError(str(error)) from None
    return inputs


def _in_real_units(args, geo, grid, params: Parameters, inputs: ResetInputs,
                   real_used: list[str]) -> GeoSetup:
    from ..geo.field_updates import ForcingSchedule
    from ..geo.forcing import ConstantForcing, ForcingError, NetcdfForcing
    from ..geo.units import DEFAULT_WINDAGE, NO_WIND, REAL_UNIT_DT, REAL_UNIT_KC, REAL_UNIT_KW, CellScaling

    if args.step_hours is None and args.step_minutes is None:
        raise ScenarioError(f"{', '.join(real_used)} need the length of a time step: --step-hours or --step-minutes")
    conflicts = [(args.dt != DEFAULTS.dt, "--dt"), (args.kw != DEFAULTS.kw, "--kw"), (args.kc != DEFAULTS.kc, "--kc"),
                 (args.wind is not None, "--wind"), (args.currents is not None, "--currents"),
                 (args.triangular, "--triangular")]
    clashing = [name for clash, name in conflicts if clash]
    if clashing:
        raise ScenarioError(f"{', '.join(clashing)} do not apply in real units (--step-hours or --step-minutes): "
                            "the time step, --current-ms/--currents-nc and --wind-ms/--wind-nc with "
                            "--windage set the motion")
    if args.current_ms is not None and args.currents_nc is not None:
        raise ScenarioError("give the currents either as --current-ms or as --currents-nc, not both")
    if args.wind_ms is not None and args.wind_nc is not None:
        raise ScenarioError("give the wind either as --wind-ms or as --wind-nc, not both")
    windage = DEFAULT_WINDAGE if args.windage is None else args.windage
    if windage < 0:
        raise ScenarioError(f"--windage must be at least 0, got {windage:g}")
    step_seconds = args.step_hours * 3600.0 if args.step_hours is not None else args.step_minutes * 60.0

    water = grid == 1
    try:
        currents = (NetcdfForcing(args.currents_nc, "currents", geo, grid, names=_names(args, "currents_var"),
                                  units=getattr(args, "currents_units", None))
                    if args.currents_nc is not None else ConstantForcing(*(args.current_ms or (0.0, 0.0)), water))
        wind = (NetcdfForcing(args.wind_nc, "wind", geo, grid, names=_names(args, "wind_var"),
                              units=getattr(args, "wind_units", None))
                if args.wind_nc is not None else ConstantForcing(*(args.wind_ms or (0.0, 0.0)), water))
        schedule = ForcingSchedule(CellScaling(geo, step_seconds), currents, wind, windage, start=args.start)
        schedule.prepare(args.steps)
        v, u = schedule.initial_fields()
    except ForcingError as error:
        raise ScenarioError(str(error)) from None
    gamma, diffusivity = _jitter(args, geo, step_seconds)
    capacity = NO_CAP
    if getattr(args, "capacity", None) is not None:
        capacity = args.capacity
        if capacity < NO_CAP:
            warn(f"--capacity {capacity} caps the particles per cell: particles headed for a full cell are "
                 "moved to a free cell nearby, which moves the oil (leave it out for no cap)")
    params = dataclasses.replace(params, dt=REAL_UNIT_DT, kw=REAL_UNIT_KW, kc=REAL_UNIT_KC, gamma=gamma,
                                 max_contamination_value=capacity)
    inputs = dataclasses.replace(inputs, v=v, u=u, wind=NO_WIND.copy())
    pictured = _pictured(schedule, water, step_seconds, args.wind_ms)
    amount = ((args.spill_tonnes, "t") if getattr(args, "spill_tonnes", None) is not None
              else (args.oil_m3, "m³") if getattr(args, "oil_m3", None) is not None else None)
    return GeoSetup(params=params, inputs=inputs, geo=geo, schedule=schedule, step_seconds=step_seconds,
                    diffusivity=diffusivity, oil_amount=amount, pictured=pictured)


def _pictured(schedule, water: np.ndarray, step_seconds: float, wind_ms) -> dict:
    """The wind as given (uniform, or the mean over the water of the file's wind during the first
    step) and the currents of the first step, in m/s, for the pictures."""
    middle = step_seconds / 2
    current_east, current_north = schedule.currents.at(middle)
    if schedule.wind.time_dependent or not hasattr(schedule.wind, "east"):
        wind_east, wind_north = schedule.wind.at(middle)
        wind = (float(np.mean(wind_east[water])), float(np.mean(wind_north[water])))
        note = "mean of the file over the water, first step"
    else:
        wind = tuple(float(w) for w in (wind_ms or (0.0, 0.0)))
        note = ""
    return {"wind_ms": wind, "wind_note": note,
            "current_ms": (np.array(current_east, dtype=np.float64), np.array(current_north, dtype=np.float64))}


def _jitter(args, geo, step_seconds: float) -> tuple[float, float | None]:
    """gamma and the diffusivity (None when --gamma gave the jitter in cells)."""
    from ..geo.diffusion import DEFAULT_DIFFUSIVITY, anisotropy_warning, gamma_for_diffusivity

    if getattr(args, "gamma", None) is not None:
        if args.diffusivity is not None:
            raise ScenarioError("give the spread either as --diffusivity (m²/s) or as --gamma (cells per step), "
                                "not both")
        if args.gamma != 0:
            warn(f"--gamma {args.gamma:g} is a jitter in cells per step: the spread then depends on the step "
                 "length and the cell size (--diffusivity K in m²/s does not)")
        return args.gamma, None
    diffusivity = DEFAULT_DIFFUSIVITY if args.diffusivity is None else args.diffusivity
    if diffusivity < 0:
        raise ScenarioError(f"--diffusivity must be at least 0 m²/s, got {diffusivity:g}")
    if diffusivity > 0:
        message = anisotropy_warning(geo)
        if message:
            warn(message)
    return gamma_for_diffusivity(diffusivity, step_seconds, geo), diffusivity


# Options that only runs in cells use: a run in real units does not record them (the module's own
# values are recorded as module_*).
CELL_ONLY_OPTIONS = ("dt", "kw", "kc", "wind", "currents", "triangular", "gamma", "capacity", "plain")
NOT_SETTINGS = ("command", "out", "no_progress", "netcdf", "fps", "verbose")


def run_settings(setup: GeoSetup, args: argparse.Namespace, params: Parameters) -> dict:
    """The settings that apply to the run, with the values it used: options left out are recorded
    at their defaults when they act, and not at all when they do not."""
    from ..geo.units import DEFAULT_WINDAGE

    skipped = NOT_SETTINGS + (CELL_ONLY_OPTIONS if setup.real_units else REAL_UNIT_OPTIONS)
    settings = {name: (" ".join(map(str, value)) if isinstance(value, (list, tuple)) else value)
                for name, value in sorted(vars(args).items())
                if name not in skipped and value is not None}
    settings["coast"] = setup.coast
    if setup.real_units:
        settings["windage"] = DEFAULT_WINDAGE if args.windage is None else args.windage
        settings["step_seconds"] = setup.step_seconds
        if setup.diffusivity is not None:
            settings["diffusivity_m2_s"] = setup.diffusivity
        else:
            settings["gamma"] = params.gamma
        if params.max_contamination_value != NO_CAP:
            settings["capacity"] = params.max_contamination_value
    else:
        settings.update(gamma=params.gamma, capacity=params.max_contamination_value)
    settings.update({f"module_{name}": value for name, value in dataclasses.asdict(params).items()})
    return settings


def _names(args, option: str) -> tuple[str, str] | None:
    names = getattr(args, option, None)
    return None if names is None else tuple(names)


def save_run_netcdf(setup: GeoSetup, result, args: argparse.Namespace, path: Path) -> None:
    """The run as CF-1.8 NetCDF, every option and the module's parameters as attributes."""
    from ..geo.run_netcdf import RunFrames, RunNetcdfError, write_run_netcdf

    from ..scenario.outputs import particle_share

    settings = run_settings(setup, args, result.params)
    share = None
    if setup.oil_amount is not None:
        share = (particle_share(result, setup.oil_amount[0]), setup.oil_amount[1])
    stranding = result.coast == "strand"
    frames = RunFrames(grid=result.grid, steps=result.frame_steps, density=result.frames,
                       positions=result.frame_positions, per_area=result.per_area, oil_per_particle=share,
                       stranded_per_step=result.stranded_per_step if stranding else None,
                       stranded_step=result.stranded_step if stranding else None,
                       stranded_position=result.stranded_position if stranding else None)
    start = setup.schedule.start if setup.real_units else None
    try:
        write_run_netcdf(path, frames, setup.geo, settings, step_seconds=setup.step_seconds, start=start)
    except RunNetcdfError as error:
        raise ScenarioError(str(error)) from None
