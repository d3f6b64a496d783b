"""The oil's fate in a run: each particle's oil weathered step by step (marlinth_tools.oil) beside
the stepping loop, which tells it what enters, what ends and when a frame is taken.

One oil per run. The particles carry the seeds' amounts, in kg (m³ at the fresh oil's density at the
water's temperature); a seed's particles spread as one slick of the seed's oil. Each step weathers
the particles afloat in the 10 m wind at their cells in the middle of the step (the time the step's
drift is taken at), in the water temperature and salinity given, or else those of the currents file
at their cells when it holds them, and in the wave height given, or
else that of the wave file (add_waves, when it holds the significant wave height) at their cells,
or else that of a fully developed sea under the wind. A particle whose oil is all gone is weathered: it
leaves the water like one that strands."""

from __future__ import annotations

from dataclasses import dataclass

import numpy as np

from ..oil import FateState, OilError, OilType, load_oil
from ..oil.budget_frames import BudgetFrames
from .errors import ModelError
from .releases import ReleasePlan, Seed

KG_PER_TONNE = 1000.0
KELVIN = 273.15
DEFAULT_SALINITY_PSU = 35.0


@dataclass(frozen=True)
class Environment:
    """The water the oil weathers in: temperature (C), salinity (PSU), significant wave height (m;
    None: that of a fully developed sea under the wind)."""

    water_temperature_c: float | None = None
    salinity_psu: float = DEFAULT_SALINITY_PSU
    wave_height_m: float | None = None
    salinity_given: bool = False      # False: the currents file's salinity, when it holds one


@dataclass(frozen=True)
class OilSetup:
    """What a run with an oil needs beyond the drift: the oil and the water."""

    oil: OilType
    environment: Environment

    def attributes(self) -> dict:
        env = self.environment
        return {"oil": self.oil.oil_id, "oil_name": self.oil.describe(),
                "water_temperature_c": env.water_temperature_c, "water_salinity_psu": env.salinity_psu,
                "wave_height_m": "from the wind" if env.wave_height_m is None else env.wave_height_m}


TEMPERATURE_NEEDED = ("the oil's fate needs the water's temperature: model.environment(water_temperature=C) "
                      "(on the command line --water-temperature C), or a currents file that holds it")


def oil_setup(seeds: list[Seed], environment: Environment, backwards: bool,
              temperature_in_file: bool = False) -> OilSetup | None:
    """The run's oil, checked, or None when no seed names one (a run without a fate).
    `temperature_in_file`: the currents file holds the sea's temperature."""
    named = [seed.oil for seed in seeds if seed.oil is not None]
    if not named:
        return None
    if len(named) != len(seeds):
        raise ModelError("give the oil for every seed, or for none")
    oils = {str(oil) if not isinstance(oil, OilType) else oil.oil_id for oil in named}
    if len(oils) > 1:
        raise ModelError(f"a run weathers one oil, and its seeds name {len(oils)}: {', '.join(sorted(oils))}")
    if any(seed.amount is None for seed in seeds):
        raise ModelError("an oil needs an amount: give the seed's tonnes or m3")
    if backwards:
        raise ModelError("the oil's fate runs forwards in time only: leave the oil out of a backwards run")
    if environment.water_temperature_c is None and not temperature_in_file:
        raise ModelError(TEMPERATURE_NEEDED)
    try:
        oil = load_oil(named[0])
    except OilError as error:
        raise ModelError(str(error)) from None
    return OilSetup(oil=oil, environment=environment)


def _holds(source, name: str) -> bool:
    return source is not None and getattr(source, "has_scalar_field", lambda _: False)(name)


