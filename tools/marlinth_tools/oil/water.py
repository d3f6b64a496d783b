"""Sea water and waves: the density of sea water, and the waves a wind raises.

Temperatures in K, salinity in PSU, wind at 10 m in m/s, lengths in m, times in s."""

from __future__ import annotations

import numpy as np

GRAVITY = 9.81  # m/s2
# Kinematic viscosity of sea water near 20 C, m2/s (1.8e-6 at 0 C); it enters the spreading as its
# sixth root, so a constant is close enough.
WATER_KINEMATIC_VISCOSITY = 1.0e-6


def seawater_density(temperature_k, salinity_psu) -> np.ndarray:
    """kg/m3 at the surface: the UNESCO one-atmosphere equation of state (EOS-80; Millero & Poisson
    1981, UNESCO Technical Papers in Marine Science 36, 1981), t in C and S in PSU; 999.84 kg/m3 for
    pure water at 0 C, 1027.7 for S = 35 at 10 C."""
    t = np.asarray(temperature_k, dtype=np.float64) - 273.15
    s = np.asarray(salinity_psu, dtype=np.float64)
    pure = (999.842594 + t * (6.793952e-2 + t * (-9.095290e-3 + t * (1.001685e-4 + t * (-1.120083e-6
            + t * 6.536332e-9)))))
    a = 0.824493 + t * (-4.0899e-3 + t * (7.6438e-5 + t * (-8.2467e-7 + t * 5.3875e-9)))
    b = -5.72466e-3 + t * (1.0227e-4 + t * -1.6546e-6)
    c = 4.8314e-4
    return pure + a * s + b * s * np.sqrt(s) + c * s * s


def wave_height_from_wind(wind_ms) -> np.ndarray:
    """Significant wave height (m) of a fully developed sea: Hs = 0.21 U**2 / g (Pierson & Moskowitz
    1964, J. Geophys. Res. 69), with the 10 m wind for their 19.5 m one (a few percent stronger)."""
    u = np.asarray(wind_ms, dtype=np.float64)
    return 0.21 * u * u / GRAVITY


def wave_period(wave_height_m) -> np.ndarray:
    """Peak period (s) of the fully developed sea of this height: the Pierson-Moskowitz spectrum
    peaks at omega = 0.877 g / U, the wind U that raises Hs = 0.21 U**2 / g."""
    h = np.asarray(wave_height_m, dtype=np.float64)
    wind = np.sqrt(GRAVITY * h / 0.21)
    return 2.0 * np.pi * wind / (0.877 * GRAVITY)
