"""Numbers at the edges of what a float holds, given to a run in real units: the run is sound (its
files written, not one NumPy warning) or refused in one line that names the value. Around every
command NumPy's warnings are errors, so that none can pass unseen."""

import importlib

import numpy as np
import pytest

from cli_runner import run_command
from marlinth_tools.cli.numeric_errors import input_named, numpy_warnings_raised
from marlinth_tools.scenario import ScenarioError

RUN = ["run", "gulf_of_mexico", "--source-lonlat", "-88.5,29.0", "--step-hours", "1", "--steps", "2",
       "--frames", "2", "--seed", "1", "--no-progress"]


def own_lines(stderr: str) -> list[str]:
    """stderr without the map's anisotropy warning, which every run on this map prints."""
    return [line for line in stderr.splitlines() if "anisotropic" not in line]


def written(folder) -> set[str]:
    return {p.name for p in folder.iterdir()} if folder.exists() else set()


@pytest.mark.parametrize("extra", [
    ["--current-ms", "1e-320", "0"],
    ["--current-ms", "1e-320", "-1e-321", "--wind-ms", "5e-324", "0"],
    ["--current-ms", "1e305", "-1e305"],
    ["--spill-tonnes", "1e36"],
], ids=lambda extra: " ".join(extra))
def test_a_run_with_extreme_but_usable_numbers_is_sound(tmp_path, extra):
    code, stdout, stderr = run_command(*RUN, "--out", tmp_path, *extra)
    assert (code, own_lines(stderr)) == (0, []), stderr
    assert written(tmp_path) >= {"final_density.png", "spill.gif", "final_state.npz"}


@pytest.mark.parametrize("extra, message", [
    (["--spill-tonnes", "1e308"], "a seed's amount of 1e+308 t is more than any spill (at most 1e+37)"),
    (["--oil-m3", "1.7e308"], "a seed's amount of 1.7e+308 m3 is more than any spill"),
], ids=lambda value: " ".join(value) if isinstance(value, list) else "")
def test_an_amount_near_the_largest_float_is_refused_in_one_line(tmp_path, extra, message):
    """More oil than the oil per cell's float32 holds: one line naming the amount, no warning, no
    traceback, no files."""
    code, stdout, stderr = run_command(*RUN, "--out", tmp_path / "out", *extra)
    assert (code, own_lines(stderr)) == (1, [f"marlinth-sim: error: {message}" + (" (at most 1e+37)"
                                                                               if "m3" in message else "")])
    assert not (tmp_path / "out").exists()


@pytest.mark.parametrize("extra, message", [
    (["--current-ms", "1e308", "0"], "a velocity of 1e+308 m/s moves the oil by more cells in one step of 3600 s "
                                     "than a number can hold"),
    (["--current-ms", "0", "-1.7e308", "--wind-ms", "1e300", "0"], "a velocity of 1.7e+308 m/s"),
    (["--wind-ms", "1e308", "1e308", "--windage", "1"], "a velocity of 1e+308 m/s"),
], ids=lambda value: " ".join(value) if isinstance(value, list) else "")
def test_a_velocity_whose_displacement_overflows_is_refused_in_one_line(tmp_path, extra, message):
    code, stdout, stderr = run_command(*RUN, "--out", tmp_path / "out", *extra)
    assert code == 1 and len(own_lines(stderr)) == 1, stderr
    assert own_lines(stderr)[0].startswith("marlinth-sim: error: ") and message in stderr
    assert not (tmp_path / "out").exists()


def test_numpy_warnings_are_errors_that_name_their_input():
    with pytest.raises(ScenarioError, match=r"^--spill-tonnes 1e308: a computation from it went beyond"):
        with numpy_warnings_raised(), input_named("--spill-tonnes 1e308"):
            np.float64(1e308) * np.float64(10.0)
    with numpy_warnings_raised():
        assert np.float64(1e-320) * np.float64(1e-10) == 0.0  # underflow stays quiet
        with pytest.raises(FloatingPointError):
            np.array([0.0]) / np.array([0.0])
        with pytest.raises(RuntimeWarning, match="Mean of empty slice"):
            np.nanmean(np.array([np.nan]))


def test_an_unnamed_numeric_error_in_a_command_is_one_line(monkeypatch, tmp_path):
    def overflowing(args):
        return int(np.float64(1e308) * np.float64(1e10))

    monkeypatch.setattr(importlib.import_module("marlinth_tools.cli.run_command"), "run_command", overflowing)
    code, stdout, stderr = run_command("run", "synthetic_bay", "--out", tmp_path)
    assert code == 1 and stderr.count("\n") == 1 and "Traceback" not in stderr
    assert stderr.startswith("marlinth-sim: error: a computation went beyond the numbers a float holds "
                             "(overflow encountered in scalar multiply)")
