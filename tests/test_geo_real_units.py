"""Runs in real units mean what they say: no hidden cell cap, a spread set in m²/s that does not
depend on the step length, a warning where the spread cannot be round, and settings that apply."""

import math

import marlinth
import numpy as np
import pytest

pytest.importorskip("xarray")  # the geo extra
pytest.importorskip("netCDF4")

from cf_files import OPEN_SEA, write_georeferenced_map
from cli_runner import run_command
from marlinth_tools.geo import Georeference, load_georeference
from marlinth_tools.geo.diffusion import anisotropy_warning, gamma_for_diffusivity, mean_cell_metres
from marlinth_tools.geo.georeference import KM_PER_DEGREE_LATITUDE
from marlinth_tools.geo.units import NO_WIND

START_LON, START_LAT = 10.205, 40.295  # the centre of cell (30, 20) of OPEN_SEA
WATER = np.ones((OPEN_SEA.x_size, OPEN_SEA.y_size), dtype=np.int32)


@pytest.fixture
def sea(tmp_path):
    return write_georeferenced_map(tmp_path, WATER)


def test_the_default_run_drifts_with_the_current_and_no_cell_cap_moves_it(tmp_path, sea):
    # 500 particles released at once at one point, 48 h of 15-minute steps in a uniform current: with
    # the defaults (no cap, 1 m²/s) the centre of the oil is where the current carries the point.
    current = (0.1, 0.05)
    spill = ["--source-lonlat", f"{START_LON},{START_LAT}", "--fuel", 500, "--step-minutes", 15,
             "--steps", 192, "--current-ms", *current, "--seed", 2, "--frames", 2, "--no-progress"]
    code, stdout, stderr = run_command("run", sea, *spill, "--out", tmp_path / "default")
    assert code == 0, stderr
    with np.load(tmp_path / "default" / "final_state.npz") as saved:
        assert "setting_capacity" not in saved.files
        lon, lat = saved["contamination_lonlat"]
    assert lon.size == 500
    east_km = (lon.mean() - START_LON) * KM_PER_DEGREE_LATITUDE * math.cos(math.radians(START_LAT))
    north_km = (lat.mean() - START_LAT) * KM_PER_DEGREE_LATITUDE
    assert math.hypot(east_km - current[0] * 48 * 3.6, north_km - current[1] * 48 * 3.6) < 0.5

    # A cap given on purpose still applies, and says that it moves the oil.
    code, _, stderr = run_command("run", sea, *spill, "--capacity", 5, "--out", tmp_path / "capped")
    assert code == 0 and "capacity 5 caps the particles per cell" in stderr
    with np.load(tmp_path / "capped" / "final_state.npz") as saved:
        assert int(saved["setting_capacity"]) == 5
        lon_capped = saved["contamination_lonlat"][0]
    assert lon_capped.std() > 3 * lon.std()  # 5 particles a cell spread 500 over 100 cells and more


def spread_in_cells(step_seconds: float, hours: float, diffusivity: float, particles: int, seed: int) -> np.ndarray:
    """Variance along x and along y (cells²) of particles that start at one point in still water."""
    gamma = gamma_for_diffusivity(diffusivity, step_seconds, OPEN_SEA)
    sim = marlinth.marlinth(WATER, 1.0, 1.0, 1.0, gamma, 0.0, 1, 2**31 - 1, 0, seed, False)
    zero = np.zeros((OPEN_SEA.y_size, OPEN_SEA.x_size))
    sim.reset(_seed=seed, _source_points_pos=np.array([[30], [50]], dtype=np.int32), _v=zero, _u=zero,
              _wind_speed=NO_WIND, _contamination_position=np.tile([[30.5], [50.5]], particles))
    for _ in range(round(hours * 3600 / step_seconds)):
        sim.step()
    return np.asarray(sim.contamination_position).var(axis=1)


def test_the_spread_does_not_depend_on_the_step_length():
    # 4000 particles: a variance has a relative sampling error of about sqrt(2 / 4000) = 2.2 %, so
    # the ratio of two has about 3.2 %; 4 of those is the tolerance. With gamma in cells per step the
    # 10-minute run would spread 6 times the variance of the hourly one.
    diffusivity, hours, particles = 10.0, 12.0, 4000
    ten_minutes = spread_in_cells(600.0, hours, diffusivity, particles, seed=11)
    hourly = spread_in_cells(3600.0, hours, diffusivity, particles, seed=12)
    tolerance = 4 * math.sqrt(4 / particles)
    np.testing.assert_allclose(ten_minutes / hourly, 1.0, atol=tolerance)
    # And it is the diffusivity's: a variance of 2 K t per axis, in cells of the geometric mean size.
    expected = 2 * diffusivity * hours * 3600 / mean_cell_metres(OPEN_SEA) ** 2
    np.testing.assert_allclose((ten_minutes + hourly) / 2 / expected, 1.0, atol=tolerance)


