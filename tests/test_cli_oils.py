"""`marlinth-sim oils`: the shipped oil records by part of an id or a name."""

import pytest

from cli_runner import run_command


def test_oils_lists_the_matching_records_with_their_api_and_type():
    code, out, err = run_command("oils", "alaska north slope (middle")
    lines = out.splitlines()
    assert code == 0 and err == ""
    assert lines[-1] == "3 oil records matching 'alaska north slope (middle'"
    assert "AD01987  Alaska North Slope (Middle Pipeline)  (API 29.9, Crude Oil NOS)" in lines


def test_oils_usable_leaves_out_the_records_the_weathering_refuses():
    pytest.importorskip("adios_db")  # the oil extra
    _, every, _ = run_command("oils", "bunker c")
    _, usable, _ = run_command("oils", "bunker c", "--usable")
    assert len(usable.splitlines()) < len(every.splitlines())
    assert "EC00540  Bunker C - IFO-300 [1994]" in usable and usable.splitlines()[-1].endswith("usable oil records "
                                                                                             "matching 'bunker c'")


def test_oils_without_a_match_says_so():
    assert run_command("oils", "no such oil") == (0, "0 oil records matching 'no such oil'\n", "")
