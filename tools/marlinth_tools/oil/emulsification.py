"""Water taken up into the oil (a water-in-oil emulsion), and what it does to density and viscosity.

Uptake (Mackay, Buist, Mascarenhas & Paterson 1980, Oil spill processes and models, Environment
Canada report EE-8): dY/dt = K_em (U + 1)**2 (1 - Y / Y_max), Y the water's mass fraction of the
emulsion, U the 10 m wind (m/s), K_em = 2.0e-6 s-1 (m/s)-2, Y_max the oil's largest water content.
It starts once the oil has evaporated the fraction at which it forms a stable emulsion. Stepped by its
exact solution, Y = Y_max - (Y_max - Y0) exp(-K_em (U + 1)**2 t / Y_max).
"""

from __future__ import annotations

import numpy as np

from .. import portable_math

UPTAKE_RATE = 2.0e-6  # K_em, s-1 (m/s)-2


def take_up_water(water_fraction, max_water_fraction, wind_ms, seconds) -> np.ndarray:
    """Y after `seconds` of uptake (0 or less: no change)."""
    if max_water_fraction <= 0:
        return np.asarray(water_fraction, dtype=np.float64)
    u = np.asarray(wind_ms, dtype=np.float64) + 1.0
    decay = portable_math.exp(-UPTAKE_RATE * u * u * np.maximum(seconds, 0.0) / max_water_fraction)
    return max_water_fraction - (max_water_fraction - water_fraction) * decay


def water_volume_fraction(water_fraction, oil_density, water_density) -> np.ndarray:
    water = water_fraction / water_density
    return water / (water + (1.0 - water_fraction) / oil_density)


def emulsion_density(water_fraction, oil_density, water_density) -> np.ndarray:
    """kg/m3 of the emulsion: the volumes of oil and water add up."""
    return 1.0 / (water_fraction / water_density + (1.0 - water_fraction) / oil_density)


def emulsion_viscosity_factor(water_volume_fraction) -> np.ndarray:
    """mu_emulsion / mu_oil = exp(2.5 phi / (1 - 0.654 phi)), phi the water's volume fraction
    (Mooney 1951, J. Colloid Sci. 6, 162-170)."""
    phi = np.asarray(water_volume_fraction, dtype=np.float64)
    return portable_math.exp(2.5 * phi / (1.0 - 0.654 * phi))
