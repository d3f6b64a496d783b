"""Forcing files in the layouts models publish drive the oil by the analytic distance.

Each file holds one uniform east/north velocity written as its model writes it: along its grid's
axes (turned by the file's angle, a projection's meridian convergence or a curvilinear grid's own
directions), in its own units, with its names for time and depth and the surface stored anywhere.
Without jitter a particle from a row's centre must move by velocity x time east and north (1e-3
relative: see tests/test_geo_physics.py for why the grid adds nothing above rounding)."""

import numpy as np
import pytest

pytest.importorskip("xarray")  # the geo extra
pytest.importorskip("netCDF4")
pytest.importorskip("pyproj")
pytest.importorskip("cf_xarray")

import cf_layouts
from cf_files import OPEN_SEA
from drift_check import ACROSS_GREENWICH, EAST, NORTH, STEPS, TEN_MINUTES, WINDAGE, drift, km_moved
from marlinth_tools.geo.forcing import ConstantForcing, NetcdfForcing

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
