"""The forcing readers' options through the model layer and the command line: Stokes drift from a
wave file moves the oil by its analytic amount (times its factor, beside the currents), a time axis
without a date runs from its first record or the offset given, the frame of a named pair, a source
served over OPeNDAP gives the bits of the local file, and files that cannot drive a run end in one
line with no warning on the way."""

import math
import warnings

import numpy as np
import pytest

xarray = pytest.importorskip("xarray")  # the geo extra
pytest.importorskip("netCDF4")

import forcing_quirks
import marlinth_tools as mt
from cf_files import OPEN_SEA, write_cf_vector, write_georeferenced_map
from cli_runner import run_command
from marlinth_tools.geo.georeference import KM_PER_DEGREE_LATITUDE
from model_fixtures import km_east_north, open_sea

START_LON, START_LAT = 10.205, 40.295
DRIFT = ["--steps", 30, "--step-minutes", 10, "--gamma", 0, "--sources", 0, "--fuel", 0, "--no-progress",
         f"--particle-lonlat={START_LON},{START_LAT}", "--frames", 2]
HOURS = 30 * 600 / 3600


@pytest.fixture
def sea(tmp_path):
    return write_georeferenced_map(tmp_path, np.ones((OPEN_SEA.x_size, OPEN_SEA.y_size), dtype=np.int32))


def final_km(out) -> np.ndarray:
    with np.load(out / "final_state.npz") as saved:
        lon, lat = saved["contamination_lonlat"][:, 0]
    return np.array([(lon - START_LON) * KM_PER_DEGREE_LATITUDE * math.cos(math.radians(START_LAT)),
                     (lat - START_LAT) * KM_PER_DEGREE_LATITUDE])


def model_km(model, **options) -> np.ndarray:
    model.seed(lon=START_LON, lat=START_LAT, number=1)
    ds = model.run(steps=30, step_minutes=10, diffusivity=0.0, seed=1, **options)
    east, north = km_east_north(ds["lon"].values[:, -1], ds["lat"].values[:, -1], origin=(START_LON, START_LAT))
    return np.array([float(east[0]), float(north[0])])


@pytest.mark.parametrize("factor", [1.0, 0.5])
def test_stokes_drift_joins_the_currents_times_its_factor(tmp_path, factor):
    waves = forcing_quirks.stokes_drift(tmp_path / "waves.nc", 0.1, 0.05)
    model = mt.SpillModel(open_sea())
    model.add_currents(ms=(0.2, -0.1))
    model.add_waves(waves, factor=factor)
    seconds = HOURS * 3600
    np.testing.assert_allclose(model_km(model), [(0.2 + factor * 0.1) * seconds / 1000,
                                                 (-0.1 + factor * 0.05) * seconds / 1000], rtol=1e-3)


def test_stokes_drift_from_the_command_line(tmp_path, sea):
    waves = forcing_quirks.stokes_drift(tmp_path / "waves.nc", 0.1, 0.05)
    code, _, stderr = run_command("run", sea, *DRIFT, "--waves-nc", waves, "--stokes-factor", 2,
                                  "--out", tmp_path / "out")
    assert code == 0, stderr
    np.testing.assert_allclose(final_km(tmp_path / "out"), [0.2 * HOURS * 3.6, 0.1 * HOURS * 3.6], rtol=1e-3)
    code, _, stderr = run_command("run", sea, *DRIFT, "--stokes-factor", 2, "--out", tmp_path / "no")
    assert code == 1 and "--stokes-factor describes the file of --waves-nc, which is not given" in stderr


def test_a_dateless_time_axis_runs_from_its_first_record_or_the_offset_after_it(tmp_path):
    """CROCO's time in seconds since the model's start, the first record a day in: the current grows by
    half its speed every hour from it, so starting an hour later moves the oil further by exactly that much."""
    import netCDF4

    path = forcing_quirks.croco_dateless(tmp_path / "croco_his.nc", 0.2, 0.0, first_seconds=86400.0)
    with netCDF4.Dataset(path, "a") as f:
        ramp = (1.0 + 0.5 * np.arange(f.dimensions["time"].size))[:, None, None]
        f["u"][:] = f["u"][:] * ramp
        f["v"][:] = f["v"][:] * ramp
    model = mt.SpillModel(open_sea())
    model.add_currents(path)
    first = model_km(model)
    model.clear_seeds()
    later = model_km(model, start="+1h")
    # The mean speed over 5 h from the first record: 0.2 * (1 + 0.5 * 2.5); from an hour on: 0.2 * (1 + 0.5 * 3.5).
    np.testing.assert_allclose(np.hypot(*first), 0.2 * 2.25 * HOURS * 3.6, rtol=1e-3)
    np.testing.assert_allclose(np.hypot(*later), 0.2 * 2.75 * HOURS * 3.6, rtol=1e-3)
    model.clear_seeds()
    model.seed(lon=START_LON, lat=START_LAT, number=1)
    with pytest.raises(mt.ModelError, match=r"has no date, so the run cannot start at 2024-03-01T00:00:00; give "
                                            r"the start as an offset from its first record, such as \+6h"):
        model.run(steps=30, step_minutes=10, start="2024-03-01T00:00")


