"""The oil's fate over whole runs: mass conserved, evaporation never undone, no fraction above 1, the
same budget whether a day is stepped in minutes or in hours, and particles that end keep their oil."""

import math

import numpy as np
import pytest

from marlinth_tools.oil import AFLOAT, OUTSIDE, STRANDED, WEATHERED, FateState, OilType

pytest.importorskip("adios_db")

# a light product, a medium crude, a heavy fuel oil
OILS = {"diesel": "EC00567", "crude": "AD01987", "fuel oil": "EC00540"}


@pytest.fixture(scope="module")
def oils():
    return {name: OilType.from_name(oil_id) for name, oil_id in OILS.items()}


def budget_after(oil, step_seconds, hours, wind, temperature_k, particles=4, wave_height=None):
    fate = FateState(oil)
    fate.release(particles, 25_000.0)
    for _ in range(round(hours * 3600 / step_seconds)):
        fate.step(step_seconds, wind, temperature_k, 35.0, wave_height)
    return fate.budget()


@pytest.mark.parametrize("oil", OILS)
@pytest.mark.parametrize("wind, celsius", [(5.0, 15.0), (10.0, 25.0)])
def test_a_day_in_minutes_or_in_hours_gives_the_same_budget(oils, oil, wind, celsius):
    minutes = budget_after(oils[oil], 60.0, 24, wind, 273.15 + celsius)
    hours = budget_after(oils[oil], 3600.0, 24, wind, 273.15 + celsius)
    for part in ("evaporated", "dispersed", "afloat"):
        assert abs(getattr(minutes, part) - getattr(hours, part)) / minutes.released < 0.01, part


def test_mass_is_conserved_and_no_fraction_exceeds_one(oils):
    fate = FateState(oils["crude"])
    rng = np.random.default_rng(1)
    previous = np.zeros(0)
    for step in range(60):
        if step % 10 == 0:
            fate.release(5, rng.uniform(1_000.0, 5_000.0, 5), slick_mass_kg=100_000.0)
        if step == 30:
            fate.end([0, 1], STRANDED)
            fate.end([2], OUTSIDE)
        fate.step(1800.0, rng.uniform(0.0, 14.0, fate.count), 273.15 + rng.uniform(0.0, 30.0, fate.count),
                  rng.uniform(0.0, 38.0, fate.count))
        budget = fate.budget()
        assert abs(budget.closure) <= 1e-9 * budget.released
        evaporated = fate.evaporated
        assert np.all(evaporated[:previous.size] >= previous)  # evaporation is never undone
        previous = evaporated
        assert np.all((fate.water_fraction >= 0) & (fate.water_fraction <= oils["crude"].max_water_fraction))
        assert np.all((fate.evaporated_fraction >= 0) & (fate.evaporated_fraction <= 1))
        assert np.all(fate.evaporated + fate.dispersed <= fate.released * (1 + 1e-12))
    assert budget.stranded > 0 and budget.outside > 0 and budget.evaporated > 0 and budget.dispersed > 0


def test_particles_that_end_keep_their_oil_and_only_afloat_ones_weather(oils):
    fate = FateState(oils["crude"])
    fate.release(3, 1_000.0)
    fate.step(600.0, 8.0, 288.15)
    fate.end([0], STRANDED)
    fate.end([1], OUTSIDE)
    fate.end([0], OUTSIDE)  # already ended: stays stranded
    held = fate.mass_oil.copy()
    fate.step(3600.0, 8.0, 288.15)
    assert list(fate.status) == [STRANDED, OUTSIDE, AFLOAT]
    assert fate.mass_oil[0] == held[0] and fate.mass_oil[1] == held[1] and fate.mass_oil[2] < held[2]
    budget = fate.budget()
    assert budget.stranded == held[0] and budget.outside == held[1]


