"""The command line on georeferenced maps: `map` builds one, `run` takes points in longitude/latitude,
steps in minutes or hours, currents and wind in m/s or from CF files, and writes positions in degrees
and a CF NetCDF; `ensemble` NetCDF files gain lat/lon coordinates. Bad input ends in one line."""

import math

import numpy as np
import pytest

xarray = pytest.importorskip("xarray")  # the geo extra
pytest.importorskip("netCDF4")
pytest.importorskip("global_land_mask")

from cf_files import OPEN_SEA, write_cf_vector, write_georeferenced_map
from cli_runner import run_command
from marlinth_tools.geo import load_georeference
from marlinth_tools.geo.georeference import KM_PER_DEGREE_LATITUDE

# The centre of cell (30, 20) of OPEN_SEA: a row centre, where the east-west scale is exact.
START_LON, START_LAT = 10.205, 40.295
ENSEMBLE_DRIFT = ["--steps", 60, "--step-minutes", 10, "--gamma", 0, "--sources", 0, "--fuel", 0,
                  "--no-progress", f"--particle-lonlat={START_LON},{START_LAT}"]
DRIFT = [*ENSEMBLE_DRIFT, "--frames", 2]


@pytest.fixture
def sea(tmp_path):
    return write_georeferenced_map(tmp_path, np.ones((OPEN_SEA.x_size, OPEN_SEA.y_size), dtype=np.int32))


def final_km(out) -> tuple[float, float]:
    with np.load(out / "final_state.npz") as saved:
        lon, lat = saved["contamination_lonlat"][:, 0]
    return ((lon - START_LON) * KM_PER_DEGREE_LATITUDE * math.cos(math.radians(START_LAT)),
            (lat - START_LAT) * KM_PER_DEGREE_LATITUDE)


def test_map_builds_a_georeferenced_map_that_runs(tmp_path):
    out = tmp_path / "maps" / "strait.csv"
    code, stdout, stderr = run_command("map", "--bbox", -5.75, 35.8, -5.25, 36.1, "--cell-deg", 0.02, "--out", out)
    assert code == 0 and stderr == ""
    assert "15 x 25 cells" in stdout and "strait.geo.json" in stdout
    assert load_georeference(out).cell_deg == 0.02
    code, stdout, stderr = run_command("run", out, "--steps", 3, "--step-minutes", 10, "--frames", 2, "--seed", 1,
                                       "--no-progress", "--source-lonlat=-5.505,35.955", "--out", tmp_path / "run")
    assert code == 0, stderr
    assert "seed                 point -5.5050, 35.9550: 1000 particles" in stdout  # the point itself
    with np.load(tmp_path / "run" / "final_state.npz") as saved:
        assert saved["source_lonlat"][:, 0].tolist() == [-5.505, 35.955]


@pytest.mark.parametrize("args, message", [
    (["--bbox", 10, 41, 11, 40, "--cell-deg", 0.1], "empty or inverted"),
    (["--bbox", 0, 20, 1, 21, "--cell-deg", 0.1], "holds no water"),
    (["--bbox", -180, -90, 180, 90, "--cell-deg", 0.001], "more than the 16000000"),
])
def test_map_refuses_boxes_without_a_usable_map(tmp_path, args, message):
    code, stdout, stderr = run_command("map", *args, "--out", tmp_path / "m.csv")
    assert code == 1 and message in stderr and stderr.count("\n") == 1
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize("forcing, expected_km", [
    (["--current-ms", 0.5, 0], (18.0, 0.0)),
    (["--wind-ms", 0, 10, "--windage", 0.03], (0.0, 10.8)),
], ids=["current", "wind"])
def test_run_in_real_units_moves_oil_the_distance(tmp_path, sea, forcing, expected_km):
    code, stdout, stderr = run_command("run", sea, *DRIFT, *forcing, "--out", tmp_path / "out")
    assert code == 0, stderr
    np.testing.assert_allclose(final_km(tmp_path / "out"), expected_km, rtol=1e-3, atol=1e-6)
    assert "a step is 10 minutes" in stdout


