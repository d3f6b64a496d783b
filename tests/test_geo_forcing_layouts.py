"""Forcing files in the layouts models publish drive the oil by the analytic distance.

Each file holds one uniform east/north velocity written as its model writes it: along its grid's
axes (turned by the file's angle, a projection's meridian convergence or a curvilinear grid's own
directions), in its own units, with its names for time and depth and the surface stored anywhere.
Without jitter a particle from a row's centre must move by velocity x time east and north (1e-3
relative: see tests/test_geo_physics.py for why the grid adds nothing above rounding)."""

import dataclasses
import math

import marlinth
import numpy as np
import pytest

pytest.importorskip("xarray")  # the geo extra
pytest.importorskip("netCDF4")
pytest.importorskip("pyproj")
pytest.importorskip("cf_xarray")

import cf_layouts
from cf_files import OPEN_SEA
from marlinth_tools.geo.field_updates import ForcingSchedule
from marlinth_tools.geo.forcing import ConstantForcing, NetcdfForcing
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


@pytest.mark.parametrize("write, geo", [
    (cf_layouts.roms_staggered, OPEN_SEA),
    (cf_layouts.croco_staggered, OPEN_SEA),
    (cf_layouts.nemo_curvilinear, OPEN_SEA),
    (cf_layouts.polar_stereographic, OPEN_SEA),
    (cf_layouts.lambert_wind, OPEN_SEA),
    (cf_layouts.rotated_pole_wind, OPEN_SEA),
    (cf_layouts.ugrid_triangles, OPEN_SEA),
    (cf_layouts.ugrid_faces, OPEN_SEA),
    (cf_layouts.fvcom_elements, OPEN_SEA),
    (cf_layouts.regular_cm_per_s_bottom_first, OPEN_SEA),
    (cf_layouts.regular_wind_in_knots, OPEN_SEA),
    (cf_layouts.regular_ocean_time, OPEN_SEA),
    (cf_layouts.global_0_360, ACROSS_GREENWICH),
], ids=lambda value: getattr(value, "__name__", ""))
def test_each_layout_drifts_by_the_analytic_distance(tmp_path, write, geo):
    water = np.ones((geo.x_size, geo.y_size), dtype=np.int32)
    kind = "wind" if "wind" in write.__name__ or "global" in write.__name__ else "currents"
    scale = 1.0 if kind == "currents" else 1.0 / WINDAGE
    path, written_kind = write(tmp_path / "forcing.nc", EAST * scale, NORTH * scale)
    assert written_kind == kind
    from_file = NetcdfForcing(path, kind, geo, water)
    still = ConstantForcing(0.0, 0.0, water)
    currents, wind = (from_file, still) if kind == "currents" else (still, from_file)
    assert from_file.time_dependent and from_file.first_time == np.datetime64(cf_layouts.START)
    end = drift(geo, currents, wind, STEPS)
    seconds = STEPS * TEN_MINUTES
    np.testing.assert_allclose(km_moved(geo, end), [EAST * seconds / 1000, NORTH * seconds / 1000], rtol=1e-3)
    assert from_file.filled_cells == 0  # the models' land lies away from the map
