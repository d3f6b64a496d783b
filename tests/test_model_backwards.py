"""Backwards runs: time steps back from the seeds, forcing records walked from the latest, velocities
reversed, the spread kept. A forward run followed by a backward run from its final particles brings
the oil back to where it started."""

import math

import numpy as np
import pytest

pytest.importorskip("xarray")
pytest.importorskip("netCDF4")

import marlinth_tools as mt
from cf_files import write_cf_vector
from marlinth_tools.geo.diffusion import mean_cell_metres
from model_fixtures import CENTRE, km_east_north, open_sea


@pytest.fixture
def tidal_file(tmp_path):
    """A tide turning every 12.42 h over a residual drift, varying gently across the map too."""
    return write_cf_vector(
        tmp_path / "tide.nc",
        lambda t, la, lo: 0.3 * np.cos(2 * np.pi * t / 12.42) + 0.08 + 0.05 * (lo - 10.5),
        lambda t, la, lo: 0.15 * np.sin(2 * np.pi * t / 12.42) + 0.03 * (la - 40.3),
        hours=np.arange(0.0, 60.0), start="2024-03-01T00:00")


def test_forward_then_backward_returns_the_centroid(tidal_file):
    forward = mt.SpillModel(open_sea())
    forward.add_currents(tidal_file)
    forward.seed(lon=CENTRE[0], lat=CENTRE[1], radius_m=1500, number=300, start="2024-03-01T06:00")
    ahead = forward.run(hours=48, step_minutes=15, seed=3, diffusivity=0)
    assert ahead["particles_afloat"].values[-1] == 300
    lon, lat = ahead["lon"].values[:, -1].astype(float), ahead["lat"].values[:, -1].astype(float)
    start_east, start_north = km_east_north(ahead["lon"].values[:, 0], ahead["lat"].values[:, 0])
    end_east, end_north = km_east_north(lon, lat)
    travelled = math.hypot(end_east.mean() - start_east.mean(), end_north.mean() - start_north.mean())
    assert travelled > 10  # the residual drift carried it well away

    backward = mt.SpillModel(open_sea())
    backward.add_currents(tidal_file)
    backward.seed(lon=lon, lat=lat, start=ahead["time"].values[-1])
    back = backward.run(hours=48, step_minutes=15, seed=3, diffusivity=0, backwards=True)
    assert back["time"].values[0] == ahead["time"].values[-1] and back["time"].values[-1] == ahead["time"].values[0]
    assert np.all(np.diff(back["time"].values) < np.timedelta64(0))
    east, north = km_east_north(back["lon"].values[:, -1], back["lat"].values[:, -1])
    miss = math.hypot(east.mean() - start_east.mean(), north.mean() - start_north.mean())
    assert miss < 0.01 * travelled


def test_a_backward_run_needs_forcing_before_its_start(tidal_file):
    model = mt.SpillModel(open_sea())
    model.add_currents(tidal_file)
    model.seed(lon=CENTRE[0], lat=CENTRE[1], number=5, start="2024-03-01T06:00")
    with pytest.raises(mt.ModelError, match="do not cover the run"):
        model.run(hours=12, step_minutes=30, backwards=True)


def test_the_spread_grows_backwards_as_2_k_t():
    diffusivity, hours = 10.0, 12.0
    model = mt.SpillModel(open_sea())
    model.seed(lon=CENTRE[0], lat=CENTRE[1], number=4000, start="2024-03-01T12:00")
    back = model.run(hours=hours, step_minutes=20, seed=8, diffusivity=diffusivity, backwards=True)
    east, north = km_east_north(back["lon"].values[:, -1], back["lat"].values[:, -1])
    # The cells are not square (0.85 by 1.11 km): the spread is 2 K t in the cells' geometric mean
    # metres, too narrow east-west and too wide north-south by their ratio.
    geo = open_sea().geo
    ew, ns = float(geo.cell_km_east_west()) * 1000, geo.cell_km_north_south() * 1000
    mean = mean_cell_metres(geo)
    expected = 2 * diffusivity * hours * 3600
    tolerance = 4 * math.sqrt(2 / 4000)
    assert (east * 1000).var() / (expected * (ew / mean) ** 2) == pytest.approx(1.0, abs=tolerance)
    assert (north * 1000).var() / (expected * (ns / mean) ** 2) == pytest.approx(1.0, abs=tolerance)