def test_run_with_forcing_files_turning_around_and_netcdf(tmp_path, sea):
    currents = write_cf_vector(tmp_path / "currents.nc", lambda t, la, lo: np.clip(0.5 * (5 - t), -0.5, 0.5), 0.0,
                               hours=np.arange(11.0), start="2024-03-01T00:00")
    wind = write_cf_vector(tmp_path / "wind.nc", 0.0, 10.0, kind="wind")  # no time axis
    code, stdout, stderr = run_command("run", sea, *DRIFT, "--currents-nc", currents, "--wind-nc", wind,
                                       "--windage", 0.03, "--netcdf", "--out", tmp_path / "out")
    assert code == 0, stderr
    east, north = final_km(tmp_path / "out")
    # Back to the start meridian up to 10 m: the wind carries the oil north meanwhile, so it goes out
    # and comes back the same 8.1 km at latitudes some 3 km apart, where a degree of longitude
    # differs by about 0.08 % (6 m here; this test measures in degrees at the start's latitude).
    assert east == pytest.approx(0.0, abs=0.01) and north == pytest.approx(10.8, rel=1e-3)
    assert "start at 2024-03-01T00:00:00" in stdout
    with xarray.open_dataset(tmp_path / "out" / "run.nc") as run:
        assert run["particle_density"].dims == ("time", "cell_lat", "cell_lon")  # per km² in real units
        assert run["time"].values[-1] == np.datetime64("2024-03-01T10:00:00")
        assert run.attrs["setting_windage"] == 0.03 and run.attrs["setting_step_seconds"] == 600.0
        assert run["lat"].values[0, -1] == pytest.approx(START_LAT + 10.8 / KM_PER_DEGREE_LATITUDE, abs=1e-5)


def test_a_time_axis_that_ends_early_is_refused_before_the_run(tmp_path, sea):
    currents = write_cf_vector(tmp_path / "c.nc", 0.1, 0.0, hours=[0.0, 1.0, 2.0])
    code, _, stderr = run_command("run", sea, *DRIFT, "--currents-nc", currents, "--out", tmp_path / "out")
    assert code == 1 and "do not cover the run (2024-03-01T00:00:00 .. 2024-03-01T10:00:00)" in stderr
    assert not (tmp_path / "out").exists()


def test_run_with_a_roms_staggered_file_drifts_by_the_analytic_distance(tmp_path, sea):
    """u and v on their own grids, along axes turned by the file's angle, from the command line."""
    import cf_layouts

    path, _ = cf_layouts.roms_staggered(tmp_path / "roms.nc", 0.2, -0.1)
    drift = ["--steps", 30, "--step-minutes", 10, "--gamma", 0, "--sources", 0, "--fuel", 0, "--no-progress",
             f"--particle-lonlat={START_LON},{START_LAT}", "--frames", 2]
    code, stdout, stderr = run_command("run", sea, *drift, "--currents-nc", path, "--out", tmp_path / "out")
    assert code == 0, stderr
    np.testing.assert_allclose(final_km(tmp_path / "out"), (3.6, -1.8), rtol=1e-3)
    assert "currents filled      0 of 6000 water cells (0.0 %)" in stdout and "warning" not in stdout


@pytest.mark.parametrize("command", ["run", "ensemble"])
def test_variables_and_units_named_on_the_command_line_and_the_filled_cells_reported(tmp_path, sea, command):
    """Unknown names and no units, named by the options; the file's missing values west of 10.3 E
    (its coast) leave half the map's water to the nearest model water, which the summary reports."""
    import xarray

    path = write_cf_vector(tmp_path / "c.nc", 50.0, 0.0, hours=np.arange(11.0), fill_nan=lambda la, lo: lo < 10.3)
    with xarray.open_dataset(path) as data:
        renamed = data.rename({"uo": "east_vel", "vo": "north_vel"}).load()
    for name in ("east_vel", "north_vel"):
        renamed[name].attrs = {}
    renamed.to_netcdf(tmp_path / "odd.nc")
    drift = DRIFT if command == "run" else [*ENSEMBLE_DRIFT, "--members", 1, "--workers", 1, "--plain"]
    code, stdout, stderr = run_command(command, sea, *drift, "--currents-nc", tmp_path / "odd.nc", "--currents-var",
                                       "east_vel", "north_vel", "--currents-units", "cm/s", "--out", tmp_path / "out")
    assert code == 0, stderr
    if command == "run":
        np.testing.assert_allclose(final_km(tmp_path / "out"), (18.0, 0.0), rtol=1e-3, atol=1e-6)
    assert "currents filled      3000 of 6000 water cells (50.0 %) took the value of the nearest model water" in stdout
    assert "warning: 50.0 % of the water cells have no currents of their own in 'odd.nc'" in stdout


