"""The model layer as a modeller scripts it: a map, forcing, seeds and a run that returns a
dataset; the command line runs through it (the same bits), and every setting it cannot use is
refused in one line before anything runs."""

import numpy as np
import pytest

xarray = pytest.importorskip("xarray")  # the geo extra
pytest.importorskip("netCDF4")

import marlinth_tools as mt
from cf_files import OPEN_SEA, write_cf_vector, write_georeferenced_map
from cli_runner import run_command
from model_fixtures import CENTRE, km_east_north, open_sea


@pytest.fixture
def sea_file(tmp_path):
    return write_georeferenced_map(tmp_path, np.ones((OPEN_SEA.x_size, OPEN_SEA.y_size), dtype=np.int32))


def test_a_script_of_ten_lines_gives_the_bits_of_the_command_line(tmp_path, sea_file):
    currents = write_cf_vector(tmp_path / "currents.nc", lambda t, la, lo: 0.2 + 0.01 * t, 0.1, hours=np.arange(8.0))
    code, _, stderr = run_command(
        "run", sea_file, "--source-lonlat=10.5,40.3", "--seed-radius", 300, "--fuel", 300, "--spill-tonnes", 30,
        "--release-hours", 2, "--step-minutes", 15, "--steps", 16, "--currents-nc", currents, "--wind-ms", 5, -3,
        "--seed", 5, "--netcdf", "--no-progress", "--out", tmp_path / "cli")
    assert code == 0, stderr

    model = mt.SpillModel(mt.Map.read(sea_file))
    model.add_currents(currents)
    model.add_wind(ms=(5.0, -3.0), windage=0.03)
    model.seed(lon=10.5, lat=40.3, radius_m=300, number=300, tonnes=30, hours=2)
    ds = model.run(steps=16, step_minutes=15, seed=5, frames=60, output=tmp_path / "api.nc")

    with xarray.open_dataset(tmp_path / "cli" / "run.nc") as cli:
        for name in ("lon", "lat", "particle_count", "oil_mass_density", "release_time", "end_time"):
            assert cli[name].values.tobytes() == ds[name].values.tobytes(), name
        # Read back, the status is masked before release (its fill value).
        assert np.array_equal(np.nan_to_num(cli["status"].values, nan=-1).astype(np.int8), ds["status"].values)
    with xarray.open_dataset(tmp_path / "api.nc") as written:
        assert written["lon"].values.tobytes() == ds["lon"].values.tobytes()
    # The oil went east with the current and the windage (0.2 .. 0.24 m/s and 0.15 m/s) for 3 h on
    # average (released over the first 2 of 4 h): about 4 km.
    east, _ = km_east_north(ds["lon"].values[:, -1], ds["lat"].values[:, -1])
    assert 3.4 < float(np.nanmean(east)) < 4.6


def test_a_map_is_read_made_or_cut_and_written(tmp_path):
    bundled = mt.Map.read("gulf_of_mexico")
    assert bundled.georeferenced and bundled.shape == (150, 210) and "gulf_of_mexico" in repr(bundled)
    mine = mt.Map.from_array(bundled.grid, bundled.geo, name="copy")
    path = mine.write(tmp_path / "copy.csv")
    again = mt.Map.read(path)
    assert np.array_equal(again.grid, bundled.grid) and again.geo == bundled.geo
    pytest.importorskip("global_land_mask")
    cut = mt.Map.from_bbox(-5.75, 35.8, -5.25, 36.1, cell_km=2)
    assert cut.geo.cell_km_north_south() == pytest.approx(2.0) and cut.water.any()


