"""The options of a real-unit run turned into the model layer's calls: a `SpillModel` with its
forcing and seeds, and the settings of its run. Nothing here computes anything physical.

A run is in real units when it is given a time step (--step-minutes or --step-hours); it then needs
a georeferenced map, and the options of runs in cells (--dt, --kw, --kc, --wind, --currents,
--triangular, --flow) do not apply. The spill's particles (--fuel, 1000 by default) are shared
equally by its release seeds (--source-lonlat points or circles, --source cells, --seed-line,
--seed-geojson, --seed-shapefile); --particle-lonlat and --particle add one particle each at the
start; --spill-tonnes or --oil-m3 is shared by all the particles."""

from __future__ import annotations

import argparse
import math
from dataclasses import dataclass

import numpy as np

from ..maps import MapSource
from ..model import Map, ModelError, SpillModel
from ..scenario import ScenarioError
from .options import DEFAULTS
from .unit_choice import named

@dataclass
class RealUnitRun:
    """A model set up from the options, and the keyword arguments of its run."""

    model: SpillModel
    run_options: dict
    amount: tuple[float, str] | None


def _refuse_cell_options(args: argparse.Namespace) -> None:
    clashes = [(args.dt != DEFAULTS.dt, "--dt"), (args.kw != DEFAULTS.kw, "--kw"), (args.kc != DEFAULTS.kc, "--kc"),
               (getattr(args, "flow", DEFAULTS.flow) != DEFAULTS.flow, "--flow"), (args.wind is not None, "--wind"),
               (args.currents is not None, "--currents"), (args.triangular, "--triangular")]
    clashing = [name for clash, name in clashes if clash]
    if clashing:
        raise ScenarioError(named(clashing, "does not apply", "do not apply") + " in real units (--step-hours or "
                            "--step-minutes): the time step, --current-ms/--currents-nc and --wind-ms/--wind-nc with "
                            "--windage set the motion, --fuel, --release-hours and --spill-tonnes the release")
    if args.current_ms is not None and args.currents_nc is not None:
        raise ScenarioError("give the currents either as --current-ms or as --currents-nc, not both")
    if args.wind_ms is not None and args.wind_nc is not None:
        raise ScenarioError("give the wind either as --wind-ms or as --wind-nc, not both")
    if args.source_lonlat and args.source_points:
        raise ScenarioError("give the sources either as cells (--source) or as points (--source-lonlat), not both")
    if args.particle_lonlat and args.particles:
        raise ScenarioError("give the particles either as cells (--particle) or as points (--particle-lonlat), "
                            "not both")


def _area(map_source: MapSource) -> Map:
    try:
        read = Map.read(map_source.path)
    except ModelError as error:
        raise ScenarioError(str(error)) from None
    area = Map(grid=read.grid, geo=read.geo, name=map_source.name, path=read.path)
    if not area.georeferenced:
        raise ScenarioError(f"real units need a georeferenced map: map {map_source.name!r} has no "
                            f"{map_source.path.stem}.geo.json beside it (marlinth-sim map builds both)")
    return area


def _release_places(args: argparse.Namespace, area: Map) -> list[dict]:
    """The seeds that share --fuel, as keyword arguments of SpillModel.seed (without number)."""
    places = []
    radius = getattr(args, "seed_radius", None) or 0.0
    for lon, lat in args.source_lonlat or []:
        places.append({"lon": lon, "lat": lat, "radius_m": radius})
    for x, y in args.source_points or []:
        if not (0 <= x < area.shape[0] and 0 <= y < area.shape[1]):
            raise ScenarioError(f"source cell {x},{y} is outside the map of {area.shape[0]} x {area.shape[1]} cells")
        (lon,), (lat,) = area.geo.lonlat_of_positions(np.array([[x + 0.5], [y + 0.5]]))
        places.append({"lon": float(lon), "lat": float(lat), "radius_m": radius})
    if radius and not places:
        raise ScenarioError("--seed-radius spreads the oil around --source-lonlat points, and none is given")
    if getattr(args, "seed_line", None):
        places.append({"line": args.seed_line})
    for option in ("seed_geojson", "seed_shapefile"):
        path = getattr(args, option, None)
        if path is not None:
            places.append({"polygon": path})
    return places


def _single_particles(args: argparse.Namespace, area: Map) -> list[tuple[float, float]]:
    points = list(args.particle_lonlat or [])
    for x, y in args.particles or []:
        (lon,), (lat,) = area.geo.lonlat_of_positions(np.array([[x], [y]]))
        points.append((float(lon), float(lat)))
    return points


def _shares(total: int, parts: int) -> list[int]:
    """`total` particles shared as equally as can be by `parts` seeds, the first ones taking one more."""
    base, extra = divmod(total, parts)
    return [base + (1 if k < extra else 0) for k in range(parts)]


