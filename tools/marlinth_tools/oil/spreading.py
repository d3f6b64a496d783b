"""Spreading of a slick by gravity against viscous drag (Fay 1971), which sets each particle's area.

Fay, J. A. (1971), Physical processes in the spread of oil on a water surface, Proc. Joint
Conference on Prevention and Control of Oil Spills, API, 463-467. For a slick of volume V (m3):

- gravity-inertial phase: r = k1 (delta g V t**2)**(1/4), k1 = 1.14;
- gravity-viscous phase: r = k2 (delta g V**2 t**(3/2) / nu_w**(1/2))**(1/6), k2 = 1.45;
- spreading ends at the area 1e5 V**(3/4) m2 (V in m3), when surface tension no longer pulls;

delta = (rho_w - rho_oil) / rho_w, nu_w the water's kinematic viscosity (m2/s). The first phase is
over within minutes to an hour; a slick is released at its end (where the two radii are equal) and
spreads in the second, whose area grows as A**2 = c**2 t, c = pi k2**2 (delta g V**2 / nu_w**(1/2))**(1/3).
Stepped as A**2 += c**2 dt, which is exact for the step's c, whatever the step's length.
"""

from __future__ import annotations

import numpy as np

from .. import portable_math
from .water import GRAVITY, WATER_KINEMATIC_VISCOSITY

K1_INERTIAL = 1.14
K2_VISCOUS = 1.45
FINAL_AREA_M2_PER_M3_075 = 1.0e5


def buoyancy(oil_density, water_density) -> np.ndarray:
    """delta = (rho_w - rho_oil) / rho_w, 0 for oil as dense as the water or denser (it does not spread)."""
    return np.maximum((water_density - oil_density) / water_density, 0.0)


def viscous_rate_squared(volume_m3, delta) -> np.ndarray:
    """c**2 of A**2 = c**2 t, m4/s."""
    c = np.pi * (K2_VISCOUS * K2_VISCOUS) * portable_math.power(
        delta * GRAVITY * volume_m3 * volume_m3 / np.sqrt(WATER_KINEMATIC_VISCOSITY), 1.0 / 3.0)
    return c * c


def final_area(volume_m3) -> np.ndarray:
    """m2: where spreading stops."""
    return FINAL_AREA_M2_PER_M3_075 * portable_math.power(volume_m3, 0.75)


def initial_area(volume_m3, delta) -> np.ndarray:
    """m2 at the end of the gravity-inertial phase, t0 = (k2/k1)**4 (V / (delta g nu_w))**(1/3)."""
    with np.errstate(divide="ignore"):
        ratio = K2_VISCOUS / K1_INERTIAL
        t0 = ratio * ratio * ratio * ratio * portable_math.power(
            volume_m3 / np.maximum(delta * GRAVITY * WATER_KINEMATIC_VISCOSITY, 1e-300), 1.0 / 3.0)
    area = np.sqrt(viscous_rate_squared(volume_m3, delta) * t0)
    # A slick as dense as the water stays where it is: its first area is that of a 1 mm film.
    area = np.where(delta > 0, area, volume_m3 / 1e-3)
    return np.minimum(area, final_area(volume_m3))


def spread(area_m2, volume_m3, delta, seconds) -> tuple[np.ndarray, np.ndarray]:
    """The slick's area in the middle and at the end of a step (m2)."""
    rate = viscous_rate_squared(volume_m3, delta)
    cap = np.maximum(final_area(volume_m3), area_m2)
    middle = np.minimum(np.sqrt(area_m2 * area_m2 + rate * (0.5 * seconds)), cap)
    end = np.minimum(np.sqrt(area_m2 * area_m2 + rate * seconds), cap)
    return middle, end
