"""The example examples/run_spill.py runs a spill end to end and prints its summary."""

import re
import subprocess
import sys
from pathlib import Path

EXAMPLE = Path(__file__).resolve().parents[1] / "examples" / "run_spill.py"


def run(*arguments):
    done = subprocess.run([sys.executable, str(EXAMPLE), *arguments], capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    return done.stdout


def test_example_prints_a_summary_of_the_spill():
    out = run("--steps", "12", "--seed", "3")
    assert "map: 40 x 60 cells" in out
    assert re.search(r"^sources: \(\d+, \d+\), \(\d+, \d+\)$", out, re.M)
    assert "steps: 12" in out
    afloat = re.search(r"^particles on the map: (\d+) \(most at once: (\d+)\)$", out, re.M)
    assert afloat and 0 < int(afloat.group(1)) <= int(afloat.group(2))
    fullest = re.search(r"^contaminated cells: (\d+), fullest cell holds (\d+)$", out, re.M)
    assert fullest and int(fullest.group(1)) > 0
    assert re.search(r"^peak smoothed density: \d+\.\d{3} at cell \(\d+, \d+\)$", out, re.M)
    assert run("--steps", "12", "--seed", "3") == out  # the seed fixes the whole run


def test_example_runs_on_a_map_file(tmp_path):
    path = tmp_path / "lagoon.csv"
    rows = ["0,0,0,0,0,0,0,0"] + ["0,1,1,1,1,1,1,0"] * 6 + ["0,0,0,0,0,0,0,0"]
    path.write_text("\n".join(rows) + "\n")
    out = run("--steps", "5", "--map", str(path))
    assert "map: 8 x 8 cells" in out and "steps: 5" in out


def test_example_runs_on_a_bundled_map_by_name():
    out = run("--steps", "3", "--map", "gulf_of_mexico")
    assert "map: 150 x 210 cells" in out


def test_example_refuses_bad_input_in_one_line(tmp_path):
    for arguments, code, message in [(["--steps", "-3"], 2, "argument --steps"),
                                     (["--map", str(tmp_path / "missing.csv")], 1, "Could not open file")]:
        done = subprocess.run([sys.executable, str(EXAMPLE), *arguments], capture_output=True, text=True,
                              timeout=60)
        assert done.returncode == code and message in done.stderr, done.stderr
        assert "Traceback" not in done.stderr and message in done.stderr.splitlines()[-1]
