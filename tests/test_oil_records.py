"""The oil records that ship with the tools: found by id or name, refused by name when they lack what
the weathering needs, read from a user's file, and rebuilt to the same bytes from adios-db."""

import json
import pathlib
import subprocess
import sys

import pytest

from marlinth_tools.oil import OilError, OilType, find_entry, matching
from marlinth_tools.oil.records_file import RECORDS_ZIP, shipped_index, shipped_record

pytest.importorskip("adios_db")

ROOT = pathlib.Path(__file__).resolve().parent.parent


@pytest.mark.parametrize("text, oil_id", [
    ("AD01987", "AD01987"), ("ad01987", "AD01987"),  # an id, case aside
    ("diesel", "AD00297"),  # a name matching one record exactly, though many contain it
    ("ANS, North Slope", "AD01987"),  # an alternate name
    ("  ifo-300 ", "EC00540"),  # the one record containing it, spacing aside
])
def test_an_oil_is_found_by_id_or_name(text, oil_id):
    assert find_entry(text).id == oil_id


@pytest.mark.parametrize("text, message", [
    ("Alaska", r"'Alaska' matches 30 oil records: AD00020 ALASKA NORTH SLOPE; .*; and 18 more; give the id of one"),
    ("no such oil", r"no oil record matches 'no such oil'"),
    ("", r"no oil given"),
])
def test_an_oil_not_named_once_is_refused_in_one_line(text, message):
    with pytest.raises(OilError, match=message) as raised:
        find_entry(text)
    assert "\n" not in str(raised.value)


def test_matching_looks_in_ids_names_and_alternate_names():
    assert [entry.id for entry in matching("north slope")][-1] == "EC02713"
    assert len(matching("")) == len(shipped_index()) > 1500
    assert "AD01987" in [entry.id for entry in matching("ans, north")]


@pytest.mark.parametrize("oil_id, missing", [
    ("AD00009", "no density measurement"),
    ("AD02062", "no viscosity measurement"),
    ("AD00424", "a single viscosity measurement, and the package has no temperature law for a Refined "
                "Product NOS"),
    ("AD00005", "no distillation data, which a Refinery Intermediate needs"),
    ("AD00051", "viscosities that do not fall as the temperature rises"),
])
def test_a_record_lacking_what_the_weathering_needs_is_refused_naming_it(oil_id, missing):
    with pytest.raises(OilError, match=f"oil {oil_id} .* cannot be weathered: its record has {missing}"):
        OilType.from_name(oil_id)


def test_an_oil_from_its_record_has_whole_pseudo_components_and_its_measured_density():
    oil = OilType.from_name("AD01987")
    assert oil.mass_fraction.sum() == pytest.approx(1.0, abs=1e-12)
    assert oil.components == len(oil.boiling_point_k) == len(oil.molar_mass_kg_mol) > 5
    assert oil.fresh_density(288.15) == pytest.approx(876.1)  # measured at 15 C
    assert oil.fresh_viscosity(288.15) == pytest.approx(16e-3 / 876.1, rel=1e-6)  # 16 mPa s measured
    assert oil.emulsion_onset_evaporated == 0.31 and oil.max_water_fraction == 0.62  # measured
    assert oil.estimated == ()


def test_a_record_file_of_the_users_is_read_and_a_broken_one_refused(tmp_path):
    record = shipped_record("EC02713")
    good = tmp_path / "mine.json"
    good.write_text(json.dumps(record))
    assert OilType.from_name(str(good)).oil_id == "EC02713"
    broken = tmp_path / "broken.json"
    broken.write_text("{not json")
    with pytest.raises(OilError, match="is not an oil record: not JSON"):
        OilType.from_name(str(broken))
    with pytest.raises(OilError, match="no oil record file"):
        OilType.from_name(str(tmp_path / "missing.json"))


def test_the_shipped_records_are_rebuilt_to_the_same_bytes_from_adios_db(tmp_path):
    rebuilt = tmp_path / "adios_oils.zip"
    done = subprocess.run([sys.executable, str(ROOT / "scripts" / "build_oil_records.py"), "--output", str(rebuilt)],
                          capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, done.stderr
    assert rebuilt.read_bytes() == RECORDS_ZIP.read_bytes()
