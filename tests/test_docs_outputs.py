"""The reference of run.nc holds what a real run.nc holds: every variable and every setting of a
run's file is in the page's table, and every variable the table names is in such a file."""

import re
from pathlib import Path

import pytest

from model_fixtures import sea_with_coast

pytest.importorskip("xarray")
pytest.importorskip("netCDF4")
PAGE = Path(__file__).resolve().parent.parent / "docs" / "reference" / "outputs.md"


def run_nc_section() -> tuple[str, str]:
    """The page's table of run.nc's variables, and the paragraph on its global attributes."""
    text = PAGE.read_text(encoding="utf-8")
    section = text[text.index("## run.nc"):text.index("## Runs in cells")]
    table, _, rest = section.partition("The global attributes")
    return table, rest


@pytest.mark.parametrize("unit, oil", [("tonnes", None), ("m3", None), ("tonnes", "AD01987")])
def test_the_table_names_every_variable_and_setting_of_a_run_nc(tmp_path, unit, oil):
    import xarray

    from marlinth_tools.model import SpillModel

    model = SpillModel(sea_with_coast(70))
    model.add_currents(ms=(0.3, 0.0))
    if oil is not None:
        pytest.importorskip("adios_db")  # the oil extra
    model.environment(water_temperature=12.0)
    model.seed(lon=10.6, lat=40.3, number=50, hours=1, start="2024-03-01T06:00", oil=oil, **{unit: 10.0})
    model.run(hours=2, step_minutes=30, seed=1, capacity=20, output=tmp_path / "run.nc")
    table, attributes = run_nc_section()
    named = set(re.findall(r"`([a-z_0-9]+)`", table))
    with xarray.open_dataset(tmp_path / "run.nc") as ds:
        assert set(ds.variables) <= named, "variables of run.nc the reference does not name"
        settings = {name for name in ds.attrs if name.startswith("setting_")}
        assert settings <= set(re.findall(r"`(setting_[a-z_0-9]+)`", attributes))
        # What the table names is in the file, but for the names of an amount in the other unit.
        kinds = ("released", "afloat", "stranded", "outside")
        volume = {"volume_oil", "oil_volume_density", *(f"volume_{kind}" for kind in kinds)}
        mass = {"mass_oil", "oil_mass_density", *(f"mass_{kind}" for kind in kinds)}
        other = volume if unit == "tonnes" else mass
        if oil is None:  # a run without an oil has no budget beyond the statuses
            other |= {"mass_evaporated", "mass_dispersed", "water_fraction", "viscosity", "oil_density",
                      "particle_water_fraction"}
        assert {name for name in named if not name.startswith("setting_")} - set(ds.variables) <= other
