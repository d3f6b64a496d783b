"""run.nc is a CF-1.10 trajectory file: xarray decodes its times, the IOOS compliance checker finds
nothing to correct, and trajan reads every particle as one continuous trajectory."""

import json

import numpy as np
import pytest

xarray = pytest.importorskip("xarray")
pytest.importorskip("netCDF4")

import marlinth_tools as mt
from model_fixtures import sea_with_coast


@pytest.fixture(scope="module")
def run_file(tmp_path_factory):
    path = tmp_path_factory.mktemp("trajectories") / "run.nc"
    model = mt.SpillModel(sea_with_coast())
    model.add_currents(ms=(0.13, 0.16))
    model.add_wind(ms=(3.0, 0.0))
    model.seed(lon=10.55, lat=40.45, radius_m=4000, number=120, tonnes=12, hours=3, start="2024-03-01T06:00")
    model.run(hours=30, step_minutes=20, seed=3, output=path)
    return path


def test_the_file_decodes_with_its_times_and_its_settings(run_file):
    with xarray.open_dataset(run_file) as ds:
        assert ds.attrs["featureType"] == "trajectory" and ds.attrs["Conventions"] == "CF-1.10"
        assert ds["time"].values[0] == np.datetime64("2024-03-01T06:00") and ds.sizes["time"] == 31
        assert ds["trajectory"].attrs["cf_role"] == "trajectory_id"
        assert ds["lon"].dims == ("trajectory", "time") and ds["lon"].attrs["standard_name"] == "longitude"
        assert ds["status"].attrs["flag_meanings"] == "afloat stranded outside recovered weathered"
        assert ds["release_time"].values.min() >= np.datetime64("2024-03-01T06:00")
        assert ds.attrs["setting_step_seconds"] == 1200.0 and ds.attrs["setting_seed"] == 3
        # The budget adds up at every time: afloat, stranded and outside are what was released.
        total = ds["mass_afloat"] + ds["mass_stranded"] + ds["mass_outside"]
        np.testing.assert_allclose(total.values, ds["mass_released"].values, rtol=1e-12)
        assert float(ds["mass_released"].values[-1]) == pytest.approx(12_000.0)


def test_the_cf_checker_finds_nothing_to_correct(run_file, tmp_path):
    pytest.importorskip("compliance_checker")
    from compliance_checker.runner import CheckSuite, ComplianceChecker

    CheckSuite().load_all_available_checkers()
    report = tmp_path / "report.json"
    ComplianceChecker.run_checker(str(run_file), ["cf:1.10"], 0, "normal", output_filename=str(report),
                                  output_format="json")
    result = json.loads(report.read_text())["cf:1.10"]
    failed = [(check["name"], check["msgs"]) for level in ("high_priorities", "medium_priorities")
              for check in result[level] if check["value"][0] < check["value"][1]]
    assert failed == []


def test_trajan_reads_each_particle_as_one_trajectory(run_file):
    pytest.importorskip("trajan")
    import trajan  # noqa: F401  (registers ds.traj)

    with xarray.open_dataset(run_file) as ds:
        traj = ds.traj
        assert traj.time_varname == "time" and traj.obs_dim == "time"
        lon = traj.tx.values
        # Continuous from release to end: no NaN between a particle's first and last position.
        for row in lon:
            present = np.flatnonzero(~np.isnan(row))
            assert present.size and np.array_equal(present, np.arange(present[0], present[-1] + 1))
        speed = traj.speed()
        assert speed.dims == ("trajectory", "time")
        assert 0.1 < float(np.nanmedian(speed.values)) < 0.3  # about the 0.2 m/s of current and windage