def _diffusivity(args: argparse.Namespace, area: Map, step_seconds: float) -> float | None:
    """--diffusivity, or the diffusivity that --gamma (cells per step) means, with a warning."""
    from ..geo.diffusion import mean_cell_metres
    from .warnings_line import warn

    if args.gamma is None:
        return args.diffusivity
    if args.diffusivity is not None:
        raise ScenarioError("give the spread either as --diffusivity (m²/s) or as --gamma (cells per step), not both")
    if args.gamma != 0:
        warn(f"--gamma {args.gamma:g} is a jitter in cells per step: the spread then depends on the step length and "
             "the cell size (--diffusivity K in m²/s does not)")
    return (args.gamma * mean_cell_metres(area.geo)) ** 2 / (1.5 * step_seconds)


def real_unit_run(args: argparse.Namespace, map_source: MapSource) -> RealUnitRun:
    """The model and its run's settings from the options; a ScenarioError for what cannot be used."""
    _refuse_cell_options(args)
    area = _area(map_source)
    try:
        return _set_up(args, area)
    except ModelError as error:
        raise ScenarioError(str(error)) from None


def _set_up(args: argparse.Namespace, area: Map) -> RealUnitRun:
    model = SpillModel(area)
    if args.currents_nc is not None:
        model.add_currents(args.currents_nc, variables=args.currents_var, units=args.currents_units,
                           frame=getattr(args, "currents_frame", None))
    elif args.current_ms is not None:
        model.add_currents(ms=tuple(args.current_ms))
    windage = 0.03 if args.windage is None else args.windage
    if args.wind_nc is not None:
        model.add_wind(args.wind_nc, windage=windage, variables=args.wind_var, units=args.wind_units,
                       frame=getattr(args, "wind_frame", None))
    else:
        model.add_wind(ms=tuple(args.wind_ms or (0.0, 0.0)), windage=windage)
    if getattr(args, "waves_nc", None) is not None:
        factor = 1.0 if getattr(args, "stokes_factor", None) is None else args.stokes_factor
        model.add_waves(args.waves_nc, factor=factor)

    places = _release_places(args, area)
    singles = _single_particles(args, area)
    if args.sources is not None and args.sources != len(args.source_lonlat or []) + len(args.source_points or []):
        raise ScenarioError(f"--sources {args.sources}: in real units every source is given by its place "
                            "(--source-lonlat LON,LAT, or --source X,Y); none is drawn at random")
    if not places and not singles:
        raise ScenarioError("nothing to release: give the spill's place with --source-lonlat LON,LAT (or --seed-line, "
                            "--seed-geojson, --seed-shapefile, --particle-lonlat)")
    fuel = args.fuel if places else 0
    shares = _shares(fuel, len(places)) if places else []
    total = sum(shares) + len(singles)
    if total == 0:
        raise ScenarioError("nothing to release: --fuel 0 leaves the sources without particles, and no "
                            "--particle-lonlat is given")
    amount = None
    if getattr(args, "spill_tonnes", None) is not None:
        amount = (args.spill_tonnes, "t")
    elif getattr(args, "oil_m3", None) is not None:
        amount = (args.oil_m3, "m3")
    hours = getattr(args, "release_hours", None) or 0.0
    start = getattr(args, "release_start", None)
    oil = getattr(args, "oil", None)
    if oil is not None:
        if amount is None:
            raise ScenarioError("--oil needs the amount spilled: --spill-tonnes T or --oil-m3 V")
        if getattr(args, "water_temperature", None) is None and getattr(args, "currents_nc", None) is None:
            raise ScenarioError("--oil needs the sea's temperature: --water-temperature C (or a --currents-nc "
                                "that holds it)")
    elif any(getattr(args, name, None) is not None for name in ("water_temperature", "water_salinity", "wave_height")):
        raise ScenarioError("--water-temperature, --water-salinity and --wave-height describe the water an oil "
                            "weathers in: give --oil OIL too")
    model.environment(water_temperature=getattr(args, "water_temperature", None),
                      salinity=getattr(args, "water_salinity", None), wave_height=getattr(args, "wave_height", None))

    def amount_of(number: int) -> dict:
        if amount is None:
            return {}
        share = amount[0] * (number / total)  # not amount * number, which overflows near the largest float
        return {"tonnes": share} if amount[1] == "t" else {"m3": share}

    for place, number in zip(places, shares):
        if number:
            model.seed(**place, number=number, hours=hours, start=start, oil=oil, **amount_of(number))
    if singles:
        model.seed(lon=[p[0] for p in singles], lat=[p[1] for p in singles], oil=oil, **amount_of(len(singles)))
    step = {"step_minutes": args.step_minutes} if args.step_minutes is not None else {"step_hours": args.step_hours}
    step_seconds = args.step_minutes * 60.0 if args.step_minutes is not None else args.step_hours * 3600.0
    diffusivity = _diffusivity(args, area, step_seconds)
    options = dict(steps=args.steps, **step, start=args.start, backwards=bool(getattr(args, "backwards", False)),
                   seed=None if args.seed == -1 else args.seed, coast=getattr(args, "coast", None),
                   frames=getattr(args, "frames", None), capacity=args.capacity,
                   trajectories=bool(getattr(args, "netcdf", False) or getattr(args, "html", False)))
    if diffusivity is not None:
        options["diffusivity"] = diffusivity
    if not math.isfinite(options.get("diffusivity", 0.0)):
        raise ScenarioError("the spread is not a finite number")
    return RealUnitRun(model=model, run_options=options, amount=amount)
