"""Ctrl-C at any moment of `marlinth-sim` as a process: while it starts (importing), while it runs,
while it writes its files. Every time it ends with exit code 130 and the one line "marlinth-sim:
interrupted" on stderr, no traceback, no abort, and the output folder as it was.

What happens before the command's own package is loaded (the interpreter's start-up, its site
packages) is the interpreter's; the delays start once that is over, measured on this machine."""

import signal
import subprocess
import sys
import time
from pathlib import Path

import pytest
from command_env import command_environment

INTERRUPTED = "marlinth-sim: interrupted\n"
OLD_FILES = {"final_state.npz": b"earlier run", ".hidden": b"kept", "notes.txt": b"mine"}
TIMEOUT = 90  # seconds for one interrupted command, far above what it needs

ENV = command_environment()
SCRIPT = Path(sys.executable).with_name("marlinth-sim")


def entry_point(module: bool) -> list[str]:
    if module or not SCRIPT.exists():
        return [sys.executable, "-m", "marlinth_tools"]
    return [str(SCRIPT)]


@pytest.fixture(scope="module")
def started():
    """Seconds the interpreter takes to start here (site packages included), best of two, doubled:
    past that the command's own code runs."""
    times = []
    for _ in range(2):
        begin = time.monotonic()
        subprocess.run([sys.executable, "-c", "import re"], env=ENV, check=True, timeout=TIMEOUT)
        times.append(time.monotonic() - begin)
    return 2 * min(times)


@pytest.fixture
def old_folder(tmp_path):
    folder = tmp_path / "out"
    folder.mkdir()
    for name, data in OLD_FILES.items():
        (folder / name).write_bytes(data)
    return folder


def snapshot(folder: Path) -> dict:
    return {str(p.relative_to(folder)): (p.read_bytes() if p.is_file() else None)
            for p in sorted(folder.rglob("*"))} if folder.exists() else None


def interrupt(args, when, module=False, env=None):
    """Starts the command, sends SIGINT when `when(process)` returns True (polled), and returns
    (exit code, stdout, stderr)."""
    process = subprocess.Popen([*entry_point(module), *map(str, args)], env=env or ENV, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE)
    try:
        deadline = time.monotonic() + TIMEOUT
        while not when(process):
            assert process.poll() is None, "the command ended before the interrupt: make it longer"
            assert time.monotonic() < deadline, "the moment to interrupt never came"
            time.sleep(0.002)
        assert process.poll() is None, "the command ended before the interrupt: make it longer"
        process.send_signal(signal.SIGINT)
        stdout, stderr = process.communicate(timeout=TIMEOUT)
    finally:
        if process.poll() is None:
            process.kill()
            process.communicate()
    return process.returncode, stdout.decode(errors="replace"), stderr.decode(errors="replace")


def after(seconds):
    begin = time.monotonic()
    return lambda process: time.monotonic() - begin >= seconds


LONG_RUN = ["run", "synthetic_bay", "--steps", 10**6, "--frames", 2, "--seed", 1, "--no-progress"]


# Delays past the interpreter's start-up: importing the tools, numpy, matplotlib and the module
# (about 2 s here), then the run.
@pytest.mark.parametrize("delay", [0.0, 0.15, 0.5, 1.0, 2.0, 3.5])
def test_ctrl_c_while_the_run_starts_or_steps(started, old_folder, delay):
    before = snapshot(old_folder)
    code, stdout, stderr = interrupt([*LONG_RUN, "--out", old_folder], after(started + delay))
    assert (code, stderr) == (130, INTERRUPTED), stderr
    assert snapshot(old_folder) == before


def staging_holds(folder: Path, names: set[str]):
    """True once the hidden folder the files are written to exists and holds `names`."""
    def moment(process):
        try:
            return any(p.name.startswith(".partial-") and names <= {f.name for f in p.iterdir()}
                       for p in folder.iterdir() if p.is_dir())
        except FileNotFoundError:  # moved into place meanwhile: the command is past writing
            return False
    return moment


@pytest.mark.parametrize("written", [set(), {"final_density.png"}], ids=["picture", "animation"])
def test_ctrl_c_while_the_files_are_written(old_folder, written):
    """SIGINT once the files are being written: as the picture is drawn, and once it is written, as
    the animation is."""
    before = snapshot(old_folder)
    code, _, stderr = interrupt(["run", "synthetic_bay", "--steps", 60, "--frames", 61, "--seed", 1,
                                 "--no-progress", "--out", old_folder], staging_holds(old_folder, written))
    assert (code, stderr) == (130, INTERRUPTED), stderr
    assert snapshot(old_folder) == before


