"""Horizontal diffusivity in m²/s as the module's jitter scale gamma.

The module adds to every move gamma * r per axis, r uniform on [-2, 2): a variance of 4 gamma² / 3
cells² per step. A random walk with diffusivity K spreads by a variance of 2 K dt per axis over a
time dt, so

    gamma = sqrt(3 K dt / 2) / L        (L: the cell size in metres)

makes the spread after a given time the same for any step length. The module has one gamma for
both axes; on cells that are not square L is the geometric mean of the two sides at the map's
middle latitude, so the spread in metres is too narrow along the short side and too wide along the
long one, each by the square root of the sides' ratio (in standard deviation)."""

from __future__ import annotations

import math

from .georeference import Georeference

# Peers default to 0 .. 10 m²/s for the horizontal diffusivity of surface oil; 1 m²/s is a common
# middle choice for open coastal water at kilometre scales.
DEFAULT_DIFFUSIVITY = 1.0
# Cells whose east-west and north-south sizes differ by more than this spread unevenly enough to say so.
SQUARE_TOLERANCE = 0.10


def mean_cell_metres(geo: Georeference) -> float:
    """The geometric mean of a cell's two sides at the map's middle latitude, in metres."""
    return math.sqrt(geo.cell_km_north_south() * float(geo.cell_km_east_west())) * 1000.0


def gamma_for_diffusivity(diffusivity: float, step_seconds: float, geo: Georeference) -> float:
    """The jitter scale (cells) under which the module's walk has `diffusivity` (m²/s)."""
    if not (math.isfinite(diffusivity) and diffusivity >= 0):
        raise ValueError(f"the diffusivity must be at least 0 m²/s, got {diffusivity:g}")
    return math.sqrt(1.5 * diffusivity * step_seconds) / mean_cell_metres(geo)


def anisotropy_warning(geo: Georeference) -> str | None:
    """A warning when the cells are not square within SQUARE_TOLERANCE at the middle latitude."""
    aspect = geo.cell_aspect()
    if abs(aspect - 1.0) <= SQUARE_TOLERANCE:
        return None
    return (f"cells are {float(geo.cell_km_east_west()):.3g} km east-west by {geo.cell_km_north_south():.3g} km "
            f"north-south at latitude {geo.mid_latitude:.3g}, so the spread is anisotropic (its standard "
            f"deviation is {math.sqrt(aspect):.2f} times the diffusivity's east-west and {math.sqrt(1 / aspect):.2f} "
            f"times north-south): build the map with marlinth-sim map --cell-km for square cells")
