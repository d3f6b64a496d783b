"""A run's frames and final densities, worked out near the oil, are the module's whole-map results bit
for bit, and cost what the oil covers rather than what the map has; a real-unit run's counts per cell
likewise."""

import numpy as np
import pytest

from marlinth_tools.maps import MapSource
from marlinth_tools.scenario import Parameters, ResetInputs, run_scenario
from marlinth_tools.scenario import running


@pytest.fixture(scope="module")
def coast_map(tmp_path_factory):
    """Water with land in the east, a cell of value 2 and one of -1 (both count as neighbours), and
    sources by the map's edges, whose oil reaches the outer band the smoothing leaves out."""
    grid = np.ones((30, 40), dtype=np.int32)
    grid[:, 32:] = 0
    grid[10, 10], grid[20, 12] = 2, -1
    path = tmp_path_factory.mktemp("frames") / "coast.csv"
    path.write_text("\n".join(",".join(map(str, row)) for row in grid) + "\n")
    return MapSource(path=path, name="coast", description="")


def run(source, whole_map, monkeypatch, **options):
    params = Parameters(dt=2.0, gamma=0.6, flow=4.0, number_of_sources=3, max_contamination_value=4,
                        source_fuel=400, random_seed=3)
    inputs = ResetInputs(sources=np.array([[1, 15, 28], [5, 30, 38 - 8]], dtype=np.int32),
                         wind=np.array([0.05, 0.3]))
    with monkeypatch.context() as patched:
        if whole_map:  # every frame from the module's get_normalized_density over the whole map
            patched.setattr(running._FrameTaker, "WHOLE_MAP_SHARE", 0.0)
        return run_scenario(source, params, inputs, 30, 11, **options)


@pytest.mark.parametrize("options", [{}, {"plain": True}, {"coast": "strand"}, {"per_area": True}],
                         ids=["smoothed", "plain", "strand", "per-km2"])
def test_frames_near_the_oil_are_the_whole_map_frames_bit_for_bit(coast_map, monkeypatch, options):
    if options.pop("per_area", False):
        options["cell_area_km2"] = np.linspace(0.5, 2.0, 30 * 40).reshape(30, 40)
    near, whole = run(coast_map, False, monkeypatch, **options), run(coast_map, True, monkeypatch, **options)
    assert near.afloat_per_step == whole.afloat_per_step and near.afloat_per_step[-1] > 100
    assert len(near.frames) == 11
    for k in range(11):
        assert np.array_equal(near.frames.cells[k], whole.frames.cells[k])
        assert near.frames.values[k].tobytes() == whole.frames.values[k].tobytes()
    # Oil in the outer band, which the drawn density shows plain.
    band = ~running.smoothing_window(30, 40)
    assert near.frames.dense(10)[band].any()
    for name, value in whole.final.items():
        assert np.asarray(near.final[name]).tobytes() == np.asarray(value).tobytes(), name


def test_frames_cost_what_the_oil_covers(tmp_path):
    # 10 particles on a map of a million cells: 60 dense float32 frames would be 240 MB.
    grid = np.ones((1000, 1000), dtype=np.int32)
    path = tmp_path / "open.csv"
    text = np.full((1000, 2000), ord(","), dtype=np.uint8)
    text[:, 0::2] = grid + ord("0")
    text[:, -1] = ord("\n")
    path.write_bytes(text.tobytes())
    result = run_scenario(MapSource(path=path, name="open", description=""),
                          Parameters(number_of_sources=1, source_fuel=0, random_seed=1),
                          ResetInputs(sources=np.array([[500], [500]], np.int32), wind=np.array([0.1, 0.0]),
                                      particles=np.full((2, 10), 500.5)), 59, 60)
    kept = sum(cells.nbytes + values.nbytes for cells, values in zip(result.frames.cells, result.frames.values))
    assert len(result.frames) == 60 and 0 < kept < 60 * 25 * 10 * 8


def test_a_real_unit_run_counts_its_particles_per_cell_as_a_count_over_the_map_does():
    from model_fixtures import open_sea
    from marlinth_tools.model import SpillModel

    model = SpillModel(open_sea())
    centre = model.map.geo.lonlat_of_positions(np.array([[30.0], [50.0]]))[:, 0]
    model.seed(lon=centre[0], lat=centre[1], number=300, tonnes=30.0, radius_m=3000)
    model.add_currents(ms=(0.3, 0.1))
    prepared = model.prepare(hours=3, step_minutes=15, seed=4)
    prepared.simulate()
    record = prepared.record
    shape = model.map.grid.shape
    final = record.final_positions
    flat = np.trunc(final[0]).astype(np.int64) * shape[1] + np.trunc(final[1]).astype(np.int64)
    counts = np.bincount(flat, minlength=shape[0] * shape[1]).astype(np.int32).reshape(shape)
    amounts = (np.bincount(flat, weights=record.plan.amount[record.final_ids], minlength=counts.size)
               .astype(np.float32).reshape(shape))
    assert counts.sum() > 0
    assert np.array_equal(record.counts.stack()[-1], counts) and record.counts.dtype == np.int32
    assert record.amounts.stack()[-1].tobytes() == amounts.tobytes()
