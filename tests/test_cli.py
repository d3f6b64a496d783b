"""The command line on the small synthetic map: the files it writes, its summary, its errors."""

import pathlib
import re
import subprocess
import sys

import numpy as np
import pytest
from PIL import Image

from cli_runner import run_command
from marlinth_tools.maps import read_map_grid, resolve_map
from marlinth_tools.frames import dense_frames

BAY = "synthetic_bay"
X_SIZE, Y_SIZE = 24, 32
# Sources well inside the open water, more than 2 * gamma cells from every edge, so that no release
# attempt can fall off the map and the release count is exact.
INNER_SOURCES = ["--source", "10,12", "--source", "18,10", "--source", "8,26"]


def run_cli(*args):
    return run_command("run", *args)


def summary_value(stdout, label):
    match = re.search(rf"^{label}\s+(at most |at least )?(\d+)", stdout, re.MULTILINE)
    assert match, f"no {label!r} line in:\n{stdout}"
    return int(match.group(2))


@pytest.fixture(scope="module")
def bay_run(tmp_path_factory):
    out = tmp_path_factory.mktemp("bay")
    code, stdout, stderr = run_cli(BAY, "--steps", 12, "--frames", 5, "--seed", 11, "--no-progress",
                                   "--out", out)
    assert code == 0, stderr
    return out, stdout


def test_png_shows_the_final_state(bay_run):
    out, _ = bay_run
    with Image.open(out / "final_density.png") as png:
        png.load()
        assert png.format == "PNG" and png.width > 300 and png.height > 200


def test_gif_has_one_frame_per_recorded_step(bay_run):
    out, _ = bay_run
    with np.load(out / "final_state.npz") as arrays:
        np.testing.assert_array_equal(arrays["frame_steps"], [0, 3, 6, 9, 12])
    with Image.open(out / "spill.gif") as gif:
        assert gif.format == "GIF" and gif.n_frames == 5
        gif.seek(4)
        gif.load()


def test_npz_holds_the_final_arrays_in_the_module_orientation(bay_run):
    out, stdout = bay_run
    with np.load(out / "final_state.npz") as arrays:
        afloat = summary_value(stdout, "particles afloat")
        expected_shapes = {
            "map": (X_SIZE, Y_SIZE), "density": (X_SIZE, Y_SIZE),
            "normalized_density": (X_SIZE, Y_SIZE), "normalized_density_plain": (X_SIZE, Y_SIZE),
            "contamination_position": (2, afloat), "source_points": (2, 3), "wind_speed": (2,),
            "u": (Y_SIZE, X_SIZE), "v": (Y_SIZE, X_SIZE), "frame_start": (6,),
            "afloat_per_step": (13,), "released_per_step": (12,), "left_per_step": (12,),
        }
        assert {name: arrays[name].shape for name in expected_shapes} == expected_shapes
        assert dense_frames(arrays).shape == (5, X_SIZE, Y_SIZE)
        np.testing.assert_array_equal(arrays["map"], read_map_grid(resolve_map(BAY).path))
        assert arrays["density"].sum() == afloat
        assert arrays["afloat_per_step"][-1] == afloat
        # Every source sits on water.
        xs, ys = arrays["source_points"]
        assert arrays["map"][xs, ys].all()


def test_summary_balances_released_left_and_fuel(bay_run):
    _, stdout = bay_run
    released = summary_value(stdout, "released")
    left = summary_value(stdout, "left the map")
    fuel_left = summary_value(stdout, "fuel left")
    assert released + fuel_left == 1000
    assert 3 + released - left == summary_value(stdout, "particles afloat")


def test_same_seed_gives_the_same_run(bay_run, tmp_path):
    code, _, stderr = run_cli(BAY, "--steps", 12, "--frames", 5, "--seed", 11, "--no-progress",
                              "--out", tmp_path)
    assert code == 0, stderr
    with np.load(bay_run[0] / "final_state.npz") as first, np.load(tmp_path / "final_state.npz") as second:
        assert first.files == second.files
        for key in first.files:
            np.testing.assert_array_equal(first[key], second[key], err_msg=key)