def test_a_light_oil_in_a_gale_is_all_gone_and_its_particles_weathered(oils):
    fate = FateState(oils["diesel"])
    fate.release(3, 500.0)
    gone = [fate.step(3600.0, 15.0, 298.15) for _ in range(24)]
    assert sorted(np.concatenate(gone)) == [0, 1, 2]
    assert list(fate.status) == [WEATHERED] * 3 and fate.budget().afloat == 0.0
    budget = fate.budget()
    assert budget.evaporated + budget.dispersed == pytest.approx(budget.released, rel=1e-12)


def test_a_particle_weathers_the_same_bits_whatever_else_floats(oils):
    alone = FateState(oils["crude"])
    alone.release(1, 2_000.0, slick_mass_kg=50_000.0)
    crowd = FateState(oils["crude"])
    crowd.release(1, 2_000.0, slick_mass_kg=50_000.0)
    crowd.release(40, 700.0)
    winds = np.linspace(2.0, 14.0, 41)
    for _ in range(12):
        alone.step(1800.0, winds[0], 283.15)
        crowd.step(1800.0, winds, 283.15)
    assert alone.mass_oil[0] == crowd.mass_oil[0] and alone.water_fraction[0] == crowd.water_fraction[0]


def test_wind_temperature_and_waves_act_as_they_should(oils):
    calm = budget_after(oils["crude"], 1800.0, 24, 3.0, 288.15)
    windy = budget_after(oils["crude"], 1800.0, 24, 12.0, 288.15)
    warm = budget_after(oils["crude"], 1800.0, 24, 3.0, 303.15)
    swell = budget_after(oils["crude"], 1800.0, 24, 12.0, 288.15, wave_height=0.2)
    assert calm.dispersed == 0.0 < windy.dispersed  # no breaking waves under 5 m/s
    assert windy.evaporated > calm.evaporated and warm.evaporated > calm.evaporated
    assert 0 < swell.dispersed < windy.dispersed


def test_thick_viscous_fuel_oil_hardly_disperses_and_a_slick_thins_as_it_spreads(oils):
    fuel = budget_after(oils["fuel oil"], 1800.0, 24, 12.0, 288.15)
    crude = budget_after(oils["crude"], 1800.0, 24, 12.0, 288.15)
    assert fuel.dispersed < 0.2 * crude.dispersed and fuel.evaporated < crude.evaporated
    fate = FateState(oils["crude"])
    fate.release(1, 10_000.0)
    fate.step(600.0, 5.0, 288.15)
    first = fate.thickness[0]
    fate.step(6 * 3600.0, 5.0, 288.15)
    assert 1e-5 < fate.thickness[0] < first < 0.1  # metres


def test_the_means_afloat_are_mass_weighted(oils):
    fate = FateState(oils["crude"])
    fate.release(2, [1_000.0, 3_000.0])
    for _ in range(10):
        fate.step(3600.0, [4.0, 12.0], 288.15)
    means = fate.afloat_means()
    mass = fate.mass_oil
    assert means["water_fraction"] == pytest.approx(math.fsum(mass * fate.water_fraction) / mass.sum())
    assert means["density"] > 900 and means["viscosity"] > oils["crude"].fresh_viscosity(288.15)


@pytest.mark.parametrize("call, message", [
    (lambda f: f.step(0.0, 5.0, 288.15), "seconds must be above 0"),
    (lambda f: f.step(60.0, [5.0, 5.0, 5.0], 288.15), "one per particle (2)"),
    (lambda f: f.step(60.0, -1.0, 288.15), "wind speeds must be finite and at least 0"),
    (lambda f: f.step(60.0, 5.0, 15.0), "above 250 K"),
    (lambda f: f.release(2, [1.0, 0.0]), "mass must be above 0"),
    (lambda f: f.end([0], AFLOAT), "STRANDED, OUTSIDE or RECOVERED"),
])
def test_bad_input_is_refused_in_one_line(oils, call, message):
    fate = FateState(oils["crude"])
    fate.release(2, 100.0)
    with pytest.raises(ValueError, match=message.replace("(", r"\(").replace(")", r"\)")):
        call(fate)
