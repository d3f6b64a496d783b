"""The spill-response baselines example runs the evaluation protocol and prints one table row per
level and policy; the PPO example without its training libraries says which to install."""

import importlib.util
import re
import subprocess
import sys
from pathlib import Path

import pytest

pytest.importorskip("gymnasium")

EXAMPLE = Path(__file__).resolve().parents[1] / "examples" / "spill_response_baselines.py"
PPO_EXAMPLE = EXAMPLE.with_name("spill_response_ppo.py")
NUMBER = r"(-?\d+\.\d)"


def test_baselines_print_returns_with_their_intervals():
    command = [sys.executable, str(EXAMPLE), "--episodes", "4", "--levels", "Bay-Easy", "Bay-Hard-2Vessels"]
    done = subprocess.run(command, capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    rows = re.findall(rf"^\| (\S+) \| (random|greedy) \| {NUMBER} ± {NUMBER} \| \[{NUMBER}, {NUMBER}\] \|",
                      done.stdout, re.M)
    assert [(level, policy) for level, policy, *_ in rows] == [
        ("Bay-Easy", "random"), ("Bay-Easy", "greedy"), ("Bay-Hard-2Vessels", "random"), ("Bay-Hard-2Vessels", "greedy")]
    for _, _, mean, error, low, high in rows:
        assert float(low) <= float(mean) <= float(high) and float(error) >= 0
    # The heuristic has to beat random moves, or the task (or the heuristic) is broken.
    for random_row, greedy_row in (rows[0:2], rows[2:4]):
        assert float(greedy_row[2]) > float(random_row[2])


# Runs the example as a script with the named modules made unimportable, as where they are not installed.
WITHOUT = """
import runpy, sys
for name in sys.argv[1].split(","):
    sys.modules[name] = None
sys.argv = [sys.argv[2], *sys.argv[3:]]
runpy.run_path(sys.argv[0], run_name="__main__")
"""


@pytest.mark.parametrize("missing", ["torch", "stable_baselines3", "torch,stable_baselines3"])
def test_the_ppo_example_without_its_training_libraries_names_the_extra_in_one_line(missing):
    command = [sys.executable, "-c", WITHOUT, missing, str(PPO_EXAMPLE), "--steps", "64", "--episodes", "1"]
    done = subprocess.run(command, capture_output=True, text=True, timeout=300)
    assert done.returncode == 1 and done.stdout == "" and done.stderr.count("\n") == 1, done.stderr
    assert "Traceback" not in done.stderr
    named = re.search(r"and (\S+) is not installed", done.stderr)
    assert named and (named.group(1) in missing.split(",") or importlib.util.find_spec(named.group(1)) is None)
    assert "stable-baselines3 and PyTorch" in done.stderr and "pip install '.[rl-train]'" in done.stderr
