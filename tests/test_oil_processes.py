"""Each weathering law on its own: against published check values and measurements, and each step's
exact solution against a fine numerical integration of its equation."""

import numpy as np
import pytest

from marlinth_tools.oil import dispersion, emulsification, evaporation, spreading, water

solve_ivp = pytest.importorskip("scipy.integrate").solve_ivp  # the geo extra


def test_seawater_density_gives_the_unesco_check_values():
    # UNESCO (1981) check values of the one-atmosphere equation of state
    rho = water.seawater_density([278.15, 278.15, 298.15], [0.0, 35.0, 35.0])
    assert rho == pytest.approx([999.96675, 1027.67547, 1023.34306], abs=1e-5)


@pytest.mark.parametrize("name, boiling_k, measured_pa, factor", [
    # measured vapour pressures at 25 C (CRC Handbook of Chemistry and Physics); the estimate from the
    # boiling point alone drifts high for the heavier ones, as its authors say
    ("benzene", 353.2, 12_700.0, 1.1), ("toluene", 383.8, 3_790.0, 1.2), ("n-octane", 398.8, 1_880.0, 1.2),
    ("n-decane", 447.3, 195.0, 1.5), ("n-dodecane", 489.5, 18.0, 2.1),
])
def test_vapour_pressure_from_the_boiling_point_against_measurements(name, boiling_k, measured_pa, factor):
    estimate = float(evaporation.vapour_pressure(boiling_k, 298.15))
    assert measured_pa / factor < estimate < measured_pa * factor, name


def test_vapour_pressure_is_one_atmosphere_at_the_boiling_point():
    assert evaporation.vapour_pressure(np.array([300.0, 450.0, 700.0]), np.array([300.0, 450.0, 700.0])) \
        == pytest.approx(evaporation.ATMOSPHERE_PA, rel=1e-12)


def test_mass_transfer_grows_with_wind_and_shrinks_with_size_by_its_exponents():
    base = evaporation.mass_transfer_coefficient(5.0, 100.0)
    assert 1e-3 < base < 1e-2  # m/s, as measured for slicks in moderate winds
    assert evaporation.mass_transfer_coefficient(10.0, 100.0) / base == pytest.approx(2 ** 0.78, rel=1e-12)
    assert evaporation.mass_transfer_coefficient(5.0, 1000.0) / base == pytest.approx(10 ** -0.11, rel=1e-12)


def raoult_rates(t, n, a):
    return -a * n / n.sum()


@pytest.mark.parametrize("moles, rates, seconds", [
    (np.array([[2.0]]), np.array([[1e-4]]), 3600.0),  # one component: a constant loss
    (np.array([[1.0, 3.0, 0.5]]), np.array([[5e-3, 2e-4, 0.0]]), 7200.0),  # light, medium, inert
    (np.array([[1.0, 1.0]]), np.array([[1.0, 1e-9]]), 50.0),  # the light one all but gone
])
def test_evaporation_step_is_the_exact_solution_of_raoults_law(moles, rates, seconds):
    tau = evaporation.reduced_time(np.array([seconds]), moles, rates)
    stepped = moles[0] * np.exp(-rates[0] * tau[0])
    fine = solve_ivp(raoult_rates, (0.0, seconds), moles[0], args=(rates[0],), method="LSODA",
                     rtol=1e-11, atol=1e-14).y[:, -1]
    assert stepped == pytest.approx(fine, rel=1e-7, abs=1e-12)
    if moles.shape[1] == 1:
        assert stepped[0] == pytest.approx(moles[0, 0] - rates[0, 0] * seconds, rel=1e-12)


def test_evaporation_of_everything_that_can_go_within_the_step():
    tau = evaporation.reduced_time(np.array([1000.0]), np.array([[1.0, 1.0]]), np.array([[0.1, 0.05]]))
    assert tau[0] == np.inf  # 10 s + 20 s of moles, well inside 1000 s


