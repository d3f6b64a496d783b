"""Ensembles through the Python API on the small synthetic bay: statistics against a direct
computation with the module, identical bits on every executor, reproducibility, files, errors."""

import socket
import threading
from dataclasses import fields

import numpy as np
import pytest

import marlinth
from marlinth_tools.ensemble import EnsembleError, EnsembleResult, run_ensemble
from marlinth_tools.ensemble.seeds import member_draws
from marlinth_tools.ensemble.executors import run_sequential, run_threads
from marlinth_tools.ensemble.setup import EnsembleMap, EnsembleSetup
from marlinth_tools.maps import read_map_grid, resolve_map
from marlinth_tools.scenario import Parameters, ResetInputs

BAY = resolve_map("synthetic_bay")
# Two sources in open water more than 2 * gamma cells from every edge, so the release counts are exact.
SOURCES = np.array([[10, 18], [12, 10]], dtype=np.int32)
PARAMS = Parameters(dt=1.0, flow=1.5, number_of_sources=2, source_fuel=10_000)
INPUTS = ResetInputs(sources=SOURCES, wind=np.array([0.6, 0.8]))
STEPS = 12


def ensemble(members, **options):
    options = {"params": PARAMS, "inputs": INPUTS, "base_seed": 11, "wind_spread": 0.4, **options}
    return run_ensemble(BAY.path, members, STEPS, **options)


def assert_same_bits(first: EnsembleResult, second: EnsembleResult):
    for name, array in first.arrays().items():
        other = second.arrays()[name]
        assert (array.dtype, array.shape) == (other.dtype, other.shape), name
        assert array.tobytes() == other.tobytes(), name


def direct_member(base_seed, index):
    """One member computed with the module in a plain loop, from its draws."""
    seed, wind = member_draws(base_seed, index, INPUTS.wind, 0.4)
    sim = marlinth.marlinth(str(BAY.path), PARAMS.dt, PARAMS.kw, PARAMS.kc, PARAMS.gamma, PARAMS.flow,
                            PARAMS.number_of_sources, PARAMS.max_contamination_value, PARAMS.source_fuel,
                            seed, PARAMS.triangular)
    sim.reset(_seed=seed, _source_points_pos=SOURCES, _wind_speed=wind)
    counts = [np.array(sim.density)]
    for _ in range(STEPS):
        sim.step()
        counts.append(np.array(sim.density))
    return seed, wind, np.stack(counts), sim.get_normalized_density(True), sim.contamination_position.shape[1]


def test_statistics_match_a_direct_computation():
    members = [direct_member(11, index) for index in range(5)]
    result = ensemble(5)

    held = np.stack([counts > 0 for _, _, counts, _, _ in members])  # member, step, x, y
    reached = held.any(axis=1)
    first = held.argmax(axis=1)                                       # first step with oil
    hits = reached.sum(axis=0)
    np.testing.assert_array_equal(result.hits, hits)
    np.testing.assert_array_equal(result.probability, hits / 5)
    with np.errstate(invalid="ignore"):
        np.testing.assert_array_equal(result.arrival_mean, np.where(hits > 0, (first * reached).sum(0) / hits, np.nan))
    np.testing.assert_array_equal(result.arrival_min, np.where(hits > 0, np.where(reached, first, 10**9).min(0), -1))
    finals = [final for _, _, _, final, _ in members]
    # Members are added pairwise: ((m0 + m1) + (m2 + m3)) + m4.
    pairwise = ((finals[0] + finals[1]) + (finals[2] + finals[3])) + finals[4]
    assert result.density_mean.tobytes() == (pairwise / 5).tobytes()
    np.testing.assert_array_equal(result.density_max, np.max(finals, axis=0))

    np.testing.assert_array_equal(result.member_seed, [seed for seed, *_ in members])
    np.testing.assert_array_equal(result.member_wind, [wind for _, wind, *_ in members])
    np.testing.assert_array_equal(result.member_afloat, [afloat for *_, afloat in members])
    np.testing.assert_array_equal(result.member_initial, [2] * 5)  # one particle on each source
    # Each source in turn adds 1.5 to the shared budget and releases while it is above 1 (dt 1): step 1
    # releases 1 + 1 and leaves 1.0, every later step 2 + 1 and leaves 1.0 again: 2 + 3 * 11 in 12 steps.
    np.testing.assert_array_equal(result.member_released, [35] * 5)
    np.testing.assert_array_equal(result.member_fuel_left, [10_000 - 35] * 5)
    np.testing.assert_array_equal(result.member_left, result.member_initial + 35 - result.member_afloat)
    assert result.member_counts_known.all()
    # Sanity of the scenario itself: the oil spread beyond the source cells and some cells were reached late.
    assert (hits > 0).sum() > 20 and result.arrival_min.max() > 3


def test_threads_give_the_bits_of_a_sequential_run():
    sequential = ensemble(11)
    for workers in (1, 2, 3):
        assert_same_bits(ensemble(11, workers=workers), sequential)


def test_members_are_reproducible_and_depend_only_on_their_index():
    first, again = ensemble(6), ensemble(6)
    assert_same_bits(first, again)
    longer = ensemble(9)
    for name in ("member_seed", "member_wind", "member_afloat", "member_left"):
        np.testing.assert_array_equal(getattr(longer, name)[:6], getattr(first, name))
    other = ensemble(6, base_seed=12)
    assert not set(other.member_seed) & set(first.member_seed)
    assert not np.array_equal(other.hits, first.hits)


