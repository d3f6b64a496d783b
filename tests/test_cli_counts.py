"""`marlinth-sim run` counts exactly: released, left the map, fuel left and the simulator's notices,
checked step by step against the reference model, sources at the map's edge included."""

import re
from dataclasses import replace

import numpy as np
import pytest

from cli_runner import run_command
from reference_model import LOOKED_TOO_LONG, SPAWNED_OUTSIDE, Model
from marlinth_tools.maps import read_map_grid, resolve_map

BAY = "synthetic_bay"


def summary_number(stdout, label):
    match = re.search(rf"^{label}\s+(\d+)", stdout, re.MULTILINE)
    assert match, f"no {label!r} line in:\n{stdout}"
    return int(match.group(1))


def notice_count(stdout, text):
    match = re.search(rf"(\d+) {text}", stdout)
    return int(match.group(1)) if match else 0


def currents_file(tmp_path, x_size, y_size, seed):
    rng = np.random.default_rng(seed)
    path = tmp_path / "currents.npz"
    np.savez(path, u=rng.uniform(-0.4, 0.4, (y_size, x_size)), v=rng.uniform(-0.4, 0.4, (y_size, x_size)))
    return path


# Every input is given, so the reset draws nothing and the model starts from the seed itself.
SCENARIOS = {
    # Row 23 is the bay's southern edge: about half the attempts fall off it, and the fuel runs out
    # in the middle of a step.
    "south edge": dict(map=BAY, sources=["23,20"], wind=["0", "0.1"], steps=26, seed=1, options=[]),
    # A corner source beside an inner one, with a budget that never holds whole numbers.
    "corner": dict(map=BAY, sources=["23,31", "12,12"], wind=["-0.2", "0.05"], steps=30, seed=5,
                   options=["--gamma", "1.5", "--flow", "7.3", "--dt", "0.7", "--fuel", "300"]),
    # A 2 x 2 sea: most attempts fall off, and a full cell has no ring to search (the search gives up).
    "tiny sea": dict(map="{tmp}/tiny.csv", sources=["0,0"], wind=["0", "0"], steps=12, seed=9,
                     options=["--capacity", "1", "--fuel", "40", "--flow", "3", "--dt", "1"]),
}


@pytest.mark.parametrize("name", SCENARIOS)
def test_counts_match_the_reference_model_step_by_step(tmp_path, name):
    scenario = SCENARIOS[name]
    (tmp_path / "tiny.csv").write_text("1,1\n1,1\n")
    map_path = scenario["map"].format(tmp=tmp_path)
    grid = read_map_grid(resolve_map(map_path).path)
    currents = currents_file(tmp_path, grid.shape[0], grid.shape[1], seed=scenario["seed"])
    source_options = [arg for source in scenario["sources"] for arg in ("--source", source)]
    code, stdout, stderr = run_command(
        "run", map_path, *source_options, "--wind", *scenario["wind"], "--currents", currents,
        "--steps", scenario["steps"], "--frames", 2, "--seed", scenario["seed"], "--no-progress",
        "--out", tmp_path / "out", *scenario["options"])
    assert code == 0, stderr

    with np.load(tmp_path / "out" / "final_state.npz") as saved:
        arrays = {key: saved[key] for key in saved.files}
    params = {key[len("param_"):]: arrays[key].item() for key in arrays if key.startswith("param_")}
    with np.load(currents) as fields:
        model = Model(grid, dt=params["dt"], kw=params["kw"], kc=params["kc"], gamma=params["gamma"],
                      flow=params["flow"], max_contamination_value=params["max_contamination_value"],
                      source_fuel=params["source_fuel"], seed=scenario["seed"], sources=arrays["source_points"],
                      u=fields["u"], v=fields["v"], wind=arrays["wind_speed"],
                      positions=arrays["source_points"].astype(np.float64))
    released, left, off_map = [], [], []
    for _ in range(scenario["steps"]):
        before = dict(model.events)
        spawned_before = model.notices.count(SPAWNED_OUTSIDE)
        model.step()
        released.append(model.events["released"] - before["released"])
        left.append(model.events["removed"] - before["removed"])
        off_map.append(model.notices.count(SPAWNED_OUTSIDE) - spawned_before)

    assert sum(off_map) > 0, "the scenario must have attempts off the map"
    np.testing.assert_array_equal(arrays["released_per_step"], released)
    np.testing.assert_array_equal(arrays["left_per_step"], left)
    np.testing.assert_array_equal(arrays["off_map_attempts_per_step"], off_map)
    np.testing.assert_array_equal(arrays["contamination_position"], model.position_matrix())
    assert summary_number(stdout, "released") == sum(released)
    assert summary_number(stdout, "left the map") == sum(left)
    assert summary_number(stdout, "fuel left") == model.source_fuel
    assert notice_count(stdout, "release attempts fell off the map") == model.notices.count(SPAWNED_OUTSIDE)
    assert notice_count(stdout, "particles found no free cell") == model.notices.count(LOOKED_TOO_LONG)
    assert "at most" not in stdout and "at least" not in stdout and "unknown" not in stdout


