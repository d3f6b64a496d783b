"""The example scripts check their inputs before they write or run anything: one that cannot be used
ends with its message on the last line of stderr, exit code 1 (a file) or 2 (a malformed option),
no traceback, and nothing written."""

import subprocess
import sys
from pathlib import Path

import pytest

EXAMPLES = Path(__file__).resolve().parents[1] / "examples"


def run_example(name, *arguments, cwd=None):
    done = subprocess.run([sys.executable, str(EXAMPLES / name), *map(str, arguments)], capture_output=True,
                          text=True, timeout=300, cwd=cwd)
    return done.returncode, done.stdout, done.stderr


def assert_refused(result, code, message):
    got_code, stdout, stderr = result
    assert got_code == code, stderr
    assert "Traceback" not in stderr and stdout == ""
    assert message in stderr.splitlines()[-1], stderr


@pytest.fixture
def coastline_inputs(tmp_path):
    pytest.importorskip("xarray")
    pytest.importorskip("netCDF4")
    pytest.importorskip("global_land_mask")
    (tmp_path / "text.nc").write_text("not NetCDF\n")
    (tmp_path / "a_file").write_text("")
    return tmp_path


@pytest.mark.parametrize("arguments, code, message", [
    (["--currents-nc", "{tmp}/missing.nc"], 1, "forcing file '{tmp}/missing.nc' does not exist"),
    (["--wind-nc", "{tmp}"], 1, "forcing file '{tmp}' is not a file"),
    (["--out", "{tmp}/a_file/out"], 1, "output folder '{tmp}/a_file/out': '{tmp}/a_file' is a file"),
    (["--hours", "nan"], 2, "argument --hours: expected a finite number above 0, got 'nan'"),
    (["--step-minutes", "0"], 2, "argument --step-minutes: expected a finite number above 0"),
    (["--hours", "0.01"], 1, "0.01 hours are not a whole number of 10-minute steps"),
    # This one needs the map (the mask's few seconds), and is still refused before the map is written.
    (["--currents-nc", "{tmp}/text.nc"], 1, "cannot read currents file 'text.nc': it is not a NetCDF file"),
], ids=["missing-forcing", "forcing-folder", "out-under-a-file", "nan-hours", "zero-step", "no-whole-step",
        "text-forcing"])
def test_spill_on_your_coastline_refuses_before_writing(coastline_inputs, arguments, code, message):
    tmp = coastline_inputs
    out = tmp / "out"
    arguments = [a.format(tmp=tmp) for a in arguments]
    if "--out" not in arguments:
        arguments += ["--out", out]
    before = sorted(tmp.iterdir())
    assert_refused(run_example("spill_on_your_coastline.py", *arguments), code, message.format(tmp=tmp))
    assert sorted(tmp.iterdir()) == before  # no output folder, no map, no stand-in files


@pytest.mark.parametrize("arguments, message", [
    (["--episodes", "0"], "argument --episodes: expected a whole number from 1 to 100"),
    (["--episodes", "101"], "argument --episodes: expected a whole number from 1 to 100"),
    (["--levels", "Bay-Easy", "Nowhere"], "argument --levels: invalid choice: 'Nowhere'"),
])
def test_the_baselines_refuse_bad_options_before_any_episode(arguments, message):
    pytest.importorskip("gymnasium")
    assert_refused(run_example("spill_response_baselines.py", *arguments), 2, message)
