"""Runs with an oil: the budget in the dataset adding up to the oil released, each particle's oil
and water, the weathered status, the drift untouched by the fate, and the settings that are refused."""

import warnings

import numpy as np
import pytest

from marlinth_tools.model import ModelError, SpillModel
from marlinth_tools.oil import OilType
from model_fixtures import CENTRE, open_sea, sea_with_coast

pytest.importorskip("adios_db")  # the oil extra
pytest.importorskip("xarray")  # the geo extra

PARTS = ("mass_afloat", "mass_evaporated", "mass_dispersed", "mass_stranded", "mass_outside")


def model_with(oil=None, wind=(6.0, 0.0), area=None, temperature=15.0, **seed):
    model = SpillModel(area or open_sea())
    model.add_wind(ms=wind)
    if temperature is not None:
        model.environment(water_temperature=temperature)
    options = dict(lon=CENTRE[0], lat=CENTRE[1], number=40, tonnes=200.0, hours=3.0, start="2024-03-01T00:00")
    options.update(seed)
    model.seed(oil=oil, **options)
    return model


def run(model, hours=12, **options):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return model.run(hours=hours, step_minutes=30, seed=5, diffusivity=0.5, **options)


@pytest.fixture(scope="module")
def coast_run():
    """A medium crude blown onto a coast: afloat, stranded, evaporated and dispersed all non-zero."""
    return run(model_with("AD01987", wind=(11.0, 0.0), area=sea_with_coast(62), hours=6.0), hours=12)


def test_the_budget_adds_up_to_the_oil_released_at_every_output_time(coast_run):
    ds = coast_run
    released = ds["mass_released"].values
    total = sum(ds[part].values for part in PARTS)
    assert np.all(np.abs(total - released) <= 1e-9 * np.maximum(released, 1.0))
    assert released[-1] == pytest.approx(200_000.0, rel=1e-12)
    for part in PARTS[:4]:
        assert ds[part].values[-1] > 0, part
    assert np.all(np.diff(ds["mass_evaporated"].values) >= 0)
    assert ds["mass_afloat"].attrs["units"] == "kg" and ds["oil_density"].attrs["units"] == "kg m-3"
    assert ds.attrs["setting_oil"] == "AD01987" and ds.attrs["setting_water_temperature_c"] == 15.0


def test_each_particle_carries_its_own_oil_and_water(coast_run):
    ds = coast_run
    mass, status = ds["mass_oil"].values, ds["status"].values
    assert ds["mass_oil"].dims == ("trajectory", "time")
    assert np.all(np.isnan(mass[status == -1]))  # nothing before its release
    last = ds.sizes["time"] - 1
    afloat = status[:, last] == 0
    assert np.nansum(mass[afloat, last]) == pytest.approx(float(ds["mass_afloat"][last]), rel=1e-6)
    stranded = status[:, last] == 1
    assert np.nansum(mass[stranded, last]) == pytest.approx(float(ds["mass_stranded"][last]), rel=1e-6)
    water = ds["particle_water_fraction"].values[afloat, last]
    assert np.all((water >= 0) & (water <= OilType.from_name("AD01987").max_water_fraction))
    # the density picture shows what is afloat now, not what was released
    afloat_t = float((ds["oil_mass_density"][last] * ds["cell_area"]).sum())
    assert afloat_t == pytest.approx(float(ds["mass_afloat"][last]) / 1000, rel=1e-5)


def test_the_fate_does_not_move_the_oil():
    weathered = run(model_with("AD01987"))
    plain = run(model_with(None))
    assert "mass_evaporated" in weathered and "mass_evaporated" not in plain
    np.testing.assert_array_equal(weathered["lon"].values, plain["lon"].values)
    np.testing.assert_array_equal(weathered["lat"].values, plain["lat"].values)


def test_a_light_oil_in_a_gale_weathers_away():
    ds = run(model_with("EC00567", wind=(16.0, 0.0), temperature=25.0, hours=0.0), hours=24)
    status = ds["status"].values[:, -1]
    assert np.all(status == 4) and float(ds["mass_afloat"][-1]) == 0.0
    assert np.all(np.isfinite(ds["end_time"].values))
    assert float(ds["mass_evaporated"][-1] + ds["mass_dispersed"][-1]) == pytest.approx(200_000.0, rel=1e-9)


