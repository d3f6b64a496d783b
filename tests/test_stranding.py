"""--coast strand: a particle whose move land stops leaves the water, is recorded where and when it
stopped, and is counted; a run in which nothing strands is the --coast stay run, bit for bit."""

import marlinth
import numpy as np
import pytest

from cli_runner import run_command
from marlinth_tools.scenario.stranding import StepState, stranded_columns

# 20 x 20 cells, land in the five eastern columns.
GRID = np.ones((20, 20), dtype=np.int32)
GRID[:, 15:] = 0
# In cells: the wind moves the oil, with a jitter of up to 0.4 cells per axis and step.
COMMON = ["--dt", 1, "--kw", 1, "--kc", 0, "--gamma", 0.2, "--seed", 5, "--no-progress", "--frames", 3]
NO_SOURCES = ["--sources", "0", "--fuel", "0"]
EASTWARD = [*COMMON, *NO_SOURCES, "--wind", 0, 1]  # one cell east per step
PARTICLES = [arg for x in (3.5, 7.25, 12.75) for y in (2.5, 6.0) for arg in ("--particle", f"{x},{y}")]


@pytest.fixture
def coast_map(tmp_path):
    path = tmp_path / "coast.csv"
    path.write_text("\n".join(",".join(map(str, row)) for row in GRID) + "\n")
    return path


def run(tmp_path, map_path, name, *options):
    code, stdout, stderr = run_command("run", map_path, *options, "--out", tmp_path / name)
    assert code == 0, stderr
    return stdout, np.load(tmp_path / name / "final_state.npz")


def test_oil_driven_onto_the_coast_strands_along_it(tmp_path, coast_map):
    stdout, stranded = run(tmp_path, coast_map, "strand", *EASTWARD, *PARTICLES, "--steps", 20, "--coast", "strand")
    assert "stranded             6 " in stdout and "particles afloat     0" in stdout
    assert stranded["stranded_per_step"].sum() == 6 and stranded["afloat_per_step"][-1] == 0
    # Stopped in the last water column, each at the step its move first reached land.
    positions = stranded["stranded_position"]
    assert positions.shape == (2, 6) and ((positions[1] >= 13.6) & (positions[1] < 15)).all()
    per_step = np.bincount(stranded["stranded_step"], minlength=21)[1:]
    np.testing.assert_array_equal(per_step, stranded["stranded_per_step"])
    assert str(stranded["coast"]) == "strand"

    _, stayed = run(tmp_path, coast_map, "stay", *EASTWARD, *PARTICLES, "--steps", 20, "--coast", "stay")
    assert stayed["afloat_per_step"][-1] == 6 and "stranded_position" not in stayed
    # With stay the oil waits afloat along the coast, ready to drift off again.
    assert (stayed["contamination_position"][1] >= 13.6).all()


@pytest.mark.parametrize("options", [
    [*NO_SOURCES, "--wind", 0, 0],                                     # calm: nothing reaches the coast
    ["--wind", 0, -1, "--fuel", 40, "--flow", 3, "--source", "10,8"],  # westward off the map, with releases
], ids=["calm", "off-the-map"])
def test_a_run_where_nothing_strands_is_the_stay_run_bit_for_bit(tmp_path, coast_map, options):
    common = [*COMMON, *options, *PARTICLES, "--steps", 12]
    _, strand = run(tmp_path, coast_map, "strand", *common, "--coast", "strand")
    _, stay = run(tmp_path, coast_map, "stay", *common, "--coast", "stay")
    assert strand["stranded_per_step"].sum() == 0
    for name in ("contamination_position", "density", "frame_cell", "frame_value", "normalized_density", "afloat_per_step",
                 "left_per_step", "released_per_step"):
        assert strand[name].tobytes() == stay[name].tobytes(), name
    if "--source" in options:
        assert strand["left_per_step"].sum() > 0 and strand["released_per_step"].sum() > 0


def test_stranded_particles_are_told_apart_from_those_that_left_the_map():
    # Interleaved: particles near the west edge whose jitter may or may not carry them off the map,
    # and particles pushed hard into the land in the east, which surely strand.
    grid = np.ones((12, 30), dtype=np.int32)
    grid[:, 25:] = 0
    u = np.where(np.arange(30)[:, None] >= 15, 3.0, -3.0) * np.ones((30, 12))  # along y, y_size x x_size
    v = np.zeros((30, 12))
    leavers = [(x + 0.5, 1.5) for x in range(1, 11)]
    stoppers = [(x + 0.5, 24.5) for x in range(1, 11)]  # a row away from the map's ends
    positions = np.array([p for pair in zip(leavers, stoppers) for p in pair], dtype=np.float64).T
    for seed in range(20):
        sim = marlinth.marlinth(grid, 1.0, 1.0, 1.0, 0.5, 0.0, 1, 2**31 - 1, 0, seed, False)
        sim.reset(_seed=seed, _source_points_pos=np.array([[5], [10]], dtype=np.int32), _v=v, _u=u,
                  _wind_speed=np.zeros(2), _contamination_position=positions)
        state = StepState(positions=positions.copy(), grid=grid, v=v, u=u, wind=np.zeros(2), kw=1.0, kc=1.0,
                          dt=1.0, gamma=0.5)
        sim.step()
        after = np.array(sim.contamination_position)
        left = positions.shape[1] - after.shape[1]
        if 0 < left < len(leavers):
            break
    else:
        pytest.fail("no seed left some of the western particles on the map")
    stranded = stranded_columns(state, after, released=0)
    assert stranded.sum() == len(stoppers)
    np.testing.assert_array_equal(after[:, stranded], np.array(stoppers).T)


def test_every_particle_counts_when_all_afloat_strand_at_once(tmp_path, coast_map):
    # A source beside the coast releases one particle every few steps, which strands a step later,
    # often as the only one afloat: a reset cannot empty the simulator, so while fuel is left that one
    # waits afloat; once the fuel is spent the last one strands and the run goes on empty.
    options = [*COMMON, "--source", "10,14", "--fuel", 6, "--flow", 0.6, "--wind", 0, 1, "--steps", 30,
               "--coast", "strand"]
    stdout, saved = run(tmp_path, coast_map, "source", *options)
    assert saved["released_per_step"].sum() == 6 and saved["left_per_step"].sum() == 0
    assert saved["stranded_per_step"].sum() == 7 and saved["afloat_per_step"][-1] == 0  # 6 + the reset's
    assert "stranded             7 " in stdout
    assert saved["stranded_position"].shape == (2, 7) and (saved["stranded_position"][1] >= 13.6).all()
