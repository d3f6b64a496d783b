"""`marlinth-sim sample-forcing`: CF current and wind files for any box that the forcing readers
take as they are, with the fields the command describes, and a run on them; bad boxes and times in
one line."""

import numpy as np
import pytest

from cf_files import OPEN_SEA, write_georeferenced_map
from cli_runner import run_command

pytest.importorskip("xarray")
pytest.importorskip("netCDF4")
BOX = (9.9, 39.9, 11.1, 40.7)  # around OPEN_SEA, lon 10 .. 11, lat 40 .. 40.6


@pytest.fixture(scope="module")
def files(tmp_path_factory):
    folder = tmp_path_factory.mktemp("forcing")
    code, out, err = run_command("sample-forcing", "--bbox", *BOX, "--hours", 12, "--every-hours", 2,
                                 "--start", "2024-05-01T06:00", "--out", folder)
    assert code == 0, err
    assert f"{folder / 'currents.nc'}" in out and "not a forecast" in out
    return folder


def test_the_files_say_what_they_hold_in_cf_terms(files):
    import xarray

    with xarray.open_dataset(files / "currents.nc") as currents, xarray.open_dataset(files / "wind.nc") as wind:
        assert currents.uo.attrs["standard_name"] == "eastward_sea_water_velocity"
        assert wind.v10.attrs["standard_name"] == "northward_wind" and wind.v10.attrs["units"] == "m s-1"
        np.testing.assert_array_equal(currents.time.values, np.datetime64("2024-05-01T06:00", "ns")
                                      + np.arange(0, 13, 2) * np.timedelta64(3600, "s"))
        # The grid reaches beyond the box on every side.
        assert currents.lon.min() < BOX[0] and currents.lon.max() > BOX[2]
        assert currents.lat.min() < BOX[1] and currents.lat.max() > BOX[3]
        # At the start, in the middle of the box: the drift plus the tide's crest (no eddy at its
        # centre); the wind 6 m/s toward the west-north-west.
        middle = dict(lon=10.5, lat=40.3, time=np.datetime64("2024-05-01T06:00"))
        assert float(currents.uo.interp(**middle)) == pytest.approx(0.20, abs=1e-4)
        assert float(currents.vo.interp(**middle)) == pytest.approx(0.03, abs=1e-4)
        east, north = float(wind.u10.interp(**middle)), float(wind.v10.interp(**middle))
        assert np.hypot(east, north) == pytest.approx(6.0, abs=1e-3)
        assert np.degrees(np.arctan2(east, north)) % 360 == pytest.approx(292.5, abs=0.01)


def test_a_run_reads_them_without_options(files, tmp_path):
    sea = write_georeferenced_map(tmp_path, np.ones((OPEN_SEA.x_size, OPEN_SEA.y_size), dtype=np.int32))
    code, out, err = run_command("run", sea, "--currents-nc", files / "currents.nc", "--wind-nc", files / "wind.nc",
                                 "--step-minutes", 30, "--steps", 24, "--source-lonlat=10.5,40.3", "--seed", 1,
                                 "--no-progress", "--out", tmp_path / "run")
    assert code == 0, err
    assert "from 2024-05-01T06:00:00" in out  # the files' first record starts the run
    assert "wind                 -5.54" in out  # the sample wind's (east) at the start
    assert "0 of 6000 water cells (0.0 %)" in out  # every cell inside the files' grid


@pytest.mark.parametrize("args, message", [
    (["--bbox", 11, 40, 10, 41], "is empty, inverted or beyond the globe"),
    (["--bbox", 10, 40, 11, 41, "--start", "yesterday"], "expected a start time such as"),
    (["--bbox", 10, 40, 11, 41, "--cell-deg", 1e-5], "give a larger --cell-deg"),
    (["--bbox", 10, 40, 11, 41, "--hours", 1e6, "--every-hours", 0.01], "give longer --every-hours"),
])
def test_what_gives_no_files_is_refused_in_one_line(tmp_path, args, message):
    code, _, err = run_command("sample-forcing", *args, "--out", tmp_path / "out")
    assert code == 1 and message in err and err.count("\n") == 1
    assert not (tmp_path / "out").exists()