@pytest.mark.parametrize("make, message", [
    (lambda: mt.SpillModel(mt.Map.from_array(np.ones((5, 5), np.int32))), "needs a georeferenced map"),
    (lambda: mt.Map.from_array(np.ones((5, 5), np.int32), OPEN_SEA), "the georeference is for 60 x 100 cells"),
    (lambda: mt.Map.from_array(np.ones((5, 5))), "cell values must be integers"),
    (lambda: mt.Map.from_array(np.ones(5, np.int32)), "a 2-D grid"),
    (lambda: mt.Map.read("no such map"), "neither a file nor a bundled map"),
])
def test_maps_that_cannot_hold_a_spill_are_refused(make, message):
    with pytest.raises(mt.ModelError, match=message):
        make()


def model_with_a_seed(**seed):
    model = mt.SpillModel(open_sea())
    model.seed(**({"lon": CENTRE[0], "lat": CENTRE[1], "number": 10} | seed))
    return model


@pytest.mark.parametrize("run, message", [
    (dict(hours=1, step_minutes=25), "1 hours are not a whole number of 25-minute steps"),
    (dict(hours=1, steps=4, step_minutes=15), "either as hours or as steps"),
    (dict(hours=1), "either as step_minutes or as step_hours"),
    (dict(hours=1, step_minutes=15, backwards=True, coast="strand"), "does not strand"),
    (dict(hours=1, step_minutes=15, coast="bounce"), "coast must be one of strand, stay"),
    (dict(hours=1, step_minutes=15, seed=2**31), "the random seed must be a whole number"),
    (dict(hours=1, step_minutes=15, frames=1), "frames must be a whole number of at least 2"),
    (dict(hours=1, step_minutes=15, output_minutes=20), "not a whole number of 15-minute steps"),
    (dict(hours=1, step_minutes=15, start="2024-03-01T12:00"), "seed 1 starts at 2024-03-01T06:00:00, before"),
    (dict(hours=1, step_minutes=15, diffusivity=-1), "the diffusivity must be a finite number of at least 0"),
])
def test_run_settings_that_cannot_be_used_are_refused(run, message):
    model = model_with_a_seed(start="2024-03-01T06:00")
    with pytest.raises(mt.ModelError, match=message):
        model.run(**run)


@pytest.mark.parametrize("seed, message", [
    (dict(lon=9.0), "seed point 9,40.3 is outside the map"),
    (dict(number=0), "a whole number of particles of at least 1"),
    (dict(tonnes=1, m3=1), "either in tonnes or in m3"),
    (dict(tonnes=-1), "tonnes must be a finite number above 0"),
    (dict(hours=float("inf")), "the release's hours must be a finite number"),
    (dict(start="tomorrow"), "expected a time such as 2024-03-01T06:00"),
    (dict(radius_m=-5), "radius must be a finite number of metres"),
])
def test_seeds_that_cannot_be_used_are_refused(seed, message):
    with pytest.raises(mt.ModelError, match=message):
        model_with_a_seed(**seed).run(hours=1, step_minutes=15)


def test_a_model_without_seeds_or_with_two_places_is_refused():
    model = mt.SpillModel(open_sea())
    with pytest.raises(mt.ModelError, match="nothing to run: seed some oil first"):
        model.run(hours=1, step_minutes=15)
    with pytest.raises(mt.ModelError, match="give one place to seed"):
        model.seed(lon=10.5, lat=40.3, line=((10.1, 40.1), (10.2, 40.2)))


def test_runs_of_one_model_are_independent_and_a_seed_repeats_them():
    model = model_with_a_seed(radius_m=500, number=50)
    model.add_currents(ms=(0.1, 0.0))
    first = model.run(hours=2, step_minutes=10, seed=4)
    second = model.run(hours=2, step_minutes=10, seed=4)
    other = model.run(hours=2, step_minutes=10, seed=5)
    assert first["lon"].values.tobytes() == second["lon"].values.tobytes()
    assert first["lon"].values.tobytes() != other["lon"].values.tobytes()
    drawn = model.run(hours=2, step_minutes=10)
    assert 0 <= drawn.attrs["setting_seed"] < 2**31  # recorded, so the run can be repeated
