"""The spill-response baselines example runs and prints one row per map and policy."""

import re
import subprocess
import sys
from pathlib import Path

import pytest

pytest.importorskip("gymnasium")

EXAMPLE = Path(__file__).resolve().parents[1] / "examples" / "spill_response_baselines.py"


def test_baselines_print_returns_and_recovered_shares():
    command = [sys.executable, str(EXAMPLE), "--episodes", "2", "--maps", "synthetic_bay", "--max-steps", "25"]
    done = subprocess.run(command, capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    rows = re.findall(r"^synthetic_bay\s+(random|greedy)\s+(-?\d+\.\d) ± +\d+\.\d\s+(\d+\.\d)%", done.stdout, re.M)
    assert [policy for policy, *_ in rows] == ["random", "greedy"]
    assert all(0 <= float(share) <= 100 for *_, share in rows)
    # The heuristic has to beat random moves, or the task (or the heuristic) is broken.
    assert float(rows[1][2]) > float(rows[0][2])
