"""The budget frame by frame as the run dataset holds it, and its picture (budget.png)."""

import numpy as np
import pytest

pytest.importorskip("adios_db")  # the oil extra
xarray = pytest.importorskip("xarray")  # the geo extra
pytest.importorskip("matplotlib")

import PIL.Image  # noqa: E402

from marlinth_tools import drawing  # noqa: E402
from marlinth_tools.drawing.budget_picture import BudgetError, budget_series  # noqa: E402
from marlinth_tools.oil import OUTSIDE, STRANDED, FateState  # noqa: E402
from marlinth_tools.oil.budget_frames import BudgetFrames  # noqa: E402


@pytest.fixture(scope="module")
def run_dataset():
    """A run's budget as the model layer writes it: a release over 3 hours, stranding and leaving."""
    fate, frames = FateState("AD01987"), BudgetFrames()
    start = np.datetime64("2024-03-01T06:00", "ns")
    for hour in range(13):
        if hour < 3:
            fate.release(4, 2_500.0, slick_mass_kg=30_000.0)
        if hour == 8:
            fate.end([0, 1], STRANDED)
            fate.end([2], OUTSIDE)
        if hour:
            fate.step(3600.0, 9.0, 288.15)
        frames.record(fate)
    times = start + np.arange(13) * np.timedelta64(3600, "s")
    variables = {name: (dims, values, attrs) for name, (dims, values, attrs) in frames.variables(fate.count).items()}
    ds = xarray.Dataset(variables, coords={"time": times, "trajectory": np.arange(fate.count, dtype=np.int32)})
    ds["wind_east"] = ("time", np.full(13, 9.0, np.float32))
    ds["wind_north"] = ("time", np.zeros(13, np.float32))
    ds.attrs.update(setting_oil_name="AD01987 Alaska North Slope (Middle Pipeline)", setting_water_temperature_c=15.0)
    return ds


def test_the_parts_add_up_to_the_oil_released_so_far(run_dataset):
    released = [2_500.0 * 4 * min(hour + 1, 3) for hour in range(13)]
    parts = sum(run_dataset[name].values for name in
                ("mass_afloat", "mass_evaporated", "mass_dispersed", "mass_stranded", "mass_outside"))
    assert parts == pytest.approx(released, rel=1e-9)
    assert run_dataset["mass_stranded"].values[8] > 0 and run_dataset["mass_outside"].values[-1] > 0
    assert run_dataset["mass_afloat"].attrs["units"] == "kg" and run_dataset["viscosity"].attrs["units"] == "m2 s-1"


def test_particles_have_no_oil_before_their_release_and_the_mean_is_of_the_afloat(run_dataset):
    mass = run_dataset["mass_oil"].values
    assert np.isnan(mass[4:, 0]).all() and np.isfinite(mass[:4, 0]).all() and np.isfinite(mass[:, 2]).all()
    np.testing.assert_allclose(np.nansum(mass[:, -1]), run_dataset["mass_afloat"].values[-1]
                               + run_dataset["mass_stranded"].values[-1] + run_dataset["mass_outside"].values[-1],
                               rtol=1e-6)
    water = run_dataset["particle_water_fraction"].values[:, -1]
    assert 0 < run_dataset["water_fraction"].values[-1] <= water.max()


def test_the_budget_picture_is_drawn_from_the_dataset(run_dataset, tmp_path):
    hours, parts = budget_series(run_dataset)
    assert list(hours) == list(range(13)) and parts["mass_afloat"][0] == pytest.approx(10.0)  # tonnes
    path = tmp_path / "budget.png"
    drawing.budget(run_dataset, path)
    with PIL.Image.open(path) as image:
        assert image.format == "PNG" and image.size == (800, 460)
        colours = np.asarray(image.convert("RGB")).reshape(-1, 3)
    evaporated_orange = (np.abs(colours.astype(int) - (239, 188, 110)).sum(axis=1) < 60).mean()
    assert evaporated_orange > 0.01  # the evaporated part is drawn


def test_a_dataset_without_a_budget_is_refused_in_one_line(tmp_path):
    with pytest.raises(BudgetError, match="the dataset has no oil budget .mass_afloat, .* missing"):
        drawing.budget(xarray.Dataset(coords={"time": np.arange(3)}), tmp_path / "budget.png")