def test_a_dateless_file_from_the_command_line_says_so(tmp_path, sea):
    path = forcing_quirks.croco_dateless(tmp_path / "croco_his.nc", 0.2, -0.1)
    code, stdout, stderr = run_command("run", sea, *DRIFT, "--currents-nc", path, "--start", "+1h",
                                       "--out", tmp_path / "out")
    assert code == 0, stderr
    np.testing.assert_allclose(final_km(tmp_path / "out"), [0.2 * HOURS * 3.6, -0.1 * HOURS * 3.6], rtol=1e-3)
    assert "has no date ('second')" in stdout and "the run starts 1h after the first time" in stdout
    code, _, stderr = run_command("run", sea, *DRIFT, "--currents-nc", path, "--start", "+6x", "--out", tmp_path / "x")
    assert code == 2 and "expected an offset such as +6h" in stderr


def test_the_frame_of_a_named_pair_from_the_command_line(tmp_path, sea):
    path = forcing_quirks.nemo_grid_names(tmp_path / "nemo.nc", 0.2, -0.1, names=("east_c", "north_c"))
    named = ["--currents-nc", path, "--currents-var", "east_c", "north_c"]
    code, _, stderr = run_command("run", sea, *DRIFT, *named, "--out", tmp_path / "asked")
    assert code == 1 and stderr.count("\n") == 1
    assert "say which with --currents-frame east-north or grid" in stderr
    code, _, stderr = run_command("run", sea, *DRIFT, *named, "--currents-frame", "grid", "--out", tmp_path / "out")
    assert code == 0, stderr
    np.testing.assert_allclose(final_km(tmp_path / "out"), [0.2 * HOURS * 3.6, -0.1 * HOURS * 3.6], rtol=1e-3)


def test_an_opendap_url_runs_bit_for_bit_as_the_local_file(tmp_path, sea):
    pytest.importorskip("pydap.handlers.lib")
    from local_servers import serving_opendap

    path = write_cf_vector(tmp_path / "currents.nc", lambda t, la, lo: 0.2 * np.sin(t + lo), 0.1, hours=np.arange(8.0))
    jitter = ["--steps", 24, "--step-minutes", 15, "--source-lonlat=10.5,40.3", "--fuel", 200, "--seed", 4,
              "--no-progress", "--frames", 2]
    code, _, stderr = run_command("run", sea, *jitter, "--currents-nc", path, "--out", tmp_path / "local")
    assert code == 0, stderr
    with serving_opendap(path) as url:
        code, _, stderr = run_command("run", sea, *jitter, "--currents-nc", url, "--out", tmp_path / "remote")
    assert code == 0, stderr
    with np.load(tmp_path / "local" / "final_state.npz") as local, np.load(tmp_path / "remote" / "final_state.npz") as remote:
        assert local["contamination_position"].tobytes() == remote["contamination_position"].tobytes()


def _nan_node(faces, lon, lat, attrs):
    lon[faces[forcing_quirks.face_inside_the_map(faces, lon, lat), 1]] = np.nan
    return faces, lon, lat, attrs


@pytest.mark.parametrize("write, message", [
    (lambda p: forcing_quirks.ugrid_mesh(p, 0.2, -0.1, edit=_nan_node),
     r"^marlinth-sim: error: currents file 'forcing.nc': node \d+ of mesh 'mesh' has no position"),
    (lambda p: forcing_quirks.roms_subset(p, 0.2, -0.1, lon_fill_corner=True), None),
], ids=["nan-node", "roms-1e20-longitudes"])
def test_hostile_files_end_in_one_line_or_a_sound_run_without_warnings(tmp_path, sea, write, message):
    path = write(tmp_path / "forcing.nc")
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        code, _, stderr = run_command("run", sea, *DRIFT, "--currents-nc", path, "--out", tmp_path / "out")
    if message is None:
        assert code == 0 and stderr == "", stderr
        np.testing.assert_allclose(final_km(tmp_path / "out"), [0.2 * HOURS * 3.6, -0.1 * HOURS * 3.6], rtol=1e-3)
    else:
        assert code == 1 and stderr.count("\n") == 1 and "Traceback" not in stderr
        assert stderr.startswith("marlinth-sim: error: currents file") and __import__("re").search(message, stderr)


def test_wrf_wind_from_the_command_line(tmp_path, sea):
    path = forcing_quirks.wrf_output(tmp_path / "wrfout_d01_2024-03-01_00:00:00", 4.0, -2.0)
    code, _, stderr = run_command("run", sea, *DRIFT, "--wind-nc", path, "--windage", 0.05, "--out", tmp_path / "out")
    assert code == 0, stderr
    np.testing.assert_allclose(final_km(tmp_path / "out"), [0.2 * HOURS * 3.6, -0.1 * HOURS * 3.6], rtol=1e-3)
