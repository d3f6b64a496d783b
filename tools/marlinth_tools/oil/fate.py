"""The oil's fate, particle by particle: what each particle's oil becomes as it floats.

`FateState` holds, for every particle released so far (in release order), its oil as pseudo-
components, its water content and the slick it spreads with, and steps them all at once with NumPy:

1. half of the step's natural dispersion, at the rate of the state the step starts from (dispersion);
2. spreading of each particle's slick over the step (spreading);
3. evaporation of each pseudo-component over the whole step, solved exactly (evaporation);
4. water uptake from the moment within the step the oil has evaporated enough (emulsification);
5. the other half of the dispersion, at the rate of the state the step ends in.

Dispersion's two halves around the rest (Strang splitting) keep the budget the same, to well within a
percentage point, whether a day is stepped in minutes or in hours. Every loss is taken from the
particle's own oil, so that what was released equals what is afloat, stranded, outside, recovered,
evaporated and dispersed, to rounding. Only particles afloat weather; one that strands, leaves the
map or is recovered keeps its oil as it was (`end`). A particle whose oil is all gone is weathered.

Every function used is portable_math's or IEEE arithmetic, and a particle's result depends on its own
state and conditions alone, so that a run gives the same bits on any machine.
"""

from __future__ import annotations

import dataclasses
import math

import numpy as np

from .. import portable_math
from . import dispersion, emulsification, evaporation, spreading, water
from .oil_type import OilType, load_oil
from .properties import evaporation_exponent, oil_density, oil_viscosity

# Particle statuses, as in the run dataset's `status`.
AFLOAT, STRANDED, OUTSIDE, RECOVERED, WEATHERED = 0, 1, 2, 3, 4
ENDED = (STRANDED, OUTSIDE, RECOVERED)
SHORTEST_PIECE_S = 60.0
PIECE_OF_AGE = 0.25


@dataclasses.dataclass(frozen=True)
class Budget:
    """Where the oil released so far is, in kg. afloat + evaporated + dispersed + stranded + outside
    + recovered = released, to rounding (`closure`)."""

    released: float
    afloat: float
    evaporated: float
    dispersed: float
    stranded: float
    outside: float
    recovered: float

    @property
    def closure(self) -> float:
        """released minus the sum of the parts, kg (rounding only)."""
        return self.released - math.fsum((self.afloat, self.evaporated, self.dispersed, self.stranded,
                                          self.outside, self.recovered))


def _per_particle(value, count: int, name: str) -> np.ndarray:
    array = np.asarray(value, dtype=np.float64)
    if array.ndim == 0:
        return np.full(count, float(array))
    if array.shape != (count,):
        raise ValueError(f"{name} must be one value or one per particle ({count}), got shape {array.shape}")
    return array


