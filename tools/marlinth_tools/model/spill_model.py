"""`SpillModel`: a spill in real units, set up as modellers know it and run into a dataset.

    import marlinth_tools as mt
    model = mt.SpillModel(mt.Map.from_bbox(-3.0, 43.3, -1.0, 44.6, cell_km=1))
    model.add_currents("currents.nc")
    model.add_wind("wind.nc", windage=0.03)           # or add_wind(ms=(5.0, 0.0))
    model.seed(lon=-1.9, lat=44.0, radius_m=500, tonnes=500, hours=6, start="2024-03-01T06:00")
    ds = model.run(hours=48, step_minutes=15, output="run.nc")   # an xarray.Dataset
    back = model.run(hours=24, step_minutes=15, backwards=True)  # from the seeds, back in time

The model holds the set-up only: every `run` starts afresh from the seeds, with the forcing opened
anew, so runs of one model are independent and a seed gives the same bits every time."""

from __future__ import annotations

import math
import secrets
import warnings
from dataclasses import dataclass, field
from pathlib import Path
from typing import Callable, Iterable

import numpy as np

from ..geo.forcing_time import parse_moment
from .errors import ModelError
from .forcing_sources import ForcingSource, mean_over_water, still_water
from .releases import Seed
from .shapes import line_shape, point_shape, polygon_shape
from .spill_map import Map
from .stepping import NO_CAP, StepSettings
from .weathering import Environment

DEFAULT_NUMBER = 1000
DEFAULT_DIFFUSIVITY = 1.0      # m²/s (peers use 0 .. 10)
DEFAULT_OUTPUT_MINUTES = 60.0
COASTS = ("strand", "stay")
# A run starts at this nominal time when neither the seeds, the forcing nor the caller give one.
NOMINAL_START = np.datetime64("1970-01-01T00:00:00", "s")


class ModelWarning(UserWarning):
    """Something about a run the user should know; the run goes on."""


def to_time(value, what: str) -> np.datetime64 | None:
    if value is None:
        return None
    try:
        return parse_moment(value)
    except ValueError as error:
        raise ModelError(f"{what}: {error}") from None


def _number(value, what: str, *, low: float | None = None, above: float | None = None) -> float:
    try:
        number = float(value)
    except (TypeError, ValueError):
        raise ModelError(f"{what} must be a number, got {value!r}") from None
    if not math.isfinite(number) or (low is not None and number < low) or (above is not None and number <= above):
        bound = f" of at least {low:g}" if low is not None else f" above {above:g}" if above is not None else ""
        raise ModelError(f"{what} must be a finite number{bound}, got {value!r}")
    return number


