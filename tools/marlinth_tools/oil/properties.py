"""The oil's density and viscosity as it evaporates, at the water's temperature.

Density: the pseudo-components mix ideally (their volumes add up), so the oil left after
evaporation has the density sum(m_i) / sum(m_i / rho_i); scaled by the ratio of that to the fresh
mixture's, it starts from the fresh oil's measured density at the temperature. Checked against
Environment Canada's weathered samples (tests/test_oil_measurements.py).

Viscosity: nu = nu0(T) exp(C4 F) (Mackay, Buist, Mascarenhas & Paterson 1980, Oil spill processes
and models, Environment Canada EE-8), nu0(T) the fresh oil's kinematic viscosity, F the fraction
evaporated. Mackay et al. put C4 between 1 for light oils and 10 for heavy ones; here
C4 = max(1, p + q ln nu15), nu15 the fresh oil's viscosity at 15 C in m2/s, with p and q fitted to
the weathered samples of half of Environment Canada's oils (scripts/fit_oil_viscosity_law.py: 73 %
of the samples of the other half within a factor of 2, against 49 % for C4 = 10).
"""

from __future__ import annotations

import numpy as np

from .. import portable_math
from .oil_type import REFERENCE_TEMPERATURE_K, OilType

VISCOSITY_LAW_P = 49.9960
VISCOSITY_LAW_Q = 3.5957
SMALLEST_C4 = 1.0


def evaporation_exponent(oil: OilType) -> float:
    """C4 of nu = nu0 exp(C4 F)."""
    fresh = oil.fresh_viscosity(REFERENCE_TEMPERATURE_K)
    return float(max(SMALLEST_C4, VISCOSITY_LAW_P + VISCOSITY_LAW_Q * float(portable_math.log(fresh))))


def oil_density(oil: OilType, temperature_k, remaining) -> np.ndarray:
    """kg/m3 of the oil left (rows of `remaining`, the fraction of each pseudo-component of the fresh
    oil that is left) at each row's temperature."""
    left = portable_math.row_sum(remaining)
    volume = portable_math.row_sum(remaining / oil.component_density_kg_m3)
    safe = np.where(volume > 0, volume, 1.0)
    mixture = np.where(volume > 0, left / safe, oil.fresh_mixture_density())
    return oil.fresh_density(temperature_k) * (mixture / oil.fresh_mixture_density())


def oil_viscosity(oil: OilType, temperature_k, evaporated_fraction, exponent: float | None = None) -> np.ndarray:
    """Kinematic viscosity (m2/s) of the oil left after evaporating the fraction F."""
    c4 = evaporation_exponent(oil) if exponent is None else exponent
    return oil.fresh_viscosity(temperature_k) * portable_math.exp(c4 * np.asarray(evaporated_fraction, dtype=np.float64))