def test_notices_are_counted_not_printed_and_verbose_shows_them(tmp_path, capfd):
    # An in-process run: the notices would reach descriptor 1, which capfd watches.
    options = [BAY, "--source", "23,20", "--steps", 5, "--frames", 2, "--seed", 2, "--no-progress"]
    code, stdout, _ = run_command("run", *options, "--out", tmp_path / "quiet")
    assert code == 0
    counted = notice_count(stdout, "release attempts fell off the map")
    assert counted > 0
    assert SPAWNED_OUTSIDE not in capfd.readouterr().out

    code, _, _ = run_command("run", *options, "--verbose", "--out", tmp_path / "verbose")
    assert code == 0
    assert capfd.readouterr().out.count(SPAWNED_OUTSIDE) == counted


def test_a_rejected_scenario_prints_its_error_once(tmp_path, capfd):
    code, stdout, stderr = run_command("run", BAY, "--source", "0,0", "--sources", "1", "--steps", 1,
                                       "--no-progress", "--out", tmp_path / "out")
    assert code == 1
    assert "bad source point position 0,0 is not visitable" in stderr
    assert "not visitable" not in capfd.readouterr().out + stdout


def test_a_drawn_seed_is_printed_and_repeats_the_run(tmp_path):
    options = [BAY, "--steps", 8, "--frames", 2, "--no-progress"]
    code, stdout, stderr = run_command("run", *options, "--out", tmp_path / "drawn")
    assert code == 0, stderr
    seed = int(re.search(r"^seed\s+(\d+) \(drawn: pass --seed (\d+)", stdout, re.MULTILINE).group(1))
    assert re.search(r"^wind\s+\S+ along x, \S+ along y", stdout, re.MULTILINE)
    sources = re.search(r"^sources\s+(.+)$", stdout, re.MULTILINE).group(1).split()
    assert len(sources) == 3

    code, again, stderr = run_command("run", *options, "--seed", seed, "--out", tmp_path / "again")
    assert code == 0, stderr
    with np.load(tmp_path / "drawn" / "final_state.npz") as first, \
            np.load(tmp_path / "again" / "final_state.npz") as second:
        assert first["param_random_seed"] == seed
        for key in ("contamination_position", "source_points", "wind_speed", "u", "v", "released_per_step"):
            np.testing.assert_array_equal(first[key], second[key], err_msg=key)
    assert re.search(r"^sources\s+(.+)$", again, re.MULTILINE).group(1).split() == sources


def test_ensemble_members_count_exactly_on_threads():
    # Sources drawn per member: some lie at the edge and make attempts off the map while the others
    # step beside them. Each member must count as a run of its own seed does.
    from marlinth_tools.ensemble import run_ensemble
    from marlinth_tools.scenario import Parameters, ResetInputs, run_scenario

    params = Parameters(number_of_sources=4, gamma=2.0, source_fuel=600)
    result = run_ensemble(BAY, members=6, steps=15, params=params, base_seed=3, workers=2)
    assert result.member_off_map.sum() > 0 and (result.member_off_map == 0).any()
    assert result.member_counts_known.all()
    for index, seed in enumerate(result.member_seed):
        alone = run_scenario(resolve_map(BAY), replace(params, random_seed=int(seed)),
                             ResetInputs(), steps=15, frames=2)
        np.testing.assert_array_equal(alone.final["wind_speed"], result.member_wind[index])
        assert (result.member_released[index], result.member_left[index], result.member_off_map[index]) == \
            (alone.tally.released, alone.tally.left, alone.tally.off_map), f"member {index}"
