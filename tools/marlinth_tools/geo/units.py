"""Velocities in metres per second as displacements in cells per time step.

The module moves a particle by (kw * wind + kc * current) * dt cells per step, with the current of
its cell and one wind for the whole map. In real units a uniform velocity is not a uniform number
of cells: a cell's east-west size shrinks with the cosine of latitude. So the tools run the module
with dt = 1, kw = 1 and kc = 1 and a wind of (0, 0), and hand it, per cell, the whole displacement
of one step, windage included:

    v[y, x] (along x, rows grow southward) = -(north_current + windage * north_wind) * step / cell_ns
    u[y, x] (along y, columns grow east)   =  (east_current + windage * east_wind) * step / cell_ew(lat)

with cell_ns = cell_deg * 111.32 km and cell_ew(lat) = cell_ns * cos(lat), lat the latitude of the
centre of the cell's row. The module then computes ((1 * 0 + 1 * c) * 1) + jitter + position, and
(1 * 0 + 1 * c) * 1 is c exactly, so the fields below are the displacements applied, bit for bit."""

from __future__ import annotations

from dataclasses import dataclass
from functools import cached_property

import numpy as np

from .forcing import ForcingError
from .georeference import Georeference

# The module's parameters under which a per-cell field is exactly the displacement of one step.
REAL_UNIT_DT = 1.0
REAL_UNIT_KW = 1.0
REAL_UNIT_KC = 1.0
NO_WIND = np.zeros(2)
DEFAULT_WINDAGE = 0.03  # share of the 10 m wind that drives surface oil, common practice


@dataclass(frozen=True)
class CellScaling:
    """Converts eastward/northward velocities (m/s, x_size x y_size, like the map) into the
    module's current fields `v` and `u` (cells per step, y_size x x_size)."""

    geo: Georeference
    step_seconds: float

    def __post_init__(self):
        if not (np.isfinite(self.step_seconds) and self.step_seconds > 0):
            raise ValueError(f"the time step must be above 0 seconds, got {self.step_seconds}")

    @property
    def metres_per_cell_north_south(self) -> float:
        return self.geo.cell_km_north_south() * 1000.0

    def metres_per_cell_east_west(self) -> np.ndarray:
        """One value per row (x_size), from the latitude of the row's centre."""
        return np.asarray(self.geo.cell_km_east_west(self.geo.cell_lat()), dtype=np.float64) * 1000.0

    def fields(self, east_ms: np.ndarray, north_ms: np.ndarray) -> tuple[np.ndarray, np.ndarray]:
        """(v, u) in the module's layout from velocities on the map's cells (scalars broadcast)."""
        shape = (self.geo.x_size, self.geo.y_size)
        east = np.broadcast_to(np.asarray(east_ms, dtype=np.float64), shape)
        north = np.broadcast_to(np.asarray(north_ms, dtype=np.float64), shape)
        # One pass each, writing the transposed layout directly. A velocity whose displacement
        # overflows is refused below, in words, rather than warned about here.
        with np.errstate(over="ignore", invalid="ignore"):
            along_x = np.multiply(north.T, -self.step_seconds / self.metres_per_cell_north_south, order="C")
            along_y = np.multiply(east.T, self._east_factor, order="C")
        if not (np.isfinite(along_x).all() and np.isfinite(along_y).all()):
            raise ForcingError(self._beyond_numbers(east, north))
        return along_x, along_y

    def _beyond_numbers(self, east: np.ndarray, north: np.ndarray) -> str:
        """Why the displacements are not all numbers: a velocity that is not one, or one so large
        that the cells it crosses in a step are not."""
        for name, values in (("eastward", east), ("northward", north)):
            if not np.isfinite(values).all():
                return f"a {name} velocity is not a finite number of m/s"
        largest = max(float(np.max(np.abs(east), initial=0.0)), float(np.max(np.abs(north), initial=0.0)))
        return (f"a velocity of {largest:g} m/s moves the oil by more cells in one step of "
                f"{self.step_seconds:g} s than a number can hold: no sea current or wind comes near it")

    @cached_property
    def _east_factor(self) -> np.ndarray:
        """Seconds per metre east, per column x of the module's layout (a row of the map)."""
        return (self.step_seconds / self.metres_per_cell_east_west())[None, :]
