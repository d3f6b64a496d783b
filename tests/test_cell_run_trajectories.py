"""A run in cells written as a CF trajectory file: particle ids kept beside the simulator's
columns across releases, particles leaving the map (told apart by their moves) and stranding; the
ids agree with those that the literal model of the step gives, particle by particle."""

import copy

import numpy as np
import pytest

from marlinth_tools.maps import MapSource
from marlinth_tools.scenario import Parameters, ResetInputs, run_scenario
from reference_model import Model

GRID = np.ones((16, 18), dtype=np.int32)
GRID[6:9, 12:14] = 0  # an island
# Sources near the edges and a drift towards them, so that particles leave the map; cells fill up,
# so that particles are moved to free cells.
PARAMS = Parameters(dt=1.0, kw=1.0, kc=1.0, gamma=0.8, flow=3.0, number_of_sources=2, max_contamination_value=4,
                    source_fuel=120, random_seed=11)
SOURCES = np.array([[1, 14], [8, 3]], dtype=np.int32)
WIND = np.array([-0.35, 0.5])
V = np.full((18, 16), -0.2)
U = np.full((18, 16), 0.3)
STEPS = 40


def leaving(model: Model) -> set[int]:
    """The columns the model's next transport drops: its transport run on a copy one particle at a
    time (each particle's move reads only its own position, the counts and the engine)."""
    probe = copy.deepcopy(model)
    positions = probe.positions
    gone, k, index = set(), 0, 0
    while k < len(positions):
        head, rest = positions[:k], positions[k + 1:]
        del positions[k + 1:], positions[:k]
        removed = probe.events["removed"]
        Model.transport(probe)  # the one particle left in the list
        positions[:0] = head
        positions.extend(rest)
        if probe.events["removed"] > removed:
            gone.add(index)
        else:
            k += 1
        index += 1
    return gone


def true_ids(steps: int) -> list[tuple[list[int], np.ndarray]]:
    model = Model(GRID, dt=PARAMS.dt, kw=PARAMS.kw, kc=PARAMS.kc, gamma=PARAMS.gamma, flow=PARAMS.flow,
                  max_contamination_value=PARAMS.max_contamination_value, source_fuel=PARAMS.source_fuel,
                  seed=PARAMS.random_seed, sources=SOURCES, u=U, v=V, wind=WIND, positions=SOURCES.astype(float))
    ids, next_id, per_step = list(range(SOURCES.shape[1])), SOURCES.shape[1], []
    for _ in range(steps):
        gone = leaving(model)
        model.step()
        ids = [particle for k, particle in enumerate(ids) if k not in gone]
        released = len(model.positions) - len(ids)
        ids += list(range(next_id, next_id + released))
        next_id += released
        per_step.append((ids, model.position_matrix()))
    return per_step


def test_ids_follow_the_particles_as_the_literal_model_does(tmp_path):
    path = tmp_path / "island.csv"
    path.write_text("\n".join(",".join(map(str, row)) for row in GRID) + "\n")
    result = run_scenario(MapSource(path=path, name="island", description=""), PARAMS,
                          ResetInputs(sources=SOURCES, wind=WIND, particles=SOURCES.astype(float), v=V, u=U),
                          STEPS, frames=STEPS + 1, keep_positions=True)
    tracker = result.tracker
    left = sum(1 for status in tracker.end_status.values() if status == 2)
    assert left > 10 and result.notices.get("looked_too_long", 0) == 0
    mismatched = total = 0
    for (step, ids, positions), (expected_ids, expected) in zip(tracker.frames[1:], true_ids(STEPS)):
        np.testing.assert_array_equal(positions, expected)  # the same run
        total += len(ids)
        mismatched += int((np.asarray(ids) != np.asarray(expected_ids)).sum())
    # Alike particles (close together, both able to leave, both moves fitting) may swap ids.
    assert mismatched <= 0.02 * total


def test_a_run_in_cells_is_a_trajectory_file(tmp_path):
    xarray = pytest.importorskip("xarray")
    pytest.importorskip("netCDF4")
    from cli_runner import run_command

    code, _, stderr = run_command("run", "synthetic_bay", "--steps", 30, "--seed", 3, "--source", "5,20", "--sources", 1,
                                  "--coast", "strand", "--dt", 1, "--kc", 0, "--wind", -1, 0.3, "--netcdf", "--no-progress",
                                  "--out", tmp_path / "out")
    assert code == 0, stderr
    with xarray.open_dataset(tmp_path / "out" / "run.nc") as ds, np.load(tmp_path / "out" / "final_state.npz") as saved:
        assert ds.attrs["featureType"] == "trajectory" and ds["x"].dims == ("trajectory", "time")
        assert ds["time"].encoding["units"].startswith("seconds since 1970-01-01")
        afloat = saved["afloat_per_step"][ds["step"].values]
        assert ds["particles_afloat"].values.tolist() == afloat.tolist()
        assert ds["particle_count"].sum(("cell_x", "cell_y")).values.tolist() == afloat.tolist()
        assert int(ds["particles_stranded"].values[-1]) == saved["stranded_per_step"].sum() > 0
        x = ds["x"].values
        for row in x:
            present = np.flatnonzero(~np.isnan(row))
            assert present.size and np.array_equal(present, np.arange(present[0], present[-1] + 1))
    pytest.importorskip("trajan")
    import trajan  # noqa: F401

    with xarray.open_dataset(tmp_path / "out" / "run.nc") as ds:
        assert ds.traj.tx.name == "x"
