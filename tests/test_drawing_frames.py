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
pytest.importorskip("netCDF4")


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


def field_of(frames, name: str):
    """A field of SpillFrames; the oil whole, frames x x_size x y_size (a record keeps the cells with oil)."""
    if name == "oil":
        return np.stack([frames.oil_at(k) for k in range(frames.frames)])
    return getattr(frames, name)


def assert_same_frames(a, b):
    for item in dataclasses.fields(a):
        x, y = field_of(a, item.name), field_of(b, item.name)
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


@pytest.fixture(scope="module")
def cell_run(tmp_path_factory):
    """A run in cells onto a coast, as its RunResult and as its dataset (the layout of run.nc in cells)."""
    from marlinth_tools.maps import MapSource
    from marlinth_tools.scenario import Parameters, ResetInputs, run_scenario
    from marlinth_tools.scenario.trajectory_dataset import cell_run_dataset

    grid = np.ones((16, 18), dtype=np.int32)
    grid[:, 13:] = 0
    path = tmp_path_factory.mktemp("cells") / "coast.csv"
    path.write_text("\n".join(",".join(map(str, row)) for row in grid) + "\n")
    params = Parameters(dt=2.0, kw=1.0, kc=1.0, gamma=0.4, flow=3.0, number_of_sources=1, max_contamination_value=4,
                        source_fuel=60, random_seed=5)
    inputs = ResetInputs(sources=np.array([[8], [6]], dtype=np.int32), wind=np.array([0.0, 0.3]),
                         particles=np.array([[8.5], [6.5]]), v=np.zeros((18, 16)), u=np.full((18, 16), 0.2))
    result = run_scenario(MapSource(path=path, name="coast", description=""), params, inputs, 12, frames=7,
                          keep_positions=True, coast="strand")
    settings = {"map": "coast", "coast": "strand", "capacity": 4, "module_dt": 2.0, "module_kw": 1.0, "module_kc": 1.0}
    return result, cell_run_dataset(result, settings)


def test_a_run_in_cells_draws_the_same_from_its_dataset_as_from_its_result(cell_run, tmp_path):
    from marlinth_tools.drawing.result_frames import frames_of_result

    result, ds = cell_run
    from_dataset, from_result = drawing.spill_frames(ds), frames_of_result(result)
    assert from_result.stranded[-1] > 0 and from_result.afloat[-1] > 0
    assert from_dataset.georeference is None and from_dataset.dt == 2.0 and from_dataset.smoothed
    for name in ("steps", "oil", "afloat", "stranded", "winds", "u", "v", "sources"):
        np.testing.assert_allclose(field_of(from_dataset, name), field_of(from_result, name), rtol=1e-6, err_msg=name)
    for k in range(from_result.frames):
        # The same stranded particles and particles afloat, whatever their order.
        for a, b in ((from_dataset.stranded_by(k), from_result.stranded_by(k)),
                     (from_dataset.particles[k], from_result.particles[k])):
            np.testing.assert_allclose(np.sort(a, axis=1), np.sort(b, axis=1), rtol=1e-6)
    drawing.final_density(ds, tmp_path / "cells.png")
    assert (tmp_path / "cells.png").stat().st_size > 0


def test_what_is_no_run_is_refused_by_name(cell_run):
    import xarray

    with pytest.raises(DatasetError, match="neither cell_lat/cell_lon nor cell_x/cell_y"):
        drawing.spill_frames(xarray.Dataset({"a": ("t", [1.0])}))
    with pytest.raises(DatasetError, match="no 'particles_afloat'"):
        drawing.spill_frames(cell_run[1].drop_vars("particles_afloat"))
    with pytest.raises(TypeError, match="cannot draw a int"):
        drawing.spill_frames(3)