class SpillModel:
    """A spill on a georeferenced `Map` (or the path or bundled name of a map file)."""

    def __init__(self, area: Map | str | Path):
        self.map = area if isinstance(area, Map) else Map.read(area)
        self.map.require_geo("a spill model")
        self.currents = still_water("currents")
        self.wind = still_water("wind")
        self.windage = 0.03
        self.waves: ForcingSource | None = None
        self.stokes_factor = 1.0
        self.seeds: list[Seed] = []
        self.water = Environment()

    # Forcing --------------------------------------------------------------------------------------
    def add_currents(self, source=None, *, ms=None, variables=None, units: str | None = None,
                     frame: str | None = None) -> "SpillModel":
        """Sea currents: a CF NetCDF file (or another source the readers take), or `ms=(east, north)`
        in m/s everywhere. `variables` names the two components when the file's names are not
        recognised, `units` their unit when the file gives none, `frame` ("east-north" or "grid")
        what they are along. Replaces currents added before."""
        self.currents = ForcingSource("currents", source=source, ms=ms, variables=variables, units=units, frame=frame)
        return self

    def add_wind(self, source=None, *, ms=None, windage: float = 0.03, variables=None, units: str | None = None,
                 frame: str | None = None) -> "SpillModel":
        """The 10 m wind, like `add_currents`; `windage` is the share of the wind speed that drives
        the oil (0.03 by default, common practice). Replaces wind added before."""
        self.windage = _number(windage, "the windage", low=0.0)
        self.wind = ForcingSource("wind", source=source, ms=ms, variables=variables, units=units, frame=frame)
        return self

    def environment(self, water_temperature: float | None = None, salinity: float | None = None,
                    wave_height: float | None = None) -> "SpillModel":
        """The water an oil weathers in: its temperature in C, its salinity in PSU and the significant
        wave height in m. Left out, they are the currents file's temperature and salinity and the wave
        file's height at each particle's cell when the files hold them, else a salinity of 35 and the
        waves of a fully developed sea under the wind. A run with an oil needs a temperature."""
        current = self.water
        self.water = Environment(
            water_temperature_c=(current.water_temperature_c if water_temperature is None
                                 else _number(water_temperature, "the water temperature (C)", above=-23.0)),
            salinity_psu=current.salinity_psu if salinity is None else _number(salinity, "the salinity (PSU)", low=0.0),
            salinity_given=current.salinity_given or salinity is not None,
            wave_height_m=(current.wave_height_m if wave_height is None
                           else _number(wave_height, "the wave height (m)", low=0.0)))
        return self

    def add_waves(self, source, *, factor: float = 1.0, variables=None, units: str | None = None,
                  frame: str | None = None) -> "SpillModel":
        """A wave model's file (or another source the readers take): its Stokes drift
        (sea_surface_wave_stokes_drift_x/y_velocity, or the usual names) joins the drift beside the
        currents and the windage times the wind, times `factor` (1 by default); its wave height and
        periods, when it has them, are there for the oil's fate. Without waves there is no Stokes
        drift. Replaces waves added before; `variables`, `units` and `frame` as for `add_currents`."""
        if source is None:
            raise ModelError("add_waves needs a wave file (or another source the readers take)")
        self.stokes_factor = _number(factor, "the Stokes drift's factor", low=0.0)
        self.waves = ForcingSource("waves", source=source, variables=variables, units=units, frame=frame)
        return self

    # Seeding ------------------------------------------------------------------------------------
    def seed(self, lon=None, lat=None, *, radius_m: float = 0.0, line=None, polygon=None,
             number: int | None = None, tonnes: float | None = None, m3: float | None = None,
             hours: float = 0.0, start=None, oil=None) -> Seed:
        """Releases oil as particles:

        - at a point (`lon`, `lat`), or spread over a circle of `radius_m` metres around it;
        - one particle at each of many points (`lon`, `lat` as lists; `number` is their count);
        - along a `line` ((lon, lat), (lon, lat)) or a shapely LineString: uniformly by length, or,
          over `hours` > 0, from its first point to its last as a moving ship would;
        - over a `polygon` (a shapely geometry, WKT text, a GeoJSON mapping or file, a shapefile):
          uniformly by area; none on land.

        `number` particles (1000 by default) share the amount, given as `tonnes` or `m3`, released
        at a steady rate over `hours` (0: all at once) from `start` (default: the run's start).

        `oil` (an ADIOS id such as "AD01987", a name matching one record, or an ADIOS record file)
        weathers the oil as it floats (see marlinth_tools.oil; `environment` gives the water); one oil
        per run, for every seed."""
        shapes_given = sum(x is not None for x in (lon if lat is not None else None, line, polygon))
        if shapes_given != 1 or (lon is None) != (lat is None):
            raise ModelError("give one place to seed: lon and lat (a point or a list of points), line, or polygon")
        if line is not None:
            shape = line_shape(line)
        elif polygon is not None:
            shape = polygon_shape(polygon)
        else:
            shape = point_shape(lon, lat, radius_m)
        if radius_m and shape.kind not in ("circle",):
            raise ModelError("radius_m applies to a point (lon, lat) only")
        if shape.kind == "points":
            count = shape.lon.size
            if number is not None and number != count:
                raise ModelError(f"{count} seed points are {count} particles, not number={number}")
            number = count
        if tonnes is not None and m3 is not None:
            raise ModelError("give the amount either in tonnes or in m3, not both")
        amount, unit = ((_number(tonnes, "tonnes", above=0.0), "t") if tonnes is not None
                        else (_number(m3, "m3", above=0.0), "m3") if m3 is not None else (None, None))
        if oil is not None:
            from ..oil import OilError, load_oil

            try:
                oil = load_oil(oil)  # refused here, by name, when the record cannot be weathered
            except OilError as error:
                raise ModelError(str(error)) from None
        seed = Seed(shape=shape, number=DEFAULT_NUMBER if number is None else number, amount=amount, unit=unit,
                    start=to_time(start, "the seed's start"), hours=_number(hours, "the release's hours", low=0.0),
                    oil=oil)
        self.seeds.append(seed)
        return seed

    def clear_seeds(self) -> None:
        self.seeds = []

    # Running --------------------------------------------------------------------------------------
    def prepare(self, hours: float | None = None, *, steps: int | None = None, step_minutes: float | None = None,
                step_hours: float | None = None, start=None, backwards: bool = False, seed: int | None = None,
                diffusivity: float = DEFAULT_DIFFUSIVITY, coast: str | None = None, frames: int | None = None,
                output_minutes: float | None = None, trajectories: bool = True,
                capacity: int | None = None) -> "PreparedRun":
        """Checks every setting and opens the forcing (which must cover the run); nothing runs yet.
        See `run` for the settings."""
        from .preparing import prepare_run

        return prepare_run(self, hours=hours, steps=steps, step_minutes=step_minutes, step_hours=step_hours,
                           start=start, backwards=backwards, seed=seed, diffusivity=diffusivity, coast=coast,
                           frames=frames, output_minutes=output_minutes, trajectories=trajectories, capacity=capacity)

    def run(self, hours: float | None = None, *, steps: int | None = None, step_minutes: float | None = None,
            step_hours: float | None = None, start=None, backwards: bool = False, seed: int | None = None,
            diffusivity: float = DEFAULT_DIFFUSIVITY, coast: str | None = None, frames: int | None = None,
            output_minutes: float | None = None, trajectories: bool = True, capacity: int | None = None,
            output: str | Path | None = None, progress: Callable[[Iterable[int]], Iterable[int]] | None = None):
        """Runs the spill and returns it as an `xarray.Dataset` (a CF trajectory dataset; see the
        reference of run.nc), written to `output` when given.

        hours or steps: the run's length; step_minutes or step_hours: the time step.
        start: the model time of the start (default: the seeds' first start, else the first time
            every forcing file has a record; forwards from there, or back in time with `backwards`),
            or an offset from that first common record such as "+6h" (the only start a forcing file
            whose time axis has no date takes: its run is placed at a nominal date).
        seed: the random seed of the jitter and of the seeds' spread (default: drawn, and recorded).
        diffusivity: horizontal diffusivity in m²/s, the same spread whatever the step length.
        coast: "strand" (default; oil that the coast stops leaves the water) or "stay".
        frames or output_minutes: the output times, evenly spaced or every so many minutes
            (default every hour); the start and the end are always among them.
        trajectories: keep every particle's position at every output time (the densities are kept
            either way).
        capacity: particles a cell holds before the next is moved to a free cell (default: no cap)."""
        prepared = self.prepare(hours, steps=steps, step_minutes=step_minutes, step_hours=step_hours, start=start,
                                backwards=backwards, seed=seed, diffusivity=diffusivity, coast=coast, frames=frames,
                                output_minutes=output_minutes, trajectories=trajectories, capacity=capacity)
        dataset = prepared.execute(progress=progress)
        if output is not None:
            from .output import write_netcdf

            write_netcdf(dataset, output)
        return dataset

    def __repr__(self) -> str:
        waves = "" if self.waves is None else f", waves {self.waves.describe()} (Stokes drift x {self.stokes_factor:g})"
        return (f"<SpillModel on {self.map!r}: currents {self.currents.describe()}, wind {self.wind.describe()} "
                f"(windage {self.windage:g}){waves}, {len(self.seeds)} seed(s)>")