@pytest.mark.parametrize("extra, message", [
    (["--step-hours", 1, "--currents-nc", "c.nc", "--currents-units", "furlong", "--source-lonlat=10.5,40.3"],
     "c.nc' does not exist"),
    (["--step-hours", 1, "--wind-var", "u", "v"], "--wind-var describes the file of --wind-nc, which is not given"),
])
def test_forcing_options_refused_in_one_line(tmp_path, sea, extra, message):
    code, _, stderr = run_command("run", sea, "--steps", 2, "--no-progress", *extra, "--out", tmp_path / "out")
    assert code == 1 and message in stderr and stderr.count("\n") == 1


@pytest.mark.parametrize("extra, message", [
    (["--particle-lonlat=9.5,40.3", "--step-hours", 1], "seed point 9.5,40.3 is outside the map"),
    (["--current-ms", 0.5, 0, "--step-minutes", 10, "--dt", 2], "--dt does not apply in real units"),
    (["--current-ms", 0.5, 0, "--step-minutes", 10, "--dt", 2, "--kw", 1], "--dt and --kw do not apply in real units"),
    (["--current-ms", 0.5, 0], "--current-ms needs the length of a time step"),
    (["--source-lonlat=10.5,40.3", "--windage", 0.02], "--windage and --source-lonlat need the length of a time step"),
    (["--current-ms", 0.5, 0, "--currents-nc", "c.nc", "--step-hours", 1], "either as --current-ms or as --currents-nc"),
    (["--source-lonlat=10.5,40.3", "--source", "3,4", "--step-hours", 1], "either as cells (--source) or as points"),
    (["--step-hours", 1], "nothing to release: give the spill's place with --source-lonlat"),
    (["--step-hours", 1, "--sources", 2, "--source-lonlat=10.5,40.3"], "--sources 2: in real units every source"),
])
def test_conflicts_and_bad_points_end_in_one_line(tmp_path, sea, extra, message):
    code, _, stderr = run_command("run", sea, "--steps", 2, "--no-progress", *extra, "--out", tmp_path / "out")
    assert code == 1 and message in stderr and stderr.count("\n") == 1


def test_points_on_land_and_maps_without_georeference_are_refused(tmp_path):
    code, _, stderr = run_command("run", "gulf_of_mexico", "--steps", 2, "--step-hours", 1,
                                  "--source-lonlat=-90.2,30.4", "--out", tmp_path / "out")
    assert code == 1 and "seed point -90.2,30.4 is on land" in stderr
    code, _, stderr = run_command("run", "synthetic_bay", "--steps", 2, "--step-hours", 1, "--out", tmp_path / "out")
    assert code == 1 and "real units need a georeferenced map: map 'synthetic_bay' has no synthetic_bay.geo.json" in stderr


def test_ensemble_netcdf_has_lat_lon_coordinates(tmp_path):
    code, _, stderr = run_command("ensemble", "gulf_of_mexico", "--members", 2, "--steps", 3, "--workers", 1,
                                  "--step-minutes", 30, "--source-lonlat=-88.5,29.0", "--netcdf", "--no-progress",
                                  "--out", tmp_path)
    assert code == 0, stderr
    with xarray.open_dataset(tmp_path / "ensemble.nc") as ensemble:
        assert ensemble["lat"].dims == ("x",) and ensemble["lon"].dims == ("y",)
        assert ensemble["lat"].values[0] == pytest.approx(30.5 - 1 / 120)