def test_a_matrix_map_and_the_file_bytes_give_what_the_file_gives():
    from_file = ensemble(4)
    from_matrix = run_ensemble(read_map_grid(BAY.path), 4, STEPS, params=PARAMS, inputs=INPUTS, base_seed=11,
                               wind_spread=0.4)
    from_bytes = run_ensemble(EnsembleMap.from_argument(BAY.path).portable(), 4, STEPS, params=PARAMS,
                              inputs=INPUTS, base_seed=11, wind_spread=0.4)
    assert_same_bits(from_matrix, from_file)
    assert_same_bits(from_bytes, from_file)
    np.testing.assert_array_equal(from_matrix.grid, from_file.grid)


def test_drawn_sources_and_winds_vary_per_member():
    result = run_ensemble("synthetic_bay", 6, 5, params=Parameters(number_of_sources=1), base_seed=2)
    assert len({tuple(wind) for wind in result.member_wind}) == 6
    assert np.all(np.abs(result.member_wind) <= 1.0)
    assert result.sources is None and result.wind is None
    assert (result.hits[read_map_grid(BAY.path) != 1] == 0).all()  # oil never shows on land
    assert result.probability.max() <= 1.0


def test_npz_and_netcdf_keep_arrays_and_settings(tmp_path):
    result = ensemble(5)
    result.save_npz(tmp_path / "e.npz")
    loaded = EnsembleResult.load_npz(tmp_path / "e.npz")
    assert_same_bits(loaded, result)
    for field in fields(EnsembleResult):
        if field.name not in result.arrays():
            assert np.array_equal(getattr(loaded, field.name), getattr(result, field.name)), field.name

    xarray = pytest.importorskip("xarray")
    pytest.importorskip("netCDF4")
    result.save_netcdf(tmp_path / "e.nc")
    with xarray.open_dataset(tmp_path / "e.nc") as dataset:
        for name, array in result.arrays().items():
            np.testing.assert_array_equal(dataset[name].values, array, err_msg=name)
        np.testing.assert_array_equal(dataset["map"].values, result.grid)
        assert dataset.attrs["members"] == 5 and dataset.attrs["base_seed"] == 11
        assert dataset.attrs["param_dt"] == 1.0


@pytest.mark.parametrize("workers", [None, 2])
def test_progress_counts_every_member_once_in_the_calling_thread(workers):
    reports = []
    ensemble(7, workers=workers, on_members=lambda count: reports.append((count, threading.get_ident())))
    assert [count for count, _ in reports] == [1] * 7
    assert {thread for _, thread in reports} == {threading.get_ident()}


def unused_loopback_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


@pytest.mark.parametrize("options, error, message", [
    ({"members": 0}, ValueError, "members must be from 1"),
    ({"steps": -1}, ValueError, "steps must be from 0"),
    ({"base_seed": -1}, ValueError, "base seed must be from 0"),
    ({"wind_spread": -0.5}, ValueError, "wind spread must be a finite number of at least 0"),
    ({"inputs": ResetInputs(sources=SOURCES)}, ValueError, "a wind spread needs a wind"),
    ({"workers": 0}, ValueError, "workers must be a whole number of at least 1"),
    ({"workers": 2, "scheduler": "tcp://127.0.0.1:1"}, ValueError, "either workers"),
    ({"task_size": 6}, ValueError, "block size must be a power of two, got 6"),
    ({"inputs": ResetInputs(sources=np.array([[0, 18], [0, 10]], np.int32), wind=np.zeros(2))}, EnsembleError,
     "scenario rejected: bad source point position 0,0 is not visitable"),
    ({"map": "no/such/map.csv"}, EnsembleError, "neither a file nor a bundled map"),
    ({"map": np.zeros((2, 3, 4), np.int32)}, ValueError, "2-D array of integers"),
])
def test_bad_input_is_one_clear_error(options, error, message):
    arguments = {"map": BAY.path, "members": 3, "steps": 2, "params": PARAMS, "inputs": INPUTS,
                 "wind_spread": 0.4, **options}
    with pytest.raises(error, match=message):
        run_ensemble(**arguments)


def test_a_map_the_simulator_rejects(tmp_path, capfd):
    bad = tmp_path / "short_line.csv"
    bad.write_text("1,1,1\n1,1\n1,1,1\n")
    with pytest.raises(EnsembleError, match=r"map 'short_line.csv' rejected: map line 2 has 2 values"):
        run_ensemble(bad, 3, 2)


@pytest.mark.parametrize("execute", [lambda setup: run_sequential(setup, lambda count: None),
                                     lambda setup: run_threads(setup, 2, lambda count: None)],
                         ids=["sequential", "threads"])
def test_a_member_failing_in_an_executor_is_one_clear_error(execute):
    # The caller checks the map before any member runs, so the executors are driven directly here.
    setup = EnsembleSetup(map=EnsembleMap(name="short_line.csv", text=b"1,1,1\n1,1\n"), members=4, steps=2)
    with pytest.raises(EnsembleError, match=r"^member \d \(seed \d+\): map 'short_line.csv' rejected: "
                                            r"map line 2 has 2 values where the first line has 3$"):
        list(execute(setup))


def test_an_unreachable_scheduler_is_one_clear_error():
    pytest.importorskip("distributed")
    address = f"tcp://127.0.0.1:{unused_loopback_port()}"
    with pytest.raises(EnsembleError, match=rf"cannot reach the Dask scheduler at '{address}' within 1 s"):
        ensemble(2, scheduler=address, connect_timeout=1.0)