def test_ctrl_c_in_a_fresh_folder_leaves_no_folder(started, tmp_path):
    out = tmp_path / "new" / "out"
    code, _, stderr = interrupt([*LONG_RUN, "--out", out], after(started + 2.5))
    assert (code, stderr) == (130, INTERRUPTED), stderr
    assert list(tmp_path.iterdir()) == []


def test_ctrl_c_as_python_dash_m(started, old_folder):
    before = snapshot(old_folder)
    code, _, stderr = interrupt([*LONG_RUN, "--out", old_folder], after(started + 0.3), module=True)
    assert (code, stderr) == (130, INTERRUPTED), stderr
    assert snapshot(old_folder) == before


def test_ctrl_c_while_an_ensemble_runs_on_threads(started, old_folder):
    before = snapshot(old_folder)
    code, _, stderr = interrupt(["ensemble", "synthetic_bay", "--members", 10**6, "--steps", 30, "--workers", 2,
                                 "--no-progress", "--out", old_folder], after(started + 3.0))
    assert (code, stderr) == (130, INTERRUPTED), stderr
    assert snapshot(old_folder) == before


def test_ctrl_c_while_map_unpacks_the_mask_into_its_cache(tmp_path):
    """The one slow moment of `map`: unpacking the mask into its tile cache the first time. The
    interrupt leaves neither a map nor a cache file (whole or in part); the next map builds it."""
    pytest.importorskip("global_land_mask")
    cache = tmp_path / "cache"
    (tmp_path / "m.csv").write_text("1\n")
    args = ["map", "--bbox", -9.6, 38.4, -8.9, 38.9, "--cell-deg", 0.005, "--out", tmp_path / "m.csv"]
    building = cache / "globe-30s-tiles.bin.lock"
    seen = []

    def moment(process):
        if not seen and building.exists():
            seen.append(time.monotonic())
        return bool(seen) and time.monotonic() - seen[0] > 0.3

    env = dict(ENV, MARLINTH_CACHE_DIR=str(cache))
    code, _, stderr = interrupt(args, moment, env=env)
    assert (code, stderr.splitlines()[-1:]) == (130, [INTERRUPTED.strip()]), stderr
    assert snapshot(tmp_path) == {"m.csv": b"1\n", "cache": None, "cache/globe-30s-tiles.bin.lock": b""}
    finished = subprocess.run([*entry_point(False), *map(str, args)], env=env, capture_output=True, timeout=TIMEOUT)
    assert finished.returncode == 0, finished.stderr
    assert (cache / "globe-30s-tiles.bin").is_file()


def new_files_in_place(folder: Path):
    """True once the run's own final_state.npz has replaced the old one (an .npz is a zip file)."""
    def moment(process):
        try:
            return (folder / "final_state.npz").read_bytes()[:2] == b"PK"
        except OSError:
            return False
    return moment


@pytest.mark.parametrize("delay", [0.0, 0.01, 0.03, 0.06, 0.1])
def test_ctrl_c_once_the_files_are_in_place_changes_nothing(old_folder, delay):
    """SIGINT in the last moments, from the files' move into place to the end of the process (the
    summary, the interpreter's finalisation): the run is done, its files stay, and it ends with exit
    code 0, never dying by the signal without a word."""
    args = [*entry_point(False), "run", "synthetic_bay", "--steps", "5", "--frames", "2", "--seed", "1",
            "--no-progress", "--out", str(old_folder)]
    process = subprocess.Popen(args, env=ENV, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        deadline = time.monotonic() + TIMEOUT
        while not new_files_in_place(old_folder)(process):
            assert process.poll() is None and time.monotonic() < deadline, "the files never came"
            time.sleep(0.001)
        time.sleep(delay)
        if process.poll() is None:
            process.send_signal(signal.SIGINT)
        stdout, stderr = process.communicate(timeout=TIMEOUT)
    finally:
        if process.poll() is None:
            process.kill()
            process.communicate()
    assert (process.returncode, stderr) == (0, b""), stderr
    assert b"wrote" in stdout
    assert {"final_density.png", "spill.gif", "notes.txt"} <= set(snapshot(old_folder))
