"""Real units end to end, without jitter: currents and wind in m/s move oil the right distance in km,
a forcing that turns around halfway brings it back, and updating the fields between steps is exact.

Tolerance: positions are real numbers, never snapped to cells, so the grid only enters through the
east-west size of a cell, taken at the latitude of its row's centre. For a particle that starts at a
row's centre and drifts east (or north, where the east-west size plays no part) the distance is exact
up to rounding; the tests allow 1e-3 relative, far above rounding and far below a cell (about 1/20
of the distances here)."""

import math

import marlinth
import numpy as np
import pytest

from cf_files import OPEN_SEA, write_cf_vector
from marlinth_tools.geo.field_updates import ForcingSchedule, replace_fields
from marlinth_tools.geo.forcing import ConstantForcing, NetcdfForcing
from marlinth_tools.geo.georeference import KM_PER_DEGREE_LATITUDE
from marlinth_tools.geo.units import NO_WIND, REAL_UNIT_DT, REAL_UNIT_KC, REAL_UNIT_KW, CellScaling

WATER = np.ones((OPEN_SEA.x_size, OPEN_SEA.y_size), dtype=np.int32)
TEN_MINUTES = 600.0
START_CELL = (30, 20)  # row 30 (about 40.3 N), column 20


def drift(schedule: ForcingSchedule, steps: int, gamma: float = 0.0) -> np.ndarray:
    """Runs one particle from the centre of START_CELL and returns its positions after each step."""
    sim = marlinth.marlinth(WATER, REAL_UNIT_DT, REAL_UNIT_KW, REAL_UNIT_KC, gamma, 0.0, 1, 5, 0, 3, False)
    v, u = schedule.initial_fields()
    sim.reset(_seed=3, _source_points_pos=np.array([[START_CELL[0]], [START_CELL[1]]], dtype=np.int32),
              _v=v, _u=u, _wind_speed=NO_WIND,
              _contamination_position=np.array([[START_CELL[0] + 0.5], [START_CELL[1] + 0.5]]))
    track = []
    for k in range(steps):
        schedule.before_step(sim, k)
        sim.step()
        track.append(np.array(sim.contamination_position[:, 0]))
    return np.array(track)


def km_moved(start: np.ndarray, end: np.ndarray) -> tuple[float, float]:
    (lon0, lat0), (lon1, lat1) = OPEN_SEA.lonlat_of_positions(np.column_stack([start, end])).T
    km_east = (lon1 - lon0) * KM_PER_DEGREE_LATITUDE * math.cos(math.radians(lat0))
    return km_east, (lat1 - lat0) * KM_PER_DEGREE_LATITUDE


def constant(current=(0.0, 0.0), wind=(0.0, 0.0), windage=0.03) -> ForcingSchedule:
    return ForcingSchedule(CellScaling(OPEN_SEA, TEN_MINUTES), ConstantForcing(*current, WATER),
                           ConstantForcing(*wind, WATER), windage)


START = np.array([START_CELL[0] + 0.5, START_CELL[1] + 0.5])


@pytest.mark.parametrize("schedule, expected_km", [
    (constant(current=(0.5, 0.0)), (18.0, 0.0)),             # 0.5 m/s east for 10 h
    (constant(wind=(0.0, 10.0), windage=0.03), (0.0, 10.8)),  # 10 m/s north wind, 3 % windage
    (constant(current=(-0.2, 0.1), wind=(5.0, -5.0), windage=0.02), (-7.2 + 3.6, 3.6 - 3.6)),
], ids=["current-east", "wind-north", "both"])
def test_constant_forcing_moves_oil_the_distance_in_km(schedule, expected_km):
    track = drift(schedule, steps=60)
    np.testing.assert_allclose(km_moved(START, track[-1]), expected_km, rtol=1e-3, atol=1e-6)


def test_a_current_from_a_file_turning_around_halfway_brings_the_oil_back(tmp_path):
    pytest.importorskip("xarray")  # the geo extra
    pytest.importorskip("netCDF4")
    # Hourly records: 0.5 m/s east for the first 4 h, through 0 at 5 h, 0.5 m/s west from 6 h.
    path = write_cf_vector(tmp_path / "currents.nc", lambda t, la, lo: np.clip(0.5 * (5 - t), -0.5, 0.5), 0.0,
                           hours=np.arange(11.0))
    files = NetcdfForcing(path, "currents", OPEN_SEA, WATER)
    schedule = ForcingSchedule(CellScaling(OPEN_SEA, TEN_MINUTES), files, ConstantForcing(0, 0, WATER), 0.03)
    track = drift(schedule, steps=60)
    east_km = [km_moved(START, p)[0] for p in track]
    # 4 h at 0.5 m/s plus the ramp down to 0 at 5 h: 7.2 + 0.9 km out at the turn, then all the way back.
    assert east_km[29] == pytest.approx(8.1, rel=1e-3)
    assert east_km[-1] == pytest.approx(0.0, abs=1e-9)


def test_fields_updated_to_the_same_values_leave_the_run_bit_identical():
    """With jitter, releases, particles leaving the map and full cells: the update reset draws nothing."""
    rng = np.random.default_rng(5)
    v = rng.uniform(-1.5, 0.5, (OPEN_SEA.y_size, OPEN_SEA.x_size))
    u = rng.uniform(-1.0, 1.0, (OPEN_SEA.y_size, OPEN_SEA.x_size))
    grid = WATER.copy()
    grid[20:25, 30:60] = 0  # an island in the way

    def run(update: bool):
        sim = marlinth.marlinth(grid, 1.0, 1.0, 1.0, 1.0, 7.0, 2, 3, 400, 11, False)
        sim.reset(_seed=11, _source_points_pos=np.array([[5, 40], [10, 90]], dtype=np.int32),
                  _v=v, _u=u, _wind_speed=np.array([0.3, -0.1]))
        for _ in range(80):
            if update:
                assert replace_fields(sim, v.copy(), u.copy(), np.array([0.3, -0.1]))
            sim.step()
        return sim

    plain, updated = run(False), run(True)
    assert plain.contamination_position.shape[1] > 100
    assert np.array_equal(plain.contamination_position, updated.contamination_position)
    assert np.array_equal(plain.density, updated.density)
    assert np.array_equal(plain.get_normalized_density(), updated.get_normalized_density())


def test_no_update_while_no_particle_is_afloat():
    """A reset with no particles would place one on every source, so the update waits."""
    sim = marlinth.marlinth(WATER, 1.0, 1.0, 1.0, 0.0, 0.0, 2, 5, 100, 1, False)
    sim.reset(_seed=1, _source_points_pos=np.array([[5, 6], [7, 8]], dtype=np.int32),
              _contamination_position=np.array([[0.5], [99.5]]), _v=np.zeros((100, 60)),
              _u=np.ones((100, 60)), _wind_speed=NO_WIND)
    sim.step()  # the one particle drifts east off the map; flow 0 releases nothing
    assert sim.contamination_position.shape == (2, 0)
    assert not replace_fields(sim, np.zeros((100, 60)), np.zeros((100, 60)))
    assert sim.contamination_position.shape == (2, 0) and sim.density.sum() == 0
