"""`marlinth-sim map` writes the map and its georeference together or not at all, and checks where it
writes before it loads the land mask. The mask is replaced by a small grid here: what is tested is
the writing, not the mask."""

import errno
import os
import pathlib

import numpy as np
import pytest

import marlinth_tools.geo.atomic as atomic
import marlinth_tools.geo.land_mask as land_mask
from cli_runner import run_command

BOX = ["--bbox", 10, 40, 10.5, 40.3, "--cell-deg", 0.1]
OLD_PAIR = {"m.csv": "1,1\n1,1\n", "m.geo.json": '{"old": true}\n'}


@pytest.fixture
def small_mask(monkeypatch):
    """build_map without the mask: a 3 x 5 grid of water with one land cell."""
    calls = []

    def build(west, south, east, north, cell_deg, lon_deg=None, coastline=land_mask.DEFAULT_COASTLINE, notice=None):
        calls.append((west, south, east, north, cell_deg))
        geo = land_mask.georeference_for_box(west, south, east, north, cell_deg, lon_deg)
        grid = np.ones((geo.x_size, geo.y_size), dtype=np.int32)
        grid[0, 0] = 0
        return grid, geo

    monkeypatch.setattr(land_mask, "build_map", build)
    return calls


def failing_on(monkeypatch, module_attribute, call_number, error):
    """Makes the `call_number`-th call of `module_attribute` (e.g. pathlib.Path.write_text) raise."""
    owner, name = module_attribute
    original = getattr(owner, name)
    calls = []

    def wrapped(*args, **kwargs):
        calls.append(args)
        if len(calls) == call_number:
            raise error
        return original(*args, **kwargs)

    monkeypatch.setattr(owner, name, wrapped)


def contents(folder):
    return {p.name: p.read_text() for p in sorted(folder.iterdir())}


DISK_FULL = OSError(errno.ENOSPC, "No space left on device")


@pytest.mark.parametrize("failure", [
    ((pathlib.Path, "write_text"), 1),  # the first file's write
    ((pathlib.Path, "write_text"), 2),  # the second file's write
    ((atomic.os, "replace"), 2),        # the second rename, after the first file is in place
], ids=["first-write", "second-write", "second-rename"])
def test_a_failed_write_leaves_the_old_pair_whole(tmp_path, small_mask, monkeypatch, failure):
    for name, text in OLD_PAIR.items():
        (tmp_path / name).write_text(text)
    failing_on(monkeypatch, *failure, DISK_FULL)
    code, stdout, stderr = run_command("map", *BOX, "--out", tmp_path / "m.csv")
    assert code == 1 and stdout == ""
    assert stderr.startswith("marlinth-sim: error: No space left on device") and stderr.count("\n") == 1
    assert contents(tmp_path) == OLD_PAIR  # both old files, nothing beside them


@pytest.mark.parametrize("failure", [
    ((pathlib.Path, "write_text"), 2),
    ((atomic.os, "replace"), 2),
], ids=["second-write", "second-rename"])
def test_an_interrupted_write_leaves_the_old_pair_whole(tmp_path, small_mask, monkeypatch, failure):
    for name, text in OLD_PAIR.items():
        (tmp_path / name).write_text(text)
    failing_on(monkeypatch, *failure, KeyboardInterrupt())
    code, _, stderr = run_command("map", *BOX, "--out", tmp_path / "m.csv")
    assert (code, stderr) == (130, "marlinth-sim: interrupted\n")
    assert contents(tmp_path) == OLD_PAIR


@pytest.mark.parametrize("call_number", [1, 2])
def test_a_failed_write_in_a_fresh_folder_leaves_nothing(tmp_path, small_mask, monkeypatch, call_number):
    failing_on(monkeypatch, (pathlib.Path, "write_text"), call_number, DISK_FULL)
    code, _, stderr = run_command("map", *BOX, "--out", tmp_path / "new" / "deeper" / "m.csv")
    assert code == 1 and "No space left on device" in stderr
    assert list(tmp_path.iterdir()) == []  # the folders made for the map are gone too


def test_a_map_over_an_old_pair_replaces_both(tmp_path, small_mask):
    for name, text in OLD_PAIR.items():
        (tmp_path / name).write_text(text)
    code, stdout, stderr = run_command("map", *BOX, "--out", tmp_path / "m.csv")
    assert (code, stderr) == (0, "")
    written = contents(tmp_path)
    assert sorted(written) == ["m.csv", "m.geo.json"]
    assert written["m.csv"].startswith("0,1,1,1,1\n") and '"x_size": 3' in written["m.geo.json"]


def place(tmp_path, layout):
    """Files ("f") and folders ("d") to create under tmp_path."""
    for name, kind in layout.items():
        path = tmp_path / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.mkdir() if kind == "d" else path.write_text("x")


@pytest.mark.parametrize("layout, out, message", [
    ({"m.csv": "d"}, "m.csv", r"cannot write '.*m\.csv': a folder of that name is in the way"),
    ({"m.geo.json": "d"}, "m.csv", r"cannot write '.*m\.geo\.json': a folder of that name is in the way"),
    ({"f": "f"}, "f/m.csv", r"cannot write '.*f/m\.csv': '.*f' is a file, not a folder"),
    ({"f": "f"}, "f/deeper/m.csv", r"'.*f' is a file, not a folder"),
    ({}, "m.txt", r"the map file must end in \.csv, got '.*m\.txt'"),
], ids=["map-is-folder", "georeference-is-folder", "parent-is-file", "ancestor-is-file", "not-csv"])
def test_an_unusable_output_fails_before_the_mask_is_loaded(tmp_path, small_mask, layout, out, message):
    place(tmp_path, layout)
    before = sorted(p.relative_to(tmp_path) for p in tmp_path.rglob("*"))
    code, stdout, stderr = run_command("map", *BOX, "--out", tmp_path / out)
    assert code == 1 and stdout == "" and stderr.count("\n") == 1
    assert __import__("re").search(message, stderr), stderr
    assert small_mask == []  # refused before the mask
    assert sorted(p.relative_to(tmp_path) for p in tmp_path.rglob("*")) == before


@pytest.mark.skipif(os.geteuid() == 0, reason="root may write in any folder")
def test_a_folder_without_write_permission_fails_before_the_mask_is_loaded(tmp_path, small_mask):
    locked = tmp_path / "locked"
    locked.mkdir(mode=0o555)
    try:
        code, _, stderr = run_command("map", *BOX, "--out", locked / "m.csv")
    finally:
        locked.chmod(0o755)
    assert code == 1 and "no permission to write in" in stderr and small_mask == []


@pytest.mark.parametrize("cell", ["5e-324", "1e-300"])
def test_a_vanishing_cell_size_is_one_line(tmp_path, cell):
    code, _, stderr = run_command("map", "--bbox", 10, 40, 10.5, 40.3, "--cell-deg", cell, "--out", tmp_path / "m.csv")
    assert code == 1 and stderr.count("\n") == 1
    assert "a map may have" in stderr
    assert list(tmp_path.iterdir()) == []
