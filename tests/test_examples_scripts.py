"""The examples in examples/ run to the end and print what they promise."""

import re
import subprocess
import sys
from pathlib import Path

EXAMPLES = Path(__file__).resolve().parents[1] / "examples"


def run_example(name):
    done = subprocess.run([sys.executable, str(EXAMPLES / name)], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    return done.stdout


def test_minimal_run_releases_ten_particles_a_step_until_the_fuel_is_spent():
    out = run_example("minimal_run.py")
    # Two sources, flow 5 and dt 2: each releases 5 a step, on top of the 2 particles placed by reset.
    assert re.findall(r"^step\s+(\d+):\s+(\d+) particles afloat$", out, re.M) == [
        ("10", "102"), ("20", "202"), ("30", "302"), ("40", "402"), ("50", "502")]
    assert re.search(r"^thickest oil at cell x=\d+, y=\d+: [1-9]\d* particles", out, re.M)


def test_rl_style_loop_plays_three_seeded_episodes():
    out = run_example("rl_style_loop.py")
    episodes = re.findall(r"^episode (\d): .* (\d+) particles afloat, return (-?\d+)$", out, re.M)
    assert [e[0] for e in episodes] == ["0", "1", "2"]
    assert all(float(reward) <= 0 for *_, reward in episodes)
    assert run_example("rl_style_loop.py") == out


def test_threaded_simulators_match_their_sequential_runs():
    out = run_example("threaded_simulators.py")
    assert len(re.findall(r"^seed \d: +\d+ particles afloat", out, re.M)) == 8
    assert "same results one by one: True" in out
