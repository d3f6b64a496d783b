"""The development set-up without a usable `cmake` or `ninja` on PATH (none at all, or a pyenv shim
that fails): the extension is built with the CMake and Ninja installed into .venv from PyPI, and an
import never runs a build tool. The shims here fail loudly and leave a mark, so a call to them is
seen even when its failure would be swallowed.

The tests on scripts/rebuild.sh run against the development environment itself (.venv of this
clone); elsewhere (the sanitizer build, an installed wheel) they are skipped."""

import os
import pathlib
import signal
import subprocess
import sys
import time

import pytest

ROOT = pathlib.Path(__file__).resolve().parent.parent
REBUILD = ROOT / "scripts" / "rebuild.sh"
SOURCE = ROOT / "simulator" / "step.cpp"
TIMEOUT = 600  # seconds; a rebuild of one source file takes a few

FAILING_TOOL = """#!/bin/sh
echo "$(basename "$0") $*" >> "{marks}"
echo "pyenv: $(basename "$0"): command not found" >&2
exit 127
"""


@pytest.fixture
def failing_tools(tmp_path):
    """An environment whose PATH finds failing `cmake`, `cmake3` and `ninja` first; and the marks
    they leave when called."""
    shims, marks = tmp_path / "shims", tmp_path / "called"
    shims.mkdir()
    for name in ("cmake", "cmake3", "ninja"):
        tool = shims / name
        tool.write_text(FAILING_TOOL.format(marks=marks))
        tool.chmod(0o755)
    env = dict(os.environ)
    env["PATH"] = f"{shims}{os.pathsep}{env.get('PATH', '')}"
    return env, marks


def in_a_current_development_environment() -> bool:
    """Whether this is .venv, set up from the scripts as they are (else the scripts would set it up
    again under the running tests)."""
    if pathlib.Path(sys.prefix).resolve() != (ROOT / ".venv").resolve():
        return False
    environment = ROOT / "scripts" / "environment.sh"
    stamp = subprocess.run(["bash", "-c", 'source "$1"; environment_stamp', "_", str(environment)],
                           capture_output=True, text=True, timeout=60).stdout.strip()
    recorded = ROOT / ".venv" / ".marlinth-stamp"
    return recorded.exists() and recorded.read_text().strip() == stamp


development_only = pytest.mark.skipif(not in_a_current_development_environment(),
                                      reason="runs the scripts on .venv, set up from the scripts as they are")


def test_imports_and_the_command_line_run_no_build_tool(failing_tools):
    env, marks = failing_tools
    code = "import marlinth, marlinth_tools.envs._batch_kernels, marlinth_tools.cli; print(marlinth.__version__)"
    imported = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True,
                              timeout=120)
    assert (imported.returncode, imported.stderr) == (0, ""), imported.stderr
    helped = subprocess.run([sys.executable, "-m", "marlinth_tools", "--help"], env=env, capture_output=True,
                            text=True, timeout=120)
    assert helped.returncode == 0, helped.stderr
    assert not marks.exists(), marks.read_text()


@development_only
def test_a_changed_source_is_rebuilt_with_the_environments_cmake(failing_tools):
    env, marks = failing_tools
    for _ in range(2):  # up to date (sources edited since the last build are built first), then nothing to do
        unchanged = subprocess.run(["bash", str(REBUILD)], env=env, capture_output=True, text=True,
                                   timeout=TIMEOUT)
        assert unchanged.returncode == 0, unchanged.stderr
    assert "building" not in unchanged.stderr  # nothing to do, and nothing said about it
    SOURCE.touch()
    rebuilt = subprocess.run(["bash", str(REBUILD)], env=env, capture_output=True, text=True, timeout=TIMEOUT)
    assert rebuilt.returncode == 0, rebuilt.stderr
    assert "building the extension again" in rebuilt.stderr and "done" in rebuilt.stderr
    assert not marks.exists(), marks.read_text()
    check = subprocess.run([sys.executable, "-c", "import marlinth"], env=env, capture_output=True, timeout=120)
    assert check.returncode == 0


@development_only
def test_ctrl_c_during_a_rebuild_prints_one_line_and_no_build_tool_output(failing_tools):
    env, _ = failing_tools
    SOURCE.touch()
    process = subprocess.Popen(["bash", str(REBUILD)], env=env, stderr=subprocess.PIPE, text=True,
                               start_new_session=True,
                               preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
    try:
        said = ""
        while "building the extension again" not in said:
            said += process.stderr.read(1)
            assert said or process.poll() is None, "the rebuild never started"
        time.sleep(0.3)  # inside the build: CMake and Ninja are running
        os.killpg(process.pid, signal.SIGINT)
        said += process.stderr.read()
        process.wait(timeout=TIMEOUT)
    finally:
        if process.poll() is None:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()
    # The build may have finished just before the signal; either way no tool's output is shown.
    if process.returncode == 130:
        assert said.endswith(" ... \ninterrupted; the set-up is taken up again at the next run\n"), said
    else:
        assert process.returncode == 0, said
    assert "ninja" not in said.lower() and "cmake" not in said.lower() and "Traceback" not in said
    finished = subprocess.run(["bash", str(REBUILD)], env=env, capture_output=True, text=True, timeout=TIMEOUT)
    assert finished.returncode == 0, finished.stderr