class RunWeathering:
    """The fate of one run's particles, in step with its stepping loop (ids = release order)."""

    def __init__(self, setup: OilSetup, plan: ReleasePlan, seeds: list[Seed], wind, step_seconds: float,
                 map_shape: tuple[int, int], waves=None, currents=None):
        self.setup, self.plan, self.wind = setup, plan, wind
        env = setup.environment
        # The files' fields where no constant is given: the wave file's significant wave height, the
        # currents file's temperature and salinity.
        self.waves = waves if _holds(waves, "height") and env.wave_height_m is None else None
        self.temperature_field = currents if _holds(currents, "temperature") and env.water_temperature_c is None \
            else None
        self.salinity_field = currents if _holds(currents, "salinity") and env.salinity_given is False else None
        self.step_seconds = step_seconds
        self.map_shape = map_shape
        if env.water_temperature_c is not None:
            self.temperature_k = env.water_temperature_c + KELVIN
        else:  # for m³ of fresh oil: its density at the mean temperature of the map's water at the start
            self.temperature_k = self._start_temperature_k(seeds, map_shape)
        self.fate = FateState(setup.oil)
        self.frames = BudgetFrames()
        per_unit = KG_PER_TONNE if plan.unit == "t" else float(setup.oil.fresh_density(self.temperature_k))
        self.kg_per_unit = per_unit
        self.mass = plan.amount * per_unit
        self.slick_kg = np.array([seed.amount * per_unit for seed in seeds])

    def enter(self, ids: np.ndarray) -> None:
        """The particles that enter the water (consecutive ids, continuing the ones before)."""
        if not ids.size:
            return
        if ids[0] != self.fate.count or np.any(np.diff(ids) != 1):
            raise ModelError("internal: particles must enter the oil's fate in the order of their ids")
        seeds = self.plan.seed_index[ids]
        start = 0
        for end in list(np.flatnonzero(np.diff(seeds)) + 1) + [ids.size]:  # one slick per seed
            chunk = ids[start:end]
            self.fate.release(chunk.size, self.mass[chunk], slick_mass_kg=float(self.slick_kg[seeds[start]]))
            start = end

    def weather(self, step: int, ids: np.ndarray, cells: np.ndarray) -> np.ndarray:
        """Weathers the particles afloat over step `step` (1-based), `ids` at map `cells` (2 x N, the
        positions the step started from); returns the ids whose oil is all gone."""
        east, north = self.wind.at((step - 0.5) * self.step_seconds)
        east = np.broadcast_to(np.asarray(east, dtype=np.float64), self.map_shape)
        north = np.broadcast_to(np.asarray(north, dtype=np.float64), self.map_shape)
        x = np.clip(np.trunc(cells[0]).astype(np.int64), 0, self.map_shape[0] - 1)
        y = np.clip(np.trunc(cells[1]).astype(np.int64), 0, self.map_shape[1] - 1)
        speed = np.zeros(self.fate.count)
        e, n = east[x, y], north[x, y]
        speed[ids] = np.sqrt(e * e + n * n)
        env = self.setup.environment
        middle = (step - 0.5) * self.step_seconds
        waves = env.wave_height_m
        if self.waves is not None:
            waves = self._at_particles(self.waves, "height", middle, ids, x, y, 0.0)
        temperature = self.temperature_k
        if self.temperature_field is not None:
            temperature = self._at_particles(self.temperature_field, "temperature", middle, ids, x, y,
                                             self.temperature_k - KELVIN) + KELVIN
        salinity = env.salinity_psu
        if self.salinity_field is not None:
            salinity = self._at_particles(self.salinity_field, "salinity", middle, ids, x, y, env.salinity_psu)
        return self.fate.step(self.step_seconds, speed, temperature, salinity, waves)

    def _at_particles(self, source, name: str, seconds: float, ids: np.ndarray, x: np.ndarray, y: np.ndarray,
                      missing: float) -> np.ndarray:
        """A file's field at the particles' cells, one value per particle (`missing` where the file
        has none, and for the particles not afloat)."""
        field = np.broadcast_to(np.asarray(source.scalar_field(name, seconds), dtype=np.float64), self.map_shape)
        values = np.full(self.fate.count, missing)
        values[ids] = np.where(np.isfinite(field[x, y]), field[x, y], missing)
        return values

    def _start_temperature_k(self, seeds: list[Seed], map_shape: tuple[int, int]) -> float:
        field = np.asarray(self.temperature_field.scalar_field("temperature", 0.0), dtype=np.float64)
        finite = field[np.isfinite(field)]
        return float(np.mean(finite)) + KELVIN if finite.size else KELVIN + 15.0

    def end(self, ids: np.ndarray, status: int) -> None:
        if ids.size:
            self.fate.end(ids, status)

    def amounts(self, ids: np.ndarray) -> np.ndarray:
        """The oil the particles hold now, in the seeds' unit (t, or m³ of fresh oil)."""
        return self.fate.mass_oil[ids] / self.kg_per_unit

    def record_frame(self) -> None:
        self.frames.record(self.fate)
