"""Pictures drawn from a run's dataset: the dataset (as returned, and read back from run.nc) and the
prepared run's record give the same frames and the same pictures, and the frames show what the
dataset holds (the oil of every frame, every stranded particle where it stopped, the particles
afloat, the wind of each frame)."""

import dataclasses

import numpy as np
import pytest

from marlinth_tools import drawing
from marlinth_tools.drawing.dataset_frames import DatasetError
from model_fixtures import sea_with_coast

pytest.importorskip("xarray")


def coast_model(tonnes=300.0):
    from marlinth_tools.model import SpillModel

    model = SpillModel(sea_with_coast(70))
    model.add_currents(ms=(0.35, 0.05))
    model.add_wind(ms=(4.0, -2.0), windage=0.03)
    model.seed(lon=10.55, lat=40.3, radius_m=800, number=400, tonnes=tonnes, hours=2, start="2024-03-01T06:00")
    return model


RUN = dict(hours=8, step_minutes=15, seed=11, output_minutes=30)


@pytest.fixture(scope="module")
def coast_run():
    """A run in which oil drifts onto the coast while it is still being released."""
    prepared = coast_model().prepare(**RUN)
    prepared.simulate()
    return prepared, prepared.dataset()


def assert_same_frames(a, b):
    for item in dataclasses.fields(a):
        x, y = getattr(a, item.name), getattr(b, item.name)
        if item.name == "georeference":  # read back from the box and the sizes: the same to rounding
            for field in dataclasses.fields(x):
                assert getattr(x, field.name) == pytest.approx(getattr(y, field.name), rel=1e-12), field.name
        elif isinstance(x, list):
            assert len(x) == len(y)
            for p, q in zip(x, y):
                np.testing.assert_allclose(p, q, atol=1e-4, err_msg=item.name)  # float32 lon/lat in the file
        elif isinstance(x, tuple) and x and isinstance(x[0], np.ndarray):
            for p, q in zip(x, y):
                np.testing.assert_allclose(p, q, rtol=1e-6, err_msg=item.name)
        elif isinstance(x, np.ndarray) and x.dtype.kind == "f":
            np.testing.assert_allclose(x, y, rtol=1e-6, atol=1e-4, err_msg=item.name)
        elif isinstance(x, np.ndarray):
            np.testing.assert_array_equal(x, y, err_msg=item.name)
        else:
            assert x == y, item.name


def test_the_dataset_its_file_and_the_record_give_the_same_frames_and_pictures(coast_run, tmp_path):
    import xarray

    prepared, ds = coast_run
    ds.to_netcdf(tmp_path / "run.nc")
    with xarray.open_dataset(tmp_path / "run.nc") as read_back:
        from_file = drawing.spill_frames(read_back)
    from_dataset, from_record = drawing.spill_frames(ds), drawing.spill_frames(prepared)
    assert from_record.stranded[-1] > 0 and from_record.afloat[-1] > 0  # the case this is about
    assert_same_frames(from_dataset, from_record)
    assert_same_frames(from_file, from_record)
    drawing.final_density(ds, tmp_path / "dataset.png")
    drawing.final_density(prepared, tmp_path / "record.png")
    assert (tmp_path / "dataset.png").read_bytes() == (tmp_path / "record.png").read_bytes()