def test_given_scenario_inputs_reach_the_simulator(tmp_path):
    code, _, stderr = run_cli(BAY, "--steps", 1, "--frames", 2, "--seed", 3, "--no-progress",
                              "--source", "10,12", "--source", "18,10", "--wind", "0.25", "-0.5",
                              "--particle", "5.5,20.25", "--kc", 0, "--gamma", 0, "--out", tmp_path)
    assert code == 0, stderr
    with np.load(tmp_path / "final_state.npz") as arrays:
        np.testing.assert_array_equal(arrays["source_points"], [[10, 18], [12, 10]])
        np.testing.assert_array_equal(arrays["wind_speed"], [0.25, -0.5])
        assert arrays["afloat_per_step"][0] == 1
        # Without current and jitter the one particle drifts by kw * wind * dt = (1.25, -2.5).
        np.testing.assert_allclose(arrays["contamination_position"][:, 0], [6.75, 17.75])


def test_calm_sea_keeps_every_particle_and_counts_releases_exactly(tmp_path):
    # No wind, no current and little jitter: nothing reaches the map's edge, so every change in the
    # particles afloat is a release. With flow 2.5 and dt 1 the shared budget (2.5, 3.0, 3.5, ...)
    # releases while budget * dt > 1, strictly: 2 + 2 + 3 in the first step; the fuel of 20 runs
    # out in the middle of the third step's last source.
    code, stdout, stderr = run_cli(BAY, *INNER_SOURCES, "--wind", 0, 0, "--kc", 0, "--gamma", 0.2,
                                   "--dt", 1, "--flow", 2.5, "--fuel", 20, "--steps", 4, "--frames", 2,
                                   "--seed", 2, "--no-progress", "--out", tmp_path)
    assert code == 0, stderr
    with np.load(tmp_path / "final_state.npz") as arrays:
        np.testing.assert_array_equal(arrays["afloat_per_step"], [3, 10, 17, 23, 23])
        np.testing.assert_array_equal(arrays["released_per_step"], [7, 7, 6, 0])
        np.testing.assert_array_equal(arrays["left_per_step"], [0, 0, 0, 0])
    assert "at most" not in stdout
    assert summary_value(stdout, "released") == 20
    assert summary_value(stdout, "left the map") == 0
    assert summary_value(stdout, "fuel left") == 0


def test_wind_off_the_map_counts_particles_that_left(tmp_path):
    # A wind along +y pushes the spill through the open eastern edge within a few steps.
    code, stdout, stderr = run_cli(BAY, *INNER_SOURCES, "--wind", 0, 1, "--kc", 0, "--steps", 10,
                                   "--frames", 2, "--seed", 4, "--no-progress", "--out", tmp_path)
    assert code == 0, stderr
    assert "unknown" not in stdout and "at most" not in stdout
    left = summary_value(stdout, "left the map")
    assert left > 100
    assert summary_value(stdout, "released") == 1000


def write(path, text):
    path.write_text(text)
    return path


@pytest.mark.parametrize("args, code, message", [
    (["no_such_map"], 1, "neither a file nor a bundled map"),
    ([BAY, "--dt", "abc"], 2, "argument --dt: expected a number, got 'abc'"),
    ([BAY, "--gamma", "nan"], 2, "expected a finite number"),
    ([BAY, "--steps", "0"], 2, "argument --steps"),
    ([BAY, "--seed", str(2**31)], 2, "argument --seed"),
    ([BAY, "--source", "1;2"], 2, "expected two numbers as X,Y"),
    ([BAY, "--wind", "1"], 2, "argument --wind"),
    ([BAY, "--source", "0,0"], 1, "scenario rejected: bad source point position 0,0 is not visitable"),
    ([BAY, "--sources", "2", "--source", "10,12"], 1, "bad source points shape"),
    (["{tmp}/header.csv"], 1, "rejected: Could not recognise delimiter in map (line 1 starts with"),
    (["{tmp}/ragged.csv"], 1, "rejected"),
    ([BAY, "--out", "{tmp}/header.csv"], 1, "is a file"),
    ([BAY, "--currents", "{tmp}/missing.npz"], 1, "cannot read currents file"),
    ([BAY, "--fps", "0"], 2, "argument --fps: expected a number from 0.01 to 100"),
    ([BAY, "--fps", "-5"], 2, "argument --fps: expected a number from 0.01 to 100"),
    ([BAY, "--fps", "1e-9"], 2, "argument --fps: expected a number from 0.01 to 100"),
    ([BAY, "--fps", "inf"], 2, "argument --fps: expected a finite number"),
    ([BAY, "--frames", "1"], 2, "argument --frames"),
    ([BAY, "--out", ""], 2, "argument --out: expected a folder name"),
    ([BAY, "--source", "-1,5", "--sources", "1"], 1, "bad source point position -1,5 is not visitable"),
    ([BAY, "--spill", "5"], 2, "unrecognized arguments: --spill 5"),  # not --spill-tonnes
])
def test_bad_input_gives_one_line_and_an_exit_code(tmp_path, args, code, message):
    write(tmp_path / "header.csv", "a,b,c\n1,0,1\n")
    write(tmp_path / "ragged.csv", "1,0,1\n1,1\n")
    args = [arg.format(tmp=tmp_path) for arg in args] + ["--no-progress"]
    if "--steps" not in args:
        args += ["--steps", "1"]
    if "--out" not in args:
        args += ["--out", tmp_path / "out"]
    got_code, _, stderr = run_cli(*args)
    assert got_code == code
    assert stderr.count("\n") == 1 and message in stderr and "Traceback" not in stderr
    assert not (tmp_path / "out").exists(), "a rejected run writes nothing"


