"""One particle drifted without jitter through forcing read from files, and how far it went in km.

Without jitter a particle from a row's centre must move by velocity x time east and north (1e-3
relative: see tests/test_geo_physics.py for why the grid adds nothing above rounding)."""

import dataclasses
import math

import marlinth
import numpy as np

from cf_files import OPEN_SEA
from marlinth_tools.geo.field_updates import ForcingSchedule
from marlinth_tools.geo.georeference import KM_PER_DEGREE_LATITUDE
from marlinth_tools.geo.units import NO_WIND, REAL_UNIT_DT, REAL_UNIT_KC, REAL_UNIT_KW, CellScaling

TEN_MINUTES = 600.0
STEPS = 30  # five hours
START_CELL = (30, 20)
EAST, NORTH = 0.2, -0.1  # m/s of the current; the wind is 20 times this, at a windage of 0.05
WINDAGE = 0.05
ACROSS_GREENWICH = dataclasses.replace(OPEN_SEA, west=-0.5, east=0.5)


def drift(geo, currents, wind, steps: int) -> np.ndarray:
    """The final position of one particle from the centre of START_CELL, without jitter."""
    water = np.ones((geo.x_size, geo.y_size), dtype=np.int32)
    schedule = ForcingSchedule(CellScaling(geo, TEN_MINUTES), currents, wind, WINDAGE)
    schedule.prepare(steps)
    sim = marlinth.marlinth(water, REAL_UNIT_DT, REAL_UNIT_KW, REAL_UNIT_KC, 0.0, 0.0, 1, 5, 0, 3, False)
    v, u = schedule.initial_fields()
    sim.reset(_seed=3, _source_points_pos=np.array([[START_CELL[0]], [START_CELL[1]]], dtype=np.int32),
              _v=v, _u=u, _wind_speed=NO_WIND,
              _contamination_position=np.array([[START_CELL[0] + 0.5], [START_CELL[1] + 0.5]]))
    for k in range(steps):
        schedule.before_step(sim, k)
        sim.step()
    return np.array(sim.contamination_position[:, 0])


def km_moved(geo, end: np.ndarray) -> np.ndarray:
    start = np.array([START_CELL[0] + 0.5, START_CELL[1] + 0.5])
    (lon0, lat0), (lon1, lat1) = geo.lonlat_of_positions(np.column_stack([start, end])).T
    return np.array([(lon1 - lon0) * KM_PER_DEGREE_LATITUDE * math.cos(math.radians(lat0)),
                     (lat1 - lat0) * KM_PER_DEGREE_LATITUDE])


def km_drifted(forcing, kind: str, geo=OPEN_SEA, steps: int = STEPS) -> np.ndarray:
    """(east, north) km moved in `steps` steps by a forcing source of `kind` ("wind" is taken at the
    windage, anything else as a current), nothing else moving the particle."""
    from marlinth_tools.geo.forcing import ConstantForcing

    still = ConstantForcing(0.0, 0.0, np.ones((geo.x_size, geo.y_size), dtype=np.int32))
    currents, wind = (still, forcing) if kind == "wind" else (forcing, still)
    return km_moved(geo, drift(geo, currents, wind, steps))


def analytic_km(east: float, north: float, steps: int = STEPS) -> list[float]:
    return [east * steps * TEN_MINUTES / 1000, north * steps * TEN_MINUTES / 1000]