def test_the_frames_show_what_the_dataset_holds(coast_run):
    _, ds = coast_run
    frames = drawing.spill_frames(ds)
    np.testing.assert_array_equal(frames.oil, ds.oil_mass_density.values)
    assert frames.oil_unit == "t/km2" and frames.per_particle == pytest.approx((300.0 / 400, "t"))
    geo = frames.georeference
    assert (geo.west, geo.east, geo.x_size, geo.y_size) == (10.0, 11.0, 60, 100)
    status = ds.status.values
    for k in range(frames.frames):
        # Every stranded particle drawn from the frame it stranded on, where it stopped: as many as counted.
        stranded = frames.stranded_by(k)
        assert stranded.shape[1] == int(ds.particles_stranded[k]) == int((status[:, k] == 1).sum())
        # Every particle afloat, at its place in the file.
        afloat = status[:, k] == 0
        np.testing.assert_array_equal(frames.particle_ids[k], np.flatnonzero(afloat))
        lonlat = geo.lonlat_of_positions(frames.particles[k])
        np.testing.assert_allclose(lonlat, [ds.lon.values[afloat, k], ds.lat.values[afloat, k]], atol=1e-9)
    last = frames.stranded_by(frames.frames - 1)
    ended = status[:, -1] == 1
    np.testing.assert_allclose(geo.lonlat_of_positions(last), [ds.end_lon.values[ended], ds.end_lat.values[ended]])
    np.testing.assert_allclose(frames.winds, np.column_stack([ds.wind_east, ds.wind_north]), rtol=1e-6)
    assert frames.wind_note == ""  # a uniform wind is the wind, not a mean over the water


def test_a_backwards_run_counts_its_time_back_from_the_start():
    model = coast_model(tonnes=None)
    model.seeds[0] = dataclasses.replace(model.seeds[0], hours=0.0)
    ds = model.run(hours=2, step_minutes=30, seed=3, backwards=True)
    frames = drawing.spill_frames(ds)
    assert frames.step_seconds == -1800.0 and frames.stranded is None and frames.oil_unit == "particles/km2"
    assert frames.time_of(frames.frames - 1) == np.datetime64("2024-03-01T04:00")
    assert frames.per_particle is None


def cell_dataset(xarray):
    """A run in cells in the layout of run.nc on cell_x/cell_y: positions x, y in cells."""
    grid = np.ones((6, 8), dtype=np.int8)
    grid[:, 6:] = 0
    counts = np.zeros((2, 6, 8), dtype=np.int32)
    counts[0, 2, 3] = 2
    counts[1, 2, 5] = 1
    x = np.array([[2.5, 2.4], [2.6, 1.0]])
    y = np.array([[3.5, 5.5], [3.4, 6.0]])
    status = np.array([[0, 0], [0, 1]], dtype=np.int8)
    return xarray.Dataset(
        {"cell_value": (("cell_x", "cell_y"), grid), "particle_count": (("time", "cell_x", "cell_y"), counts),
         "x": (("trajectory", "time"), x), "y": (("trajectory", "time"), y), "status": (("trajectory", "time"), status),
         "end_x": ("trajectory", [np.nan, 2.0]), "end_y": ("trajectory", [np.nan, 5.9]),
         "end_step": ("trajectory", [-1, 4]),
         "particles_afloat": ("time", [2, 1]), "particles_stranded": ("time", [0, 1])},
        coords={"step": ("time", [0, 4])}, attrs={"setting_coast": "strand", "setting_dt": 0.5, "setting_map": "bay"})


def test_a_run_in_cells_draws_in_cells(tmp_path):
    import xarray

    frames = drawing.spill_frames(cell_dataset(xarray))
    assert frames.georeference is None and frames.oil_unit == "particles/cell" and frames.dt == 0.5
    np.testing.assert_array_equal(frames.particles[1], [[2.4], [5.5]])  # particle 1 stranded: not afloat
    np.testing.assert_array_equal(frames.stranded_by(0), np.zeros((2, 0)))
    np.testing.assert_array_equal(frames.stranded_by(1), [[2.0], [5.9]])
    drawing.final_density(frames, tmp_path / "cells.png")
    assert (tmp_path / "cells.png").stat().st_size > 0


def test_what_is_no_run_is_refused_by_name():
    import xarray

    with pytest.raises(DatasetError, match="neither cell_lat/cell_lon nor cell_x/cell_y"):
        drawing.spill_frames(xarray.Dataset({"a": ("t", [1.0])}))
    broken = cell_dataset(xarray).drop_vars("particles_afloat")
    with pytest.raises(DatasetError, match="no 'particles_afloat'"):
        drawing.spill_frames(broken)
    with pytest.raises(TypeError, match="cannot draw a int"):
        drawing.spill_frames(3)
