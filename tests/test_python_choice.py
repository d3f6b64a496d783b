"""How the scripts choose the interpreter for their environments (scripts/environment.sh).

The interpreters here are stand-ins: small programs that run the code they are given with this
interpreter, but report the version they stand for. They sit on PATH and in a pyenv root of their
own, which come before the machine's own places, so the outcome does not depend on the machine.
"""

import os
import pathlib
import subprocess
import sys

import pytest

ENVIRONMENT = pathlib.Path(__file__).resolve().parent.parent / "scripts" / "environment.sh"

STAND_IN = """#!{python}
import sys
if sys.argv[1:2] != ["-c"]:
    sys.exit("this stand-in only runs -c CODE")
code = sys.argv[2]
sys.argv = ["-c", *sys.argv[3:]]
sys.version_info = ({major}, {minor}, 0, "final", 0)
exec(compile(code, "<string>", "exec"), {{"__name__": "__main__"}})
"""

# What pyenv's shim does when no selected version provides the command.
BROKEN_SHIM = """#!/bin/sh
echo "pyenv: $(basename "$0"): command not found" >&2
exit 127
"""


def install(path, text):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text)
    path.chmod(0o755)
    return path


def stand_in(path, version):
    major, minor = version.split(".")
    return install(path, STAND_IN.format(python=sys.executable, major=major, minor=minor))


@pytest.fixture
def machine(tmp_path):
    """A PATH directory and a pyenv root to put interpreters in, and a way to ask the scripts."""
    bin_dir, pyenv_root = tmp_path / "bin", tmp_path / "pyenv"
    bin_dir.mkdir()
    pyenv_root.mkdir()

    def choose(python=None):
        env = {"PATH": f"{bin_dir}:/usr/bin:/bin", "HOME": str(tmp_path), "PYENV_ROOT": str(pyenv_root)}
        if python is not None:
            env["PYTHON"] = python
        return subprocess.run(["bash", "-c", 'source "$1"; find_python', "_", str(ENVIRONMENT)],
                              env=env, capture_output=True, text=True, timeout=60)

    return bin_dir, pyenv_root, choose


def test_the_default_is_313_before_the_others(machine):
    bin_dir, _, choose = machine
    for version in ("3.11", "3.12", "3.13"):
        stand_in(bin_dir / f"python{version}", version)
    result = choose()
    assert result.returncode == 0, result.stderr
    assert result.stdout == f"{bin_dir}/python3.13\n"
    assert result.stderr == ""


@pytest.mark.skipif(any(os.path.exists(f"{place}/python3.13") for place in ("/usr/bin", "/usr/local/bin")),
                    reason="this machine has a Python 3.13 in /usr/bin or /usr/local/bin, which the search finds")
def test_without_313_the_newest_other_is_taken_and_said(machine):
    bin_dir, pyenv_root, choose = machine
    install(bin_dir / "python3.13", BROKEN_SHIM)
    stand_in(bin_dir / "python3.11", "3.11")
    chosen = stand_in(pyenv_root / "versions" / "3.12.1" / "bin" / "python3.12", "3.12")
    result = choose()
    assert result.returncode == 0, result.stderr
    assert result.stdout == f"{chosen}\n"
    assert result.stderr == f"note: no Python 3.13 found; using Python 3.12 ({chosen})\n"


@pytest.mark.parametrize("given", ["python3.11", "{bin}/python3.11"])
def test_python_names_a_supported_interpreter(machine, given):
    bin_dir, _, choose = machine
    stand_in(bin_dir / "python3.13", "3.13")
    stand_in(bin_dir / "python3.11", "3.11")
    given = given.format(bin=bin_dir)
    result = choose(given)
    assert result.returncode == 0, result.stderr
    assert result.stdout == f"{given}\n"


def test_a_version_named_but_not_selected_in_pyenv_is_found_there(machine):
    # python3.12 on PATH is a shim that fails: the name still means pyenv's 3.12.
    bin_dir, pyenv_root, choose = machine
    install(bin_dir / "python3.12", BROKEN_SHIM)
    stand_in(bin_dir / "python3.13", "3.13")
    chosen = stand_in(pyenv_root / "versions" / "3.12.1" / "bin" / "python3.12", "3.12")
    result = choose("python3.12")
    assert result.returncode == 0, result.stderr
    assert result.stdout == f"{chosen}\n"


@pytest.mark.parametrize("where", ["path", "pyenv"])
def test_an_older_python_is_refused_precisely(machine, where):
    bin_dir, pyenv_root, choose = machine
    if where == "path":
        stand_in(bin_dir / "python3.10", "3.10")
        found = ""
    else:
        install(bin_dir / "python3.10", BROKEN_SHIM)
        found = f" ({stand_in(pyenv_root / 'versions' / '3.10.13' / 'bin' / 'python3.10', '3.10')})"
    result = choose("python3.10")
    assert result.returncode == 1
    assert result.stdout == ""
    assert result.stderr == f"error: PYTHON=python3.10 is Python 3.10{found}; marlinth needs CPython 3.11 or later\n"


@pytest.mark.parametrize("given", ["python3.99", "{tmp}/no-such-python", "{shim}"])
def test_a_python_that_does_not_run_is_refused(machine, given):
    bin_dir, _, choose = machine
    stand_in(bin_dir / "python3.13", "3.13")
    shim = install(bin_dir / "shim" / "python3.12", BROKEN_SHIM)
    given = given.format(tmp=bin_dir.parent, shim=shim)
    result = choose(given)
    assert result.returncode == 1
    assert result.stdout == ""
    assert result.stderr.startswith(f"error: PYTHON={given} is not a working Python interpreter")
