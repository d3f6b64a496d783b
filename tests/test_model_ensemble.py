"""Ensembles of a spill model: member i is the model's run with member i's seed, blocks of members
share one forcing schedule in lockstep, and the results have the same bits in the calling thread,
on threads with any block size and on a Dask cluster."""

import numpy as np
import pytest

pytest.importorskip("xarray")
pytest.importorskip("netCDF4")

import marlinth_tools as mt
from cf_files import write_cf_vector
from marlinth_tools.ensemble import EnsembleError, run_model_ensemble
from marlinth_tools.ensemble.seeds import member_draws
from model_fixtures import sea_with_coast

RUN = dict(hours=12, step_minutes=20)


@pytest.fixture(scope="module")
def tidal_model(tmp_path_factory):
    path = write_cf_vector(tmp_path_factory.mktemp("forcing") / "tide.nc",
                           lambda t, la, lo: 0.15 + 0.2 * np.cos(2 * np.pi * t / 12.42), 0.12,
                           hours=np.arange(0.0, 30.0), start="2024-03-01T00:00")
    model = mt.SpillModel(sea_with_coast())
    model.add_currents(path)
    model.add_wind(ms=(4.0, 1.0))
    model.seed(lon=10.5, lat=40.4, radius_m=3000, number=150, hours=2, start="2024-03-01T02:00")
    return model


def same_bits(a, b) -> None:
    for name, array in a.arrays().items():
        assert array.tobytes() == b.arrays()[name].tobytes(), name


def test_member_i_is_the_models_run_with_member_is_seed(tidal_model):
    result = run_model_ensemble(tidal_model, 4, base_seed=5, **RUN)
    area = tidal_model.map.geo.cell_area_km2()
    finals = []
    for index in range(4):
        seed = member_draws(5, index, None, 0.0)[0]
        assert result.member_seed[index] == seed
        run = tidal_model.run(seed=seed, **RUN)
        finals.append(run["particle_count"].values[-1] / area)
        assert result.member_stranded[index] == run["particles_stranded"].values[-1]
        assert result.member_afloat[index] == run["particles_afloat"].values[-1]
        assert result.member_released[index] == 150
    # The members' densities added along the fixed tree: (m0 + m1) + (m2 + m3).
    expected = ((finals[0] + finals[1]) + (finals[2] + finals[3])) / 4
    assert result.density_mean.tobytes() == expected.tobytes()
    # The first arrival of member 0: the first step at which its run had oil afloat in the cell, or
    # stranded there.
    seed = member_draws(5, 0, None, 0.0)[0]
    every_step = tidal_model.run(seed=seed, output_minutes=20, **RUN)
    first = np.full(tidal_model.map.shape, -1)
    counts = every_step["particle_count"].values
    stranded = every_step["status"].values == 1
    x, y = tidal_model.map.geo.positions_of_lonlat(every_step["end_lon"].values, every_step["end_lat"].values)
    for step in range(counts.shape[0]):
        reached = counts[step] > 0
        just = stranded[:, step] & ~stranded[:, step - 1] if step else stranded[:, 0]
        reached[np.trunc(x[just]).astype(int), np.trunc(y[just]).astype(int)] = True
        first[(first < 0) & reached] = step
    alone = run_model_ensemble(tidal_model, 1, base_seed=5, **RUN)
    assert np.array_equal(alone.arrival_min, first)
    assert result.step_seconds == 1200.0 and result.georeference is not None


def test_the_same_bits_on_threads_with_any_block_size(tidal_model):
    sequential = run_model_ensemble(tidal_model, 6, base_seed=2, **RUN)
    for workers, block in ((1, None), (3, 1), (2, 2), (4, 4)):
        same_bits(run_model_ensemble(tidal_model, 6, base_seed=2, workers=workers, members_per_task=block, **RUN),
                  sequential)
    assert 0 < sequential.probability.max() <= 1 and sequential.hits.max() == 6


def test_a_wind_spread_gives_each_member_its_own_wind(tidal_model):
    uniform = mt.SpillModel(tidal_model.map)
    uniform.add_wind(ms=(4.0, 1.0))
    uniform.seeds = list(tidal_model.seeds)
    spread = run_model_ensemble(uniform, 5, base_seed=1, wind_spread=2.0, workers=2, **RUN)
    offsets = spread.member_wind - np.array([4.0, 1.0])
    assert np.all(np.hypot(offsets[:, 0], offsets[:, 1]) < 2.0) and len({tuple(w) for w in spread.member_wind}) == 5
    with pytest.raises(ValueError, match="spreads a uniform wind"):
        model = mt.SpillModel(tidal_model.map)
        model.add_wind(tidal_model.currents.source)
        model.seeds = list(tidal_model.seeds)
        run_model_ensemble(model, 2, wind_spread=1.0, **RUN)


@pytest.mark.parametrize("arguments, error, message", [
    (dict(seed=3), ValueError, "every member has its own seed"),
    (dict(members_per_task=3), ValueError, "block size must be a power of two"),
    (dict(hours=40), EnsembleError, "do not cover the run"),
])
def test_ensemble_settings_that_cannot_be_used(tidal_model, arguments, error, message):
    options = dict(RUN, **arguments)
    with pytest.raises(error, match=message):
        run_model_ensemble(tidal_model, 2, **options)


def test_a_cluster_gives_the_bits_of_a_sequential_run(tidal_model):
    distributed = pytest.importorskip("distributed")
    sequential = run_model_ensemble(tidal_model, 5, base_seed=4, **RUN)
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                                  dashboard_address=None) as cluster:
        same_bits(run_model_ensemble(tidal_model, 5, base_seed=4, scheduler=cluster.scheduler_address,
                                     members_per_task=2, **RUN), sequential)
        same_bits(run_model_ensemble(tidal_model, 5, base_seed=4, scheduler=cluster.scheduler_address, **RUN),
                  sequential)


def test_the_command_line_ensemble_in_real_units(tmp_path, tidal_model):
    from cli_runner import run_command

    sea = tidal_model.map.write(tmp_path / "coast.csv")
    code, stdout, stderr = run_command("ensemble", sea, "--members", 4, "--workers", 2, "--members-per-task", 2,
                                       "--source-lonlat=10.5,40.4", "--seed-radius", 3000, "--fuel", 150,
                                       "--release-hours", 2, "--current-ms", 0.2, 0.12, "--wind-ms", 4, 1,
                                       "--step-minutes", 20, "--steps", 36, "--no-progress", "--out", tmp_path / "e")
    assert code == 0, stderr
    assert "members              4 x 36 steps (20 minutes each, 12 h)" in stdout
    assert "stranded             mean" in stdout
    with np.load(tmp_path / "e" / "ensemble.npz") as saved:
        assert saved["member_released"].tolist() == [150] * 4 and saved["probability"].max() == 1.0