def test_time_to_evaporate_a_fraction_matches_the_integration():
    remaining = np.array([[0.3, 0.5, 0.2]])
    moles = remaining / np.array([0.1, 0.2, 0.5])
    rates = np.array([[4e-3, 1e-4, 0.0]])
    seconds = 7200.0
    tau = evaporation.reduced_time(np.array([seconds]), moles, rates)
    crossing = evaporation.time_to_evaporate(np.array([0.8]), remaining, rates, moles, tau)[0]
    masses = lambda time: solve_ivp(raoult_rates, (0.0, time), moles[0], args=(rates[0],), rtol=1e-11,  # noqa: E731
                                    atol=1e-14).y[:, -1] * np.array([0.1, 0.2, 0.5])
    assert 0 < crossing < seconds
    assert masses(crossing).sum() == pytest.approx(0.8, rel=1e-7)


def test_water_uptake_is_the_exact_solution_and_stops_at_the_largest_content():
    y0, y_max, wind = 0.1, 0.7, 8.0
    fine = solve_ivp(lambda t, y: emulsification.UPTAKE_RATE * (wind + 1) ** 2 * (1 - y / y_max), (0, 5000.0),
                     [y0], rtol=1e-12, atol=1e-14).y[0, -1]
    assert emulsification.take_up_water(y0, y_max, wind, 5000.0) == pytest.approx(fine, rel=1e-9)
    assert emulsification.take_up_water(y0, y_max, wind, 1e9) == pytest.approx(y_max, rel=1e-12)
    assert emulsification.take_up_water(0.0, 0.0, wind, 1e9) == 0.0


def test_emulsion_of_no_water_is_the_oil_and_thickens_with_water():
    assert emulsification.emulsion_density(0.0, 900.0, 1025.0) == 900.0
    assert emulsification.emulsion_density(0.5, 900.0, 1025.0) == pytest.approx(2 / (1 / 900 + 1 / 1025))
    factors = emulsification.emulsion_viscosity_factor(np.array([0.0, 0.5, 0.8]))
    assert factors[0] == 1.0 and factors[1] == pytest.approx(6.4068, rel=1e-4) and factors[2] > 60


def test_fay_spreading_adds_the_same_area_whatever_the_step():
    volume, delta = np.array([100.0]), np.array([0.15])
    start = spreading.initial_area(volume, delta)
    _, once = spreading.spread(start, volume, delta, 7200.0)
    _, half = spreading.spread(start, volume, delta, 3600.0)
    _, twice = spreading.spread(half, volume, delta, 3600.0)
    assert once == pytest.approx(twice, rel=1e-14)
    _, later = spreading.spread(start, volume, delta, 1e12)
    assert later == pytest.approx(spreading.final_area(volume))  # Fay's final area, 1e5 V**(3/4) m2
    assert spreading.buoyancy(np.array([1030.0]), np.array([1025.0]))[0] == 0.0


def test_dispersion_constant_is_continuous_and_needs_breaking_waves():
    below, above = dispersion.dispersion_constant(np.array([131.999999, 132.000001]))
    assert below == pytest.approx(above, rel=2e-3)  # the published constants, rounded
    height = water.wave_height_from_wind(np.array([4.0, 10.0]))
    rate = dispersion.entrainment_rate(np.array([10.0, 10.0]), height, water.wave_period(height),
                                       np.array([4.0, 10.0]), 1025.0)
    assert rate[0] == 0.0 and rate[1] > 0
    thick = dispersion.entrainment_rate(np.array([10_000.0]), height[1:], water.wave_period(height[1:]),
                                        np.array([10.0]), 1025.0)
    assert thick[0] < rate[1] / 100  # a viscous emulsion hardly disperses


def test_fully_developed_waves_of_a_ten_metre_per_second_wind():
    assert water.wave_height_from_wind(10.0) == pytest.approx(2.14, abs=0.01)
    assert water.wave_period(water.wave_height_from_wind(10.0)) == pytest.approx(7.3, abs=0.05)