class FateState:
    """The weathering state of every particle released so far.

    Arrays (one entry per particle, in release order; read-only views):
    `mass_oil` (kg of oil, water not counted), `water_fraction` (mass fraction of water in the
    emulsion), `evaporated`, `dispersed`, `released` (kg), `status` (AFLOAT ... WEATHERED),
    `area` (m2 of sea the particle's oil covers), `thickness` (m of emulsion), `density` (kg/m3 of
    the emulsion) and `viscosity` (kinematic, m2/s, of the emulsion) at the particle's last step,
    `evaporated_fraction` (of its oil that evaporated)."""

    def __init__(self, oil: "OilType | str | dict"):
        self.oil = load_oil(oil)
        self._exponent = evaporation_exponent(self.oil)
        self.count = 0
        k = self.oil.components
        self._scale = np.zeros(0)  # kg the particle would hold with nothing evaporated
        self._remaining = np.zeros((0, k))  # fraction of each component of the fresh oil left
        self._water = np.zeros(0)
        self._slick_area = np.zeros(0)  # m2 of the slick the particle spreads with (0: not yet set)
        self._slick_mass = np.zeros(0)  # kg of oil released in that slick
        self._released = np.zeros(0)
        self._evaporated = np.zeros(0)
        self._dispersed = np.zeros(0)
        self._status = np.zeros(0, dtype=np.int8)
        self._density = np.zeros(0)
        self._viscosity = np.zeros(0)
        self._age = np.zeros(0)  # s afloat

    # -- particles come and go ------------------------------------------------------------------

    def release(self, count: int, mass_kg_each, slick_mass_kg: float | None = None) -> np.ndarray:
        """Adds `count` particles of fresh oil, `mass_kg_each` kg each (one value or one per particle),
        and returns their indices. They spread as parts of one slick of `slick_mass_kg` of oil (by
        default their own total; give the whole spill's for a release over time, so that a slick's
        thickness does not depend on how many particles or steps it is released in). A particle's
        area is its share of the slick's; it is set at its first step."""
        if count < 0:
            raise ValueError(f"count must be at least 0, got {count}")
        mass = _per_particle(mass_kg_each, count, "mass_kg_each")
        if count and not np.all((mass > 0) & np.isfinite(mass)):
            raise ValueError("every particle's mass must be above 0 and finite")
        slick = float(mass.sum()) if slick_mass_kg is None else float(slick_mass_kg)
        if count and not (slick > 0 and math.isfinite(slick)):
            raise ValueError(f"slick_mass_kg must be above 0 and finite, got {slick_mass_kg}")
        start = self.count
        grow = lambda array, values: np.concatenate([array, values])  # noqa: E731
        self._scale = grow(self._scale, mass)
        self._remaining = np.concatenate([self._remaining, np.tile(self.oil.mass_fraction, (count, 1))])
        self._water = grow(self._water, np.zeros(count))
        self._slick_area = grow(self._slick_area, np.zeros(count))
        self._slick_mass = grow(self._slick_mass, np.full(count, slick))
        self._released = grow(self._released, mass)
        self._evaporated = grow(self._evaporated, np.zeros(count))
        self._dispersed = grow(self._dispersed, np.zeros(count))
        self._status = np.concatenate([self._status, np.full(count, AFLOAT, dtype=np.int8)])
        self._density = grow(self._density, np.full(count, np.nan))
        self._viscosity = grow(self._viscosity, np.full(count, np.nan))
        self._age = grow(self._age, np.zeros(count))
        self.count += count
        return np.arange(start, self.count)

    def end(self, indices, status: int) -> None:
        """Particles afloat that strand, leave the map or are recovered: they keep their oil as it is
        and weather no more. Particles already ended are left as they are."""
        if status not in ENDED:
            raise ValueError(f"status must be STRANDED, OUTSIDE or RECOVERED, got {status}")
        indices = np.asarray(indices, dtype=np.int64)
        afloat = indices[self._status[indices] == AFLOAT]
        self._status[afloat] = status

    # -- one step -------------------------------------------------------------------------------

    def step(self, seconds: float, wind_speed_ms, water_temperature_k, salinity_psu=35.0,
             wave_height_m=None) -> np.ndarray:
        """Weathers every particle afloat for `seconds` (above 0). The conditions are one value or one
        per particle (all `count` of them, in release order): the 10 m wind speed (m/s), the water's
        temperature (K) and salinity (PSU), and the significant wave height (m; by default that of a
        fully developed sea under the wind). Returns the indices of the particles whose oil is all gone
        in this step (now WEATHERED)."""
        if not (seconds > 0 and math.isfinite(seconds)):
            raise ValueError(f"seconds must be above 0 and finite, got {seconds}")
        n_all = self.count
        wind = _per_particle(wind_speed_ms, n_all, "wind_speed_ms")
        temperature = _per_particle(water_temperature_k, n_all, "water_temperature_k")
        salinity = _per_particle(salinity_psu, n_all, "salinity_psu")
        waves = None if wave_height_m is None else _per_particle(wave_height_m, n_all, "wave_height_m")
        idx = np.flatnonzero(self._status == AFLOAT)
        if idx.size == 0:
            return idx
        u, t, s = wind[idx], temperature[idx], salinity[idx]
        if not (np.all(np.isfinite(u) & (u >= 0)) and np.all(np.isfinite(t) & (t > 250.0))
                and np.all(np.isfinite(s) & (s >= 0))):
            raise ValueError("wind speeds must be finite and at least 0, water temperatures finite and "
                             "above 250 K, salinities finite and at least 0")
        h = water.wave_height_from_wind(u) if waves is None else waves[idx]
        if not np.all(np.isfinite(h) & (h >= 0)):
            raise ValueError("wave heights must be finite and at least 0")
        # A young slick changes within minutes; a step is cut into pieces no longer than a quarter of
        # the particle's age (and at least a minute), so that a day stepped in hours weathers as one
        # stepped in minutes. Past the first hours a step is one piece.
        age = self._age[idx].copy()
        left_to_do = np.full(idx.size, float(seconds))
        todo = np.arange(idx.size)
        while todo.size:
            piece = np.minimum(left_to_do[todo], np.maximum(SHORTEST_PIECE_S, PIECE_OF_AGE * age[todo]))
            self._advance(idx[todo], piece, u[todo], t[todo], s[todo], h[todo])
            age[todo] += piece
            left_to_do[todo] -= piece
            todo = todo[left_to_do[todo] > 0]
        self._age[idx] = age
        gone = self._status[idx] == AFLOAT
        gone &= self._scale[idx] * portable_math.row_sum(self._remaining[idx]) <= 0.0
        weathered = idx[gone]
        self._scale[weathered] = 0.0
        self._status[weathered] = WEATHERED
        return weathered

    def _advance(self, idx, seconds, u, t, s, h) -> None:
        """Weathers particles idx over their own `seconds` (one per particle) in one piece."""
        oil = self.oil
        rho_w = water.seawater_density(t, s)
        period = water.wave_period(np.maximum(h, 1e-6))
        share = self._released[idx] / self._slick_mass[idx]

        w = self._scale[idx].copy()
        c = self._remaining[idx].copy()
        y = self._water[idx].copy()
        left = portable_math.row_sum(c)

        # The slick: its volume now (the particle's emulsion scaled up to the slick), its buoyancy.
        rho_oil, rho_em, nu_em = self._emulsion(t, c, left, y, rho_w)
        volume = self._slick_mass[idx] * (w * left / (1.0 - y) / rho_em) / self._released[idx]
        delta = spreading.buoyancy(rho_em, rho_w)
        area = self._slick_area[idx]
        area = np.where(area > 0, area, spreading.initial_area(volume, delta))
        area_mid, area_end = spreading.spread(area, volume, delta, seconds)

        # 1. The first half of the dispersion, at the starting state's rate.
        rate = dispersion.entrainment_rate(nu_em * 1e6, h, period, u, rho_w)
        lost_first = np.minimum(rate * (1.0 - y) * (area * share) * (0.5 * seconds), w * left)
        w = np.where(left > 0, w - lost_first / np.where(left > 0, left, 1.0), 0.0)

        # 3. Evaporation over the whole piece with the slick's area in the middle of it.
        moles = w[:, None] * c / oil.molar_mass_kg_mol
        transfer = evaporation.mass_transfer_coefficient(u, np.sqrt(4.0 * area_mid / np.pi))
        # Water temperatures repeat (one value for the whole sea, or a field's few): each computed once.
        temperatures, which = np.unique(t, return_inverse=True)
        pressure = evaporation.vapour_pressure(oil.boiling_point_k[None, :], temperatures[:, None])[which]
        rates = (transfer * area_mid * share / (evaporation.GAS_CONSTANT * t))[:, None] * pressure
        tau = evaporation.reduced_time(seconds, moles, rates)
        finite = np.isfinite(tau)
        decay, _ = evaporation.decay_and_mean(rates * np.where(finite, tau, 0.0)[:, None])
        c_new = np.where(finite[:, None], c * decay, 0.0)
        left_new = portable_math.row_sum(c_new)
        evaporated = w * (left - left_new)

        # 4. Water uptake once the evaporated fraction reaches the emulsion's onset.
        onset = oil.emulsion_onset_evaporated
        uptake = np.where(1.0 - left >= onset, seconds, 0.0)
        crossing = np.flatnonzero((1.0 - left < onset) & (1.0 - left_new >= onset) & finite)
        if crossing.size and oil.max_water_fraction > 0:
            reached = evaporation.time_to_evaporate(np.full(crossing.size, 1.0 - onset), c[crossing],
                                                    rates[crossing], moles[crossing], tau[crossing])
            uptake[crossing] = np.maximum(seconds[crossing] - reached, 0.0)
        y_new = emulsification.take_up_water(y, oil.max_water_fraction, u, uptake)

        # 5. The second half of the dispersion, at the end state's rate.
        rho_oil, rho_em, nu_em = self._emulsion(t, c_new, left_new, y_new, rho_w)
        rate = dispersion.entrainment_rate(nu_em * 1e6, h, period, u, rho_w)
        lost_second = np.minimum(rate * (1.0 - y_new) * (area_end * share) * (0.5 * seconds), w * left_new)
        w = np.where(left_new > 0, w - lost_second / np.where(left_new > 0, left_new, 1.0), 0.0)

        self._scale[idx] = w
        self._remaining[idx] = c_new
        self._water[idx] = y_new
        self._slick_area[idx] = area_end
        self._evaporated[idx] += evaporated
        self._dispersed[idx] += lost_first + lost_second
        self._density[idx] = rho_em
        self._viscosity[idx] = nu_em

    def _emulsion(self, temperature, remaining, left, water_fraction, water_density):
        """The oil's and the emulsion's density (kg/m3) and the emulsion's kinematic viscosity (m2/s)."""
        rho_oil = oil_density(self.oil, temperature, remaining)
        nu_oil = oil_viscosity(self.oil, temperature, 1.0 - left, self._exponent)
        rho_em = emulsification.emulsion_density(water_fraction, rho_oil, water_density)
        phi = emulsification.water_volume_fraction(water_fraction, rho_oil, water_density)
        nu_em = nu_oil * rho_oil * emulsification.emulsion_viscosity_factor(phi) / rho_em
        return rho_oil, rho_em, nu_em

    # -- what the particles hold ----------------------------------------------------------------

    @property
    def mass_oil(self) -> np.ndarray:
        return self._scale * portable_math.row_sum(self._remaining) if self.count else np.zeros(0)

    @property
    def water_fraction(self) -> np.ndarray:
        return self._water.copy()

    @property
    def evaporated_fraction(self) -> np.ndarray:
        return 1.0 - portable_math.row_sum(self._remaining) if self.count else np.zeros(0)

    @property
    def status(self) -> np.ndarray:
        return self._status.copy()

    @property
    def released(self) -> np.ndarray:
        return self._released.copy()

    @property
    def evaporated(self) -> np.ndarray:
        return self._evaporated.copy()

    @property
    def dispersed(self) -> np.ndarray:
        return self._dispersed.copy()

    @property
    def area(self) -> np.ndarray:
        return self._slick_area * self._released / np.where(self._slick_mass > 0, self._slick_mass, 1.0)

    @property
    def density(self) -> np.ndarray:
        return self._density.copy()

    @property
    def viscosity(self) -> np.ndarray:
        return self._viscosity.copy()

    @property
    def thickness(self) -> np.ndarray:
        volume = self.mass_oil / np.where(self._water < 1, 1.0 - self._water, 1.0) / self._density
        area = self.area
        with np.errstate(invalid="ignore", divide="ignore"):
            return np.where(area > 0, volume / area, np.nan)

    def budget(self) -> Budget:
        mass, status = self.mass_oil, self._status
        part = lambda kind: math.fsum(mass[status == kind])  # noqa: E731
        return Budget(released=math.fsum(self._released), afloat=part(AFLOAT),
                      evaporated=math.fsum(self._evaporated), dispersed=math.fsum(self._dispersed),
                      stranded=part(STRANDED), outside=part(OUTSIDE), recovered=part(RECOVERED))

    def afloat_means(self) -> dict[str, float]:
        """Mass-weighted means over the oil afloat: water_fraction, density (kg/m3) and viscosity (m2/s)
        of the emulsion (NaN with nothing afloat or before the first step)."""
        afloat = (self._status == AFLOAT) & np.isfinite(self._density)
        mass = self.mass_oil[afloat]
        total = math.fsum(mass)
        if total <= 0:
            return {"water_fraction": math.nan, "density": math.nan, "viscosity": math.nan}
        mean = lambda values: math.fsum(mass * values[afloat]) / total  # noqa: E731
        return {"water_fraction": mean(self._water), "density": mean(self._density),
                "viscosity": mean(self._viscosity)}