def test_cells_square_in_km_make_a_round_spread_and_others_are_warned_about(tmp_path):
    assert "anisotropic" in anisotropy_warning(OPEN_SEA)  # 0.01 degree at 40.3 N: 0.85 km by 1.11 km
    lat_deg = 0.01
    lon_deg = lat_deg / math.cos(math.radians(40.3))
    square = Georeference(west=10.0, south=40.0, east=10.0 + 50 * lon_deg, north=40.6, cell_deg=lat_deg,
                          x_size=60, y_size=50, lon_deg=lon_deg)
    assert anisotropy_warning(square) is None and square.cell_aspect() == pytest.approx(1.0, abs=0.01)
    # Written with both steps, read back the same; a file with one step reads as square degrees.
    square.save(tmp_path / "square.geo.json")
    (tmp_path / "square.csv").write_text("")
    assert load_georeference(tmp_path / "square.csv") == square
    np.testing.assert_allclose(square.lonlat_of_positions(square.positions_of_lonlat(10.3, 40.2)), [[10.3], [40.2]])

    sea = write_georeferenced_map(tmp_path, WATER)
    drift = ["--particle-lonlat", f"{START_LON},{START_LAT}", "--sources", 0, "--fuel", 0, "--step-hours", 1,
             "--steps", 2, "--frames", 2, "--no-progress"]
    code, _, stderr = run_command("run", sea, *drift, "--out", tmp_path / "warned")
    assert code == 0 and "spread is anisotropic" in stderr and "--cell-km" in stderr
    code, _, stderr = run_command("run", sea, *drift, "--diffusivity", 0, "--out", tmp_path / "still")
    assert code == 0 and stderr == ""  # no spread, nothing to warn about
    code, _, stderr = run_command("run", sea, *drift, "--gamma", 0.1, "--diffusivity", 1, "--out", tmp_path / "x")
    assert code == 1 and "either as --diffusivity" in stderr and stderr.count("\n") == 1


def test_map_cell_km_builds_cells_close_to_square(tmp_path):
    pytest.importorskip("global_land_mask")
    out = tmp_path / "strait.csv"
    code, stdout, stderr = run_command("map", "--bbox", -5.75, 35.8, -5.25, 36.1, "--cell-km", 2, "--out", out)
    assert code == 0, stderr
    geo = load_georeference(out)
    assert geo.cell_km_north_south() == pytest.approx(2.0)
    assert geo.cell_aspect() == pytest.approx(1.0, abs=0.01)
    assert geo.lon_deg > geo.cell_deg and "longitude" in stdout


def test_run_nc_in_real_units_records_what_applies(tmp_path, sea):
    xarray = pytest.importorskip("xarray")
    code, stdout, stderr = run_command("run", sea, "--particle-lonlat", f"{START_LON},{START_LAT}", "--sources", 0,
                                       "--fuel", 0, "--step-minutes", 30, "--steps", 4, "--frames", 3,
                                       "--no-progress", "--current-ms", 0.2, 0, "--spill-tonnes", 3, "--netcdf",
                                       "--out", tmp_path / "r")
    assert code == 0, stderr
    assert "steps                4 (30 minutes each, 2 h in all)" in stdout
    assert "3 t in all, 3 t a particle: 3 t afloat, 0 t stranded" in stdout
    with np.load(tmp_path / "r" / "final_state.npz") as saved:
        assert saved["stranded_lonlat"].shape == (2, 0) and saved["particles_stranded"].tolist() == [0] * 3
    with xarray.open_dataset(tmp_path / "r" / "run.nc") as run:
        names = set(run.attrs)
        for absent in ("setting_dt", "setting_kw", "setting_kc", "setting_capacity"):
            assert absent not in names
        assert run.attrs["setting_diffusivity_m2_s"] == 1.0 and run.attrs["setting_windage"] == 0.03
        assert run.attrs["setting_coast"] == "strand" and run.attrs["setting_step_seconds"] == 1800.0
        assert "cell_value" in run and "map" not in run.variables
        assert "density" not in run and run["particle_density"].attrs["units"] == "km-2"
        # One particle holds the 3 t: mass per area times the cells' areas gives it back.
        last = run["oil_mass_density"].values[-1]
        assert float((last * OPEN_SEA.cell_area_km2()).sum()) == pytest.approx(3.0, rel=1e-5)
        assert run["mass_oil"].values.tolist() == [3000.0]
        assert run["particles_stranded"].values.tolist() == [0, 0, 0]


def test_map_with_the_full_resolution_coastline(tmp_path):
    # Loads the GSHHG shoreline compiled into roaring-landmask (some seconds): one map, compared with
    # the 30" mask's map of the same box, which mostly agrees and differs along the coast.
    pytest.importorskip("roaring_landmask")
    pytest.importorskip("global_land_mask")
    box = ["--bbox", -5.75, 35.8, -5.25, 36.1, "--cell-deg", 0.02]
    code, stdout, stderr = run_command("map", *box, "--coastline", "full", "--out", tmp_path / "full.csv")
    assert code == 0, stderr
    code, _, stderr = run_command("map", *box, "--out", tmp_path / "raster.csv")
    assert code == 0, stderr
    full = np.loadtxt(tmp_path / "full.csv", delimiter=",", dtype=np.int32)
    raster = np.loadtxt(tmp_path / "raster.csv", delimiter=",", dtype=np.int32)
    assert full.shape == raster.shape == (15, 25)
    assert 0.4 < full.mean() < 0.9 and (full != raster).mean() < 0.1
    assert load_georeference(tmp_path / "full.csv") == load_georeference(tmp_path / "raster.csv")