def test_ensemble_in_real_units_moves_every_member_the_same_distance(tmp_path, sea):
    code, _, stderr = run_command("ensemble", sea, "--members", 2, "--workers", 1, "--current-ms", 0.5, 0,
                                  *ENSEMBLE_DRIFT, "--plain", "--out", tmp_path)
    assert code == 0, stderr
    with np.load(tmp_path / "ensemble.npz") as saved:
        cells = np.argwhere(saved["density_mean"] > 0)
    assert len(cells) == 1  # no jitter: both members end in the same cell
    lon = OPEN_SEA.cell_lon()[cells[0][1]]
    km_east = (lon - START_LON) * KM_PER_DEGREE_LATITUDE * math.cos(math.radians(START_LAT))
    assert abs(km_east - 18.0) <= OPEN_SEA.cell_km_east_west(START_LAT) / 2  # the cell's centre


def test_ensemble_members_follow_forcing_that_changes_in_time(tmp_path, sea):
    """The current turns around halfway: every member's oil ends where it started, as in run."""
    currents = write_cf_vector(tmp_path / "c.nc", lambda t, la, lo: np.clip(0.5 * (5 - t), -0.5, 0.5), 0.0,
                               hours=np.arange(11.0))
    code, _, stderr = run_command("ensemble", sea, "--members", 2, "--workers", 2, *ENSEMBLE_DRIFT,
                                  "--currents-nc", currents, "--plain", "--out", tmp_path / "out")
    assert code == 0, stderr
    with np.load(tmp_path / "out" / "ensemble.npz") as saved:
        assert [tuple(c) for c in np.argwhere(saved["density_mean"] > 0)] == [(30, 20)]
        # On the way out, 8.1 km east of the start: 9.54 cells of 0.849 km, from y = 20.5 to 30.04.
        assert saved["hits"][30, 30] == 2 and saved["hits"][30, 31] == 0


def test_ensemble_with_fields_per_step_equal_to_the_reset_fields_is_bit_identical():
    from marlinth_tools.ensemble import run_ensemble
    from marlinth_tools.scenario import Parameters, ResetInputs

    grid = np.ones((30, 40), dtype=np.int32)
    rng = np.random.default_rng(2)
    v, u = rng.uniform(-0.8, 0.8, (40, 30)), rng.uniform(-0.8, 0.8, (40, 30))
    params = Parameters(dt=1.0, flow=3.0, number_of_sources=2, source_fuel=200)
    inputs = ResetInputs(v=v, u=u, wind=np.array([0.2, -0.1]))
    plain = run_ensemble(grid, 4, 25, params=params, inputs=inputs, workers=2)
    updated = run_ensemble(grid, 4, 25, params=params, inputs=inputs, workers=2,
                           step_fields=(np.broadcast_to(v, (25, 40, 30)), np.broadcast_to(u, (25, 40, 30))))
    for name, array in plain.arrays().items():
        assert array.tobytes() == updated.arrays()[name].tobytes(), name


@pytest.mark.parametrize("extra, message", [
    (["--netcdf"], "--netcdf needs xarray: install the geo extra"),
    (["--step-hours", 1, "--currents-nc", "c.nc", "--source-lonlat=-88.5,29.0"],
     "reading currents files needs xarray: install the geo extra"),
])
def test_without_the_geo_extra_the_run_stops_before_it_starts(tmp_path, monkeypatch, extra, message):
    import importlib.util

    find_spec = importlib.util.find_spec
    monkeypatch.setattr(importlib.util, "find_spec", lambda name, *a: None if name == "xarray" else find_spec(name, *a))
    code, _, stderr = run_command("run", "gulf_of_mexico", "--steps", 2, "--no-progress", *extra,
                                  "--out", tmp_path / "out")
    assert code == 1 and message in stderr and stderr.count("\n") == 1
    assert not (tmp_path / "out").exists()