@pytest.mark.parametrize("change, message", [
    (lambda m: SpillModel(open_sea()).seed(lon=CENTRE[0], lat=CENTRE[1], tonnes=1, oil="AD00009"),
     "oil AD00009 .* cannot be weathered: its record has no density measurement"),
    (lambda m: SpillModel(open_sea()).seed(lon=CENTRE[0], lat=CENTRE[1], tonnes=1, oil="Alaska"),
     "'Alaska' matches 30 oil records"),
    (lambda m: run(model_with("AD01987", temperature=None)), "the oil's fate needs the water's temperature"),
    (lambda m: run(model_with("AD01987"), backwards=True), "the oil's fate runs forwards in time only"),
    (lambda m: run(m.seed(lon=CENTRE[0], lat=CENTRE[1], tonnes=5.0, oil="EC00567") and m),
     "a run weathers one oil, and its seeds name 2: AD01987, EC00567"),
    (lambda m: run(m.seed(lon=CENTRE[0], lat=CENTRE[1], tonnes=5.0) and m), "give the oil for every seed, or for none"),
    (lambda m: run(model_with("AD01987", tonnes=None)), "an oil needs an amount"),
    (lambda m: SpillModel(open_sea()).environment(water_temperature="warm"), "the water temperature .C. must be"),
])
def test_settings_an_oil_cannot_weather_with_are_refused_in_one_line(change, message):
    with pytest.raises(ModelError, match=message):
        change(model_with("AD01987"))


def test_the_exported_particles_hold_what_is_left_of_their_oil(coast_run):
    from marlinth_tools.model.exports import final_particles_of_dataset

    features = final_particles_of_dataset(coast_run)["features"]
    held = sum(feature["properties"]["tonnes"] for feature in features) * 1000
    left = sum(float(coast_run[part][-1]) for part in ("mass_afloat", "mass_stranded", "mass_outside"))
    assert held == pytest.approx(left, rel=1e-6) and held < 200_000.0 * 0.9



def test_a_wave_file_gives_the_dispersion_its_wave_height(tmp_path):
    """With a wave file that holds the significant wave height, the fate disperses in those waves
    (as if the height were given) rather than in the sea the wind alone would raise."""
    import forcing_quirks

    path = forcing_quirks.stokes_drift(tmp_path / "waves.nc", 0.0, 0.0, wave_height=4.0)
    start = str(forcing_quirks.START)

    def dispersed(waves=None, height=None):
        model = model_with("AD01987", wind=(6.0, 0.0), start=start)
        if waves is not None:
            model.add_waves(waves)
        if height is not None:
            model.environment(water_temperature=15.0, wave_height=height)
        return float(run(model, hours=3)["mass_dispersed"].values[-1])

    from_wind, from_file = dispersed(), dispersed(waves=path)
    assert from_file > 2 * from_wind  # 4 m and more against about 1 m under a 6 m/s wind
    # The file's height grows from 4 m by half in 3 hours: between constant heights of 4 and 6 m.
    assert dispersed(height=4.0) < from_file < dispersed(height=6.0)


def currents_with_water(path, temperature=None, salinity=None, temperature_units="degC"):
    """A steady current file that also holds the sea's temperature and salinity (uniform)."""
    import xarray

    from cf_files import write_cf_vector

    write_cf_vector(path, 0.05, 0.0, hours=np.arange(0.0, 20.0), start="2024-03-01T00:00")
    with xarray.open_dataset(path) as data:
        data = data.load()
    shape = data["uo"].shape
    if temperature is not None:
        data["thetao"] = (data["uo"].dims, np.full(shape, temperature, np.float32),
                          {"standard_name": "sea_water_potential_temperature", "units": temperature_units})
    if salinity is not None:
        data["so"] = (data["uo"].dims, np.full(shape, salinity, np.float32),
                      {"standard_name": "sea_water_salinity", "units": "1e-3"})
    data.to_netcdf(path)
    return path


@pytest.mark.parametrize("temperature, units", [(20.0, "degC"), (293.15, "K")])
def test_the_sea_s_temperature_and_salinity_from_the_currents_file(tmp_path, temperature, units):
    path = currents_with_water(tmp_path / "currents.nc", temperature, 30.0, units)

    def budget(model):
        ds = run(model, hours=6)
        return np.array([ds[part].values[-1] for part in PARTS])

    from_file = model_with("AD01987", temperature=None)
    from_file.add_currents(path)
    given = model_with("AD01987", temperature=None)
    given.add_currents(path)
    given.environment(water_temperature=20.0, salinity=30.0)
    np.testing.assert_allclose(budget(from_file), budget(given), rtol=1e-6)
    warm = model_with("AD01987", temperature=None)
    warm.add_currents(path)
    warm.environment(water_temperature=30.0)
    assert budget(warm)[1] > budget(from_file)[1]  # a warmer sea given evaporates more than the file's


def test_a_temperature_without_units_is_left_out_and_then_asked_for(tmp_path):
    path = currents_with_water(tmp_path / "currents.nc", 20.0, None, temperature_units="")
    model = model_with("AD01987", temperature=None)
    model.add_currents(path)
    with pytest.raises(ModelError, match="needs the water's temperature"):
        run(model, hours=2)
