"""Inputs that reach the tools in files or odd options are refused in one line with exit code 1 (a
file that cannot be used) or 2 (a malformed argument), before anything is written; a map whose file
name is not UTF-8 still runs and is drawn."""

import os
import re

import numpy as np
import pytest

from cli_runner import run_command

BAY = "synthetic_bay"  # 24 x 32 cells
SHAPE = (32, 24)       # currents are y_size x x_size


def currents_npz(path, **arrays):
    np.savez(path, **arrays)
    return path


def good(value=0.1):
    return np.full(SHAPE, value)


def write_bad_currents(folder, kind):
    """A --currents file of the kind named; returns its path."""
    path = folder / "currents.npz"
    if kind == "nan":
        field = good()
        field[3, 4] = np.nan
        return currents_npz(path, u=field, v=good())
    if kind == "inf":
        field = good()
        field[0, 0] = -np.inf
        return currents_npz(path, u=good(), v=field)
    if kind == "0-d":
        return currents_npz(path, u=np.float64(0.5), v=np.float64(0.5))
    if kind == "1-d":
        return currents_npz(path, u=np.zeros(24), v=np.zeros(24))
    if kind == "3-d":
        return currents_npz(path, u=np.zeros((1, *SHAPE)), v=np.zeros((1, *SHAPE)))
    if kind == "complex":
        return currents_npz(path, u=good() + 1j, v=good())
    if kind == "text-arrays":
        return currents_npz(path, u=np.full(SHAPE, "a"), v=good())
    if kind == "pickled":
        return currents_npz(path, u=np.array([{"a": 1}], dtype=object), v=good())
    if kind == "no-u":
        return currents_npz(path, v=good())
    if kind == "npy":
        path = folder / "currents.npy"
        np.save(path, good())
        return path
    if kind == "text":
        path.write_text("u,v\n1,2\n")
        return path
    if kind == "empty":
        path.write_bytes(b"")
        return path
    if kind == "folder":
        path.mkdir()
        return path
    raise ValueError(kind)


@pytest.mark.parametrize("kind, message", [
    ("nan", r"array 'u' holds values that are not finite \(NaN or infinity\)"),
    ("inf", r"array 'v' holds values that are not finite"),
    ("0-d", r"array 'u' has 0 dimensions \(\), not 2 \(y_size x x_size\)"),
    ("1-d", r"array 'u' has 1 dimension \(24,\), not 2"),
    ("3-d", r"array 'u' has 3 dimensions \(1, 32, 24\), not 2"),
    ("complex", r"array 'u' holds complex128 values, not real numbers"),
    ("text-arrays", r"array 'u' holds <U1 values, not real numbers"),
    ("pickled", r"is not an \.npz of arrays"),
    ("no-u", r"has no array 'u'"),
    ("npy", r"is a single \.npy array: give an \.npz with the arrays 'v' and 'u'"),
    ("text", r"is not an \.npz of arrays"),
    ("empty", r"is not an \.npz of arrays"),
    ("folder", r"cannot read currents file .*: Is a directory"),
])
def test_currents_that_cannot_be_used_are_one_line(tmp_path, kind, message):
    path = write_bad_currents(tmp_path, kind)
    code, stdout, stderr = run_command("run", BAY, "--currents", path, "--steps", 1, "--no-progress",
                                       "--out", tmp_path / "out")
    assert code == 1 and stderr.count("\n") == 1, stderr
    assert re.search(r"^marlinth-sim: error: (currents file|cannot read currents file) '.*currents\.np[yz]'", stderr)
    assert re.search(message, stderr), stderr
    assert not (tmp_path / "out").exists()


def test_good_currents_of_whole_numbers_still_run(tmp_path):
    path = currents_npz(tmp_path / "c.npz", u=np.zeros(SHAPE, dtype=np.int64), v=np.ones(SHAPE, dtype=np.int32))
    code, _, stderr = run_command("run", BAY, "--currents", path, "--steps", 1, "--frames", 2, "--seed", 1,
                                  "--no-progress", "--out", tmp_path / "out")
    assert code == 0, stderr
    with np.load(tmp_path / "out" / "final_state.npz") as saved:
        assert saved["given_v"].dtype == np.float64 and (saved["given_v"] == 1).all()


@pytest.mark.parametrize("option, value", [("--step-hours", "1e306"), ("--step-hours", "1.7e308"),
                                           ("--step-minutes", "1e307")])
def test_a_time_step_beyond_any_number_of_seconds_is_malformed(tmp_path, option, value):
    code, _, stderr = run_command("run", "gulf_of_mexico", option, value, "--out", tmp_path / "out")
    assert code == 2 and stderr.count("\n") == 1
    assert f"argument {option}: expected a time step that is finite in seconds, got '{value}'" in stderr


def test_a_text_file_as_netcdf_currents_is_one_line(tmp_path):
    pytest.importorskip("xarray")
    pytest.importorskip("netCDF4")
    text = tmp_path / "currents.nc"
    text.write_text("this is not NetCDF\n")
    code, _, stderr = run_command("run", "gulf_of_mexico", "--step-minutes", 10, "--currents-nc", text,
                                  "--source-lonlat=-88.5,29.0", "--steps", 1, "--no-progress", "--out", tmp_path / "out")
    assert code == 1 and stderr.count("\n") == 1, stderr
    assert stderr == "marlinth-sim: error: cannot read currents file 'currents.nc': it is not a NetCDF file\n"
    assert not (tmp_path / "out").exists()


@pytest.mark.skipif(os.fsencode("\udcff") != b"\xff", reason="needs file names of bytes (POSIX)")
def test_a_map_whose_name_is_not_utf8_runs_and_is_drawn(tmp_path):
    name = os.fsdecode(b"bay\xff.csv")  # the byte 0xff is never UTF-8
    (tmp_path / name).write_text("\n".join(",".join("1" for _ in range(12)) for _ in range(10)) + "\n")
    code, stdout, stderr = run_command("run", tmp_path / name, "--sources", 1, "--steps", 3, "--frames", 2,
                                       "--seed", 1, "--no-progress", "--out", tmp_path / "out")
    assert code == 0, stderr
    assert re.search(r"^map\s+bay\\xff\.csv: 10 x 12 cells", stdout, re.MULTILINE), stdout
    assert sorted(p.name for p in (tmp_path / "out").iterdir()) == ["final_density.png", "final_state.npz",
                                                                    "spill.gif"]
