"""The density and viscosity laws against the weathered samples measured in the laboratory (mostly by
Environment Canada) that the shipped records hold: the oil's own pseudo-components evaporated, by the
model's evaporation, to each sample's measured fraction, then its density and viscosity by the
model's laws at each measurement's temperature. Not every sample is within the bounds (about 91 % of
the densities within 2 %, 68 % of the viscosities within a factor of 2): the shares are checked, so
that a law gone wrong (a single C4 = 10 puts under half the viscosities within a factor of 2) fails.

The viscosity law's two constants were fitted to the samples measured at 15 C of the oils with an even
id number (scripts/fit_oil_viscosity_law.py); its check here is on the others, at every temperature."""

import math

import numpy as np
import pytest

from marlinth_tools.oil import OilError, OilType
from marlinth_tools.oil import evaporation
from marlinth_tools.oil.properties import oil_density, oil_viscosity
from marlinth_tools.oil.records_file import shipped_index, shipped_record
from marlinth_tools.oil.weathered_samples import weathered_samples

pytest.importorskip("adios_db")

LAB_TEMPERATURE_K = 288.15


def residue(oil, fraction):
    """What is left of each pseudo-component once `fraction` has evaporated at the lab's temperature:
    the path of c_i = c_i0 exp(-a_i tau) depends on the vapour pressures alone, not on how fast."""
    rates = evaporation.vapour_pressure(oil.boiling_point_k, LAB_TEMPERATURE_K)[None, :]
    moles = (oil.mass_fraction / oil.molar_mass_kg_mol)[None, :]
    seconds = evaporation.time_to_evaporate(np.array([1.0 - fraction]), oil.mass_fraction[None, :], rates, moles,
                                            np.array([1e300]))
    tau = evaporation.reduced_time(seconds, moles, rates)
    return oil.mass_fraction * np.exp(-rates[0] * tau[0])


@pytest.fixture(scope="module")
def comparisons():
    densities, viscosities = [], []
    for entry in shipped_index():
        record = shipped_record(entry.id)
        samples = [sample for sample in weathered_samples(record) if sample.densities or sample.viscosities]
        if not samples:
            continue
        try:
            oil = OilType.from_record(record)
        except OilError:
            continue
        for sample in samples:
            left = residue(oil, sample.fraction_evaporated)[None, :]
            for measured, kelvin in sample.densities:
                densities.append(float(oil_density(oil, np.array([kelvin]), left)[0]) / measured)
            for measured, kelvin in sample.viscosities:
                model = float(oil_viscosity(oil, kelvin, sample.fraction_evaporated))
                viscosities.append((int(entry.id[2:]) % 2 == 1, model / measured))
    return np.array(densities), viscosities


def test_the_residue_has_evaporated_the_fraction_asked():
    oil = OilType.from_name("AD01987")
    assert residue(oil, 0.31).sum() == pytest.approx(0.69, rel=1e-9)


def test_density_of_the_weathered_oil_is_within_two_percent(comparisons):
    ratios, _ = comparisons
    within = np.abs(ratios - 1) <= 0.02
    assert ratios.size > 400
    assert within.mean() >= 0.88
    assert abs(np.median(ratios) - 1) < 0.01


def test_viscosity_of_the_weathered_oil_is_within_a_factor_of_two(comparisons):
    _, viscosities = comparisons
    held_out = np.array([ratio for odd, ratio in viscosities if odd])
    within = np.abs(np.log(held_out)) <= math.log(2)
    assert held_out.size > 100
    assert within.mean() >= 0.62
    assert 0.8 < np.median(held_out) < 1.25
