"""Ensembles with an oil: every member weathers its own oil, and the summary gives the budget's spread."""

import numpy as np
import pytest

from marlinth_tools.ensemble.model_ensemble import run_model_ensemble
from marlinth_tools.ensemble.outputs import summary_lines
from marlinth_tools.model import SpillModel
from model_fixtures import CENTRE, open_sea

pytest.importorskip("adios_db")  # the oil extra

PARTS = ("afloat", "evaporated", "dispersed", "stranded", "outside")


def ensemble(oil):
    model = SpillModel(open_sea())
    model.add_wind(ms=(8.0, 0.0))
    model.environment(water_temperature=18.0)
    model.seed(lon=CENTRE[0], lat=CENTRE[1], number=20, tonnes=40.0, oil=oil)
    return run_model_ensemble(model, 4, base_seed=3, wind_spread=4.0, workers=1, hours=12, step_minutes=30,
                              diffusivity=0.5)


def test_each_member_weathers_its_own_oil_and_the_summary_gives_the_spread():
    result = ensemble("AD01987")
    parts = sum(getattr(result, f"member_mass_{part}") for part in PARTS)
    np.testing.assert_allclose(parts, result.member_mass_released, rtol=1e-9)
    assert np.all(result.member_mass_released == pytest.approx(40_000.0))
    evaporated = result.member_mass_evaporated
    assert evaporated.min() < evaporated.max()  # the members' winds differ, and so do their budgets
    lines = summary_lines(result, "1 thread", [])
    assert any(line.startswith("oil evaporated       mean ") for line in lines)


def test_an_ensemble_without_an_oil_has_no_budget():
    result = ensemble(None)
    assert np.isnan(result.member_mass_evaporated).all()
    assert not any(line.startswith("oil evaporated") for line in summary_lines(result, "1 thread", []))
