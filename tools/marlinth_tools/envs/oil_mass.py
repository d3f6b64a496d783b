"""The oil-mass levels' bookkeeping: the tonnes of oil each particle afloat still holds.

With `oil` set (an ADIOS oil, marlinth_tools.oil), every particle is released holding `oil_tonnes`
of fresh oil, and its oil weathers while it floats (evaporation, natural dispersion, water uptake
and spreading, by the oil package's `FateState`), `step_hours` per step, in the water's temperature
(`water_temperature`, °C, salinity 35 PSU) and the episode's wind: the simulator's wind vector
times `wind_ms` gives its speed in m/s, taken to the nearest 0.1 m/s. The sources' particles spread
as one slick of all the oil the episode releases.

The simulator's wind is one vector for the whole map and the whole episode and the water's
temperature one value, so every particle afloat weathers in the same conditions; and the oil
package computes each particle's oil from its own state and conditions alone. The oil a particle
still holds therefore depends on its age alone: an episode reads it from one row of fractions of
the fresh oil left after 0, 1, 2, ... steps. The rows of all wind speeds from 0 to 15 m/s are made
at once, one particle per speed in one `FateState` (a step costs about what a step of one particle
does), once per process and setting, and every episode of those settings shares them; a stronger
wind is made alone when an episode has it. Either way a row holds the same bits.

A particle's age is the steps since its release. The environment keeps each particle's release step
in the simulator's column order and carries it through the steps as the coast's flags are carried
(shore_charge.py): where a surviving column could be one of several particles (more particles may
have left the map than did), it takes the earliest release step among them, the oldest oil, which
holds the least; so no particle is ever credited with more oil than it can hold."""

from __future__ import annotations

import functools
import math

import numpy as np

from ..oil import FateState, OilError, load_oil

KELVIN = 273.15
SALINITY_PSU = 35.0
WIND_STEP_MS = 0.1        # the wind speed's resolution
TABLE_WINDS = 151         # rows made together: 0, 0.1, ..., 15 m/s
KG_PER_TONNE = 1000.0
# The water temperatures the oil package weathers in (it needs above 250 K).
COLDEST_C, WARMEST_C = -5.0, 45.0


def check_oil_settings(oil, oil_tonnes, step_hours, water_temperature, wind_ms) -> None:
    """Refuses settings of the oil-mass bookkeeping that cannot be used, in one line each."""
    def positive(name, value):
        if isinstance(value, bool) or not isinstance(value, (int, float)) or not math.isfinite(value) or value <= 0:
            raise ValueError(f"{name} must be a finite number above 0, got {value!r}")
    positive("oil_tonnes", oil_tonnes)
    positive("step_hours", step_hours)
    if (isinstance(wind_ms, bool) or not isinstance(wind_ms, (int, float)) or not math.isfinite(wind_ms)
            or wind_ms < 0):
        raise ValueError(f"wind_ms must be a finite number of at least 0, got {wind_ms!r}")
    if (isinstance(water_temperature, bool) or not isinstance(water_temperature, (int, float))
            or not COLDEST_C <= water_temperature <= WARMEST_C):
        raise ValueError(f"water_temperature must be a number of °C from {COLDEST_C:g} to {WARMEST_C:g}, "
                         f"got {water_temperature!r}")
    oil_type(oil)


@functools.lru_cache(maxsize=16)
def _loaded(name: str):
    return load_oil(name)


def oil_type(oil):
    """The oil of an ADIOS id or name, loaded once per process; a one-line ValueError otherwise."""
    if not isinstance(oil, str) or not oil:
        raise ValueError(f"oil must name an ADIOS oil (an id such as 'AD01987' or a name), got {oil!r}")
    try:
        return _loaded(oil)
    except OilError as error:
        raise ValueError(str(error)) from None


def wind_row(wind_speed: np.ndarray, wind_ms: float) -> int:
    """The episode's wind speed in steps of WIND_STEP_MS: |wind| * wind_ms to the nearest one (a square
    root of IEEE products, the same on every machine)."""
    wx, wy = float(wind_speed[0]), float(wind_speed[1])
    return int(round(math.sqrt(wx * wx + wy * wy) * wind_ms / WIND_STEP_MS))


class FateTables:
    """The fractions of the fresh oil left by age, per wind speed, for one setting."""

    def __init__(self, oil: str, temperature_c: float, step_hours: float, particle_tonnes: float,
                 slick_tonnes: float, ages: int):
        self.oil = oil_type(oil)
        self.temperature_k = float(temperature_c) + KELVIN
        self.seconds = float(step_hours) * 3600.0
        self.particle_kg = float(particle_tonnes) * KG_PER_TONNE
        self.slick_kg = float(slick_tonnes) * KG_PER_TONNE
        self.ages = ages
        self.rows: dict[int, np.ndarray] = {}

    def row(self, wind: int) -> np.ndarray:
        """Fractions of the fresh oil a particle holds after 0 .. ages - 1 steps in wind row `wind`."""
        if wind not in self.rows:
            winds = list(range(TABLE_WINDS)) if wind < TABLE_WINDS else [wind]
            for w, fractions in zip(winds, self._weather(winds)):
                self.rows[w] = fractions
        return self.rows[wind]

    def _weather(self, winds: list[int]) -> np.ndarray:
        fate = FateState(self.oil)
        fate.release(len(winds), self.particle_kg, slick_mass_kg=self.slick_kg)
        speeds = np.array(winds, dtype=np.float64) * WIND_STEP_MS
        fractions = np.empty((len(winds), self.ages))
        fractions[:, 0] = fate.mass_oil / self.particle_kg  # fresh: 1 to rounding (the components' sum)
        for age in range(1, self.ages):
            fate.step(self.seconds, speeds, self.temperature_k, SALINITY_PSU)
            fractions[:, age] = fate.mass_oil / self.particle_kg
        fractions.flags.writeable = False
        return fractions


@functools.lru_cache(maxsize=64)
def fate_tables(oil: str, temperature_c: float, step_hours: float, particle_tonnes: float, slick_tonnes: float,
                ages: int) -> FateTables:
    """The tables of a setting, shared by every episode of it in this process."""
    return FateTables(oil, temperature_c, step_hours, particle_tonnes, slick_tonnes, ages)


def follow_release_steps(release_step: np.ndarray, leaving: np.ndarray | None, survivors: int, released: int,
                         step: int) -> np.ndarray:
    """The release steps of the particles after a step (see follow_flags in shore_charge.py for the
    candidates a surviving column may be): each survivor takes the earliest of its candidates', and
    the `released` new particles behind them take `step`."""
    count = len(release_step)
    left = count - survivors
    after = np.empty(survivors + released, dtype=np.int64)
    after[survivors:] = step
    if left == 0:
        after[:survivors] = release_step
        return after
    may = leaving.astype(np.int64)
    if left > int(may.sum()):
        # More left than could have: column c is particle c or a later one, of the same release or a
        # later one, so particle c's release step is the earliest it can have.
        after[:survivors] = release_step[:survivors]
        return after
    before = np.cumsum(may) - may
    behind = int(may.sum()) - before - may
    low = np.maximum(0, left - behind)
    high = np.minimum(left, before)
    n = np.arange(count)
    earliest = np.full(survivors, np.iinfo(np.int64).max)
    for d in range(left + 1):
        possible = (low <= d) & (d <= high)
        np.minimum.at(earliest, n[possible] - d, release_step[possible])
    after[:survivors] = earliest
    return after


def tonnes(values: np.ndarray) -> float:
    """A sum of tonnes, exactly rounded (the same bits in any order and on any machine)."""
    return math.fsum(values.tolist())
