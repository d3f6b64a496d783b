"""The spill-response baselines example runs the evaluation protocol and prints one table row per
level and policy."""

import re
import subprocess
import sys
from pathlib import Path

import pytest

pytest.importorskip("gymnasium")

EXAMPLE = Path(__file__).resolve().parents[1] / "examples" / "spill_response_baselines.py"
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