@dataclass
class PreparedRun:
    """A run with every setting checked and its forcing opened; `execute` runs it."""

    model: SpillModel
    settings: StepSettings
    schedule: object
    plan: object
    start: np.datetime64
    setting_attributes: dict
    notes: list[str] = field(default_factory=list)
    oil: object = None        # the run's oil and water (model.weathering.OilSetup), or None
    record: object = None     # the loop's record, once run
    context: object = None    # what the dataset says beyond the record, once run

    def simulate(self, progress: Callable[[Iterable[int]], Iterable[int]] | None = None):
        """Runs the spill (once) and keeps its record and the forcing it saw; no xarray needed."""
        if getattr(self, "record", None) is not None:
            return self.record
        from .dataset import RunContext
        from .stepping import FieldFeed, Stepper

        area, schedule = self.model.map, self.schedule
        water = area.water
        winds: list[tuple[float, float]] = []
        direction, step_seconds = self.settings.direction, self.settings.step_seconds

        def on_frame(step: int) -> None:
            east, north = schedule.wind.at(direction * step * step_seconds)
            winds.append((mean_over_water(east, water), mean_over_water(north, water)))

        try:
            feed = FieldFeed(area, schedule, self.settings.gamma)
            weathering = None
            if self.oil is not None:
                from .weathering import RunWeathering

                weathering = RunWeathering(self.oil, self.plan, list(self.model.seeds), schedule.wind, step_seconds,
                                           area.grid.shape, waves=schedule.stokes, currents=schedule.currents)
            record = Stepper(area, feed, self.plan, self.settings, on_frame=on_frame,
                             weathering=weathering).run(progress or iter)
            final_seconds = direction * record.frame_steps[-1] * step_seconds
            current_east, current_north = schedule.currents.at(final_seconds)
        finally:
            for forcing in getattr(schedule, "forcings", (schedule.currents, schedule.wind)):
                close = getattr(forcing, "close", None)
                if close is not None:
                    close()
        self.context = RunContext(area=area, start=self.start, seeds=list(self.model.seeds),
                                  settings=self.setting_attributes, wind_east=np.array([w[0] for w in winds]),
                                  wind_north=np.array([w[1] for w in winds]),
                                  current_east=np.asarray(current_east, dtype=np.float64),
                                  current_north=np.asarray(current_north, dtype=np.float64), history=_history())
        self.record = record
        return record

    def dataset(self):
        """The run as an xarray Dataset (a CF trajectory dataset); runs it first if need be."""
        from .dataset import run_dataset

        self.simulate()
        return run_dataset(self.context, self.record)

    def execute(self, progress: Callable[[Iterable[int]], Iterable[int]] | None = None):
        """Runs the spill and returns its dataset."""
        self.simulate(progress)
        return self.dataset()


def _history() -> str:
    import datetime

    from .. import __name__ as package

    now = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")
    return f"{now} written by {package}"


def draw_run_seed(seed: int | None) -> int:
    if seed is None or seed == -1:
        return secrets.randbelow(2**31)
    if isinstance(seed, bool) or not isinstance(seed, (int, np.integer)) or not 0 <= seed < 2**31:
        raise ModelError(f"the random seed must be a whole number from 0 to {2**31 - 1} (or None to draw one), "
                         f"got {seed!r}")
    return int(seed)


def warn(message: str) -> None:
    warnings.warn(message, ModelWarning, stacklevel=3)


__all__ = ["SpillModel", "PreparedRun", "ModelWarning", "NO_CAP", "COASTS"]