MAP_BOX = ["--bbox", "-9.6", "38.4", "-8.9", "38.9"]


@pytest.mark.parametrize("args", [
    ["run", BAY, "--steps", "1", "--no-progress", "--fram", "2"],
    ["ensemble", BAY, "--steps", "1", "--no-progress", "--memb", "2"],
    ["map", *MAP_BOX, "--cell-km", "5", "--out", "m.csv", "--coastl", "full"],
], ids=["run", "ensemble", "map"])
def test_no_option_is_taken_from_an_abbreviation(args):
    """`--fram` is not `--frames`: an abbreviation would change meaning as options are added."""
    code, _, stderr = run_command(*args)
    assert code == 2 and stderr.count("\n") == 1
    assert f"unrecognized arguments: {args[-2]} {args[-1]}" in stderr


@pytest.mark.parametrize("args", [
    ["run", BAY, "--steps", "1", "--no-progress", "--out", "/proc/run"],
    ["ensemble", BAY, "--members", "2", "--steps", "1", "--no-progress", "--out", "/proc/run/deeper"],
    ["map", *MAP_BOX, "--cell-km", "5", "--out", "/proc/map.csv"],
], ids=["run", "ensemble", "map"])
def test_an_output_where_no_folder_can_be_made_is_refused_with_the_reason(args):
    """/proc refuses new entries even to root, with an error that names no cause ("No such file or
    directory"); the command says what it could not do, before any work."""
    if not pathlib.Path("/proc/self").exists():
        pytest.skip("no /proc on this system")
    code, stdout, stderr = run_command(*args)
    assert (code, stdout) == (1, "") and stderr.count("\n") == 1
    assert stderr.endswith("cannot create a folder in '/proc' (No such file or directory)\n"), stderr


def test_module_entry_point_prints_help():
    help_text = subprocess.run([sys.executable, "-m", "marlinth_tools", "run", "--help"],
                               capture_output=True, text=True, check=True).stdout
    for option in ("--dt", "--kw", "--kc", "--gamma", "--flow", "--sources", "--capacity", "--fuel",
                   "--seed", "--triangular", "--source", "--wind", "--particle", "--currents",
                   "--steps", "--out", "--frames", "--fps", "--no-progress"):
        assert option in help_text
    assert "gulf_of_mexico" in help_text


def test_negative_numbers_are_values_not_options(tmp_path):
    code, _, stderr = run_cli(BAY, "--particle", "-0.5,10", "--particle", "3,-.25", "--wind", "0.3", "-5e-2",
                              "--kw", "-1", "--steps", 1, "--frames", 2, "--seed", 1, "--no-progress",
                              "--out", tmp_path)
    assert code == 0, stderr
    with np.load(tmp_path / "final_state.npz") as saved:
        np.testing.assert_array_equal(saved["given_particles"], [[-0.5, 3], [10, -0.25]])
        np.testing.assert_array_equal(saved["given_wind"], [0.3, -0.05])
        assert saved["param_kw"] == -1.0


def test_more_frames_than_states_are_said_to_be_fewer(tmp_path):
    code, stdout, stderr = run_cli(BAY, "--steps", 10, "--frames", 500, "--seed", 1, "--no-progress",
                                   "--out", tmp_path)
    assert code == 0, stderr
    assert re.search(r"^frames\s+11 \(every state of the run: 10 steps have 11, fewer than --frames 500\)$",
                     stdout, re.MULTILINE)
    with Image.open(tmp_path / "spill.gif") as gif:
        assert gif.n_frames == 11
