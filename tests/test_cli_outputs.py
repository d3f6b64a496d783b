"""What the command line leaves in its output folder: every file or none. An interrupt (SIGINT) or
an error at any moment leaves the folder exactly as it was; the .npz records how to repeat the run."""

import os
import signal
import subprocess
import sys
import threading
import time

import numpy as np
import pytest

from cli_runner import run_command
import marlinth_tools.drawing.spill as spill_drawing
import marlinth_tools.scenario.outputs as run_outputs

BAY = "synthetic_bay"
# Runs whose phase to interrupt lasts long on any machine: many steps (the progress bar shows after a
# second), or many frames to draw after the PNG.
LONG_RUNS = {"while stepping": ["run", "gulf_of_mexico", "--steps", "1000000", "--frames", "2", "--seed", "1"],
             "while drawing the GIF": ["run", "gulf_of_mexico", "--steps", "200", "--frames", "200", "--seed", "1"]}


def folder_state(folder):
    """Every file under the folder with its bytes; hidden staging folders included."""
    state = {}
    for root, _, files in os.walk(folder):
        for name in files:
            path = os.path.join(root, name)
            with open(path, "rb") as file:
                state[os.path.relpath(path, folder)] = file.read()
    return state


@pytest.fixture
def used_folder(tmp_path):
    """An output folder holding an earlier run's files and a file of the user's."""
    folder = tmp_path / "out"
    folder.mkdir()
    for name, content in (("final_density.png", b"old png"), ("spill.gif", b"old gif"),
                          ("final_state.npz", b"old npz"), ("notes.txt", b"mine")):
        (folder / name).write_bytes(content)
    return folder


class Interrupted:
    """Runs the command line in a subprocess and sends SIGINT once `ready(stderr so far)` holds."""

    def __init__(self, args, ready, timeout=180):
        self.process = subprocess.Popen([sys.executable, "-m", "marlinth_tools", *args], stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE)
        self.stderr = b""
        reader = threading.Thread(target=self._read_stderr, daemon=True)
        reader.start()
        try:
            deadline = time.monotonic() + timeout
            while not ready(self.stderr) and self.process.poll() is None and time.monotonic() < deadline:
                time.sleep(0.01)
            assert self.process.poll() is None, "the run ended before the moment to interrupt it"
            self.process.send_signal(signal.SIGINT)
            self.process.wait(timeout=timeout)
        finally:
            if self.process.poll() is None:
                self.process.kill()
                self.process.wait()
        reader.join(timeout=10)
        self.stdout = self.process.stdout.read()

    def _read_stderr(self):
        while chunk := os.read(self.process.stderr.fileno(), 4096):
            self.stderr += chunk


def staged(folder, name):
    return lambda _: any((folder / entry / name).exists() for entry in os.listdir(folder)
                         if entry.startswith(".partial-"))


@pytest.mark.parametrize("moment", ["while stepping", "while drawing the GIF"])
def test_an_interrupt_leaves_the_folder_as_it_was(used_folder, moment):
    before = folder_state(used_folder)
    ready = ((lambda stderr: b"simulating" in stderr) if moment == "while stepping"
             else staged(used_folder, "final_density.png"))
    run = Interrupted([*LONG_RUNS[moment], "--out", str(used_folder)], ready)
    assert run.process.returncode == 130
    assert run.stderr.decode().strip().splitlines()[-1].endswith("marlinth-sim: interrupted")
    assert b"Traceback" not in run.stderr and b"Exception ignored" not in run.stderr
    assert folder_state(used_folder) == before


def test_an_interrupt_leaves_no_new_folder(tmp_path):
    folder = tmp_path / "new" / "out"
    run = Interrupted([*LONG_RUNS["while drawing the GIF"], "--out", str(folder)], lambda stderr: (tmp_path / "new").exists()
                      and any(name.startswith(".partial-") for name in os.listdir(folder)))
    assert run.process.returncode == 130
    assert not (tmp_path / "new").exists()


@pytest.mark.parametrize("module, writer, failure, code, message", [
    # the interrupt comes while the .npz is half written
    (run_outputs, "save_arrays", KeyboardInterrupt(), 130, "marlinth-sim: interrupted\n"),
    # the disk fills up while the pictures are written
    (spill_drawing, "save_run_pictures", OSError(28, "No space left on device"), 1,
     "marlinth-sim: error: No space left on device\n"),
])
def test_a_failure_while_writing_leaves_the_folder_as_it_was(used_folder, monkeypatch, module, writer, failure,
                                                            code, message):
    before = folder_state(used_folder)

    def failing(result, path, *args, **kwargs):
        path.write_bytes(b"half a file")
        raise failure

    monkeypatch.setattr(module, writer, failing)
    got, stdout, stderr = run_command("run", BAY, "--steps", 3, "--frames", 2, "--seed", 1, "--no-progress",
                                      "--out", used_folder)
    assert (got, stderr, stdout) == (code, message, "")
    assert folder_state(used_folder) == before


def test_a_folder_in_the_way_of_a_file_fails_before_the_run(used_folder):
    (used_folder / "spill.gif").unlink()
    (used_folder / "spill.gif").mkdir()
    before = folder_state(used_folder)
    code, stdout, stderr = run_command("run", BAY, "--steps", 3, "--no-progress", "--out", used_folder)
    assert code == 1 and "spill.gif" in stderr and "in the way" in stderr and stderr.count("\n") == 1
    assert stdout == "" and folder_state(used_folder) == before


def test_a_complete_run_replaces_its_files_and_keeps_the_others(used_folder):
    code, _, stderr = run_command("run", BAY, "--steps", 3, "--frames", 2, "--seed", 1, "--no-progress",
                                  "--out", used_folder)
    assert code == 0, stderr
    assert sorted(os.listdir(used_folder)) == ["final_density.png", "final_state.npz", "notes.txt", "spill.gif"]
    assert (used_folder / "notes.txt").read_bytes() == b"mine"
    assert (used_folder / "final_density.png").read_bytes().startswith(b"\x89PNG")


def test_the_npz_records_what_repeats_the_run(tmp_path):
    code, _, stderr = run_command("run", BAY, "--steps", 4, "--frames", 2, "--seed", 12, "--dt", 3, "--fuel", 77,
                                  "--source", "10,12", "--wind", "0.25", "-0.5", "--no-progress",
                                  "--out", tmp_path)
    assert code == 0, stderr
    with np.load(tmp_path / "final_state.npz") as saved:
        assert saved["map_name"] == BAY and saved["steps"] == 4 and not saved["plain"]
        assert (saved["param_random_seed"], saved["param_dt"], saved["param_source_fuel"]) == (12, 3.0, 77)
        assert saved["param_number_of_sources"] == 1 and saved["param_gamma"] == 1.0
        np.testing.assert_array_equal(saved["given_sources"], [[10], [12]])
        np.testing.assert_array_equal(saved["given_wind"], [0.25, -0.5])
        assert "given_particles" not in saved.files and "given_u" not in saved.files
