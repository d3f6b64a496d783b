"""Natural dispersion: oil driven into the water column as droplets by breaking waves.

Delvigne, G. A. L. & Sweeney, C. E. (1988), Natural dispersion of oil, Oil & Chemical Pollution 4,
281-310: droplets of diameter d (m) enter the water at Q(d) dd = C* D_ba**0.57 S F_wc d**0.7 dd
(kg m-2 s-1), where

- D_ba = 0.0034 rho_w g H_rms**2 is the wave energy a breaking wave dissipates per unit area (J/m2),
  H_rms = Hs / sqrt(2);
- F_wc = 0.032 (U - U_i) / T_w the fraction of the sea surface that breaking waves hit per second,
  U_i = 5 m/s, T_w the wave period (s) (after Monahan 1971), none in lighter winds;
- S the fraction of the surface the oil covers (1 under a particle's own area);
- C* = exp(a ln nu + b), nu the oil's kinematic viscosity in cSt: a = -0.1023, b = 7.572 below
  132 cSt, a = -1.8927, b = 16.313 above (Delvigne & Hulsen 1994, Proc. 17th AMOP Technical
  Seminar, 919-928).

Droplets below 70 micrometres stay in the water column; the larger ones resurface. The oil lost
from the surface is Q = C* D_ba**0.57 F_wc d_max**1.7 / 1.7 per unit area (the integral of d**0.7 up
to d_max = 70e-6 m), of the emulsion, of which the oil is the fraction 1 - Y. The rate does not
depend on the film's thickness, so over a step of fixed rate the loss is Q A dt exactly.
"""

from __future__ import annotations

import numpy as np

from .. import portable_math
from .water import GRAVITY

BREAKING_WIND_MS = 5.0
LARGEST_STAYING_DROPLET_M = 70e-6
VISCOSITY_BREAK_CST = 132.0


def breaking_fraction(wind_ms, wave_period_s) -> np.ndarray:
    """F_wc, s-1."""
    u = np.asarray(wind_ms, dtype=np.float64)
    return np.where(u > BREAKING_WIND_MS, 0.032 * (u - BREAKING_WIND_MS) / wave_period_s, 0.0)


def dissipated_energy(wave_height_m, water_density) -> np.ndarray:
    """D_ba, J/m2."""
    rms = np.asarray(wave_height_m, dtype=np.float64) / np.sqrt(2.0)
    return 0.0034 * water_density * GRAVITY * rms * rms


def dispersion_constant(viscosity_cst) -> np.ndarray:
    """C* of Delvigne & Hulsen (1994)."""
    log_nu = portable_math.log(np.maximum(viscosity_cst, 1e-6))
    low = -0.1023 * log_nu + 7.572
    high = -1.8927 * log_nu + 16.313
    return portable_math.exp(np.where(viscosity_cst < VISCOSITY_BREAK_CST, low, high))


def entrainment_rate(viscosity_cst, wave_height_m, wave_period_s, wind_ms, water_density) -> np.ndarray:
    """Q, kg of emulsion per m2 of slick per s."""
    energy = dissipated_energy(wave_height_m, water_density)
    droplets = portable_math.power(LARGEST_STAYING_DROPLET_M, 1.7) / 1.7
    return (dispersion_constant(viscosity_cst) * portable_math.power(energy, 0.57)
            * breaking_fraction(wind_ms, wave_period_s) * droplets)
