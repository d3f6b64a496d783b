"""The read-only attributes: NumPy views over the simulator's own storage, and how long that storage lives."""

import gc
import weakref

import numpy as np
import pytest

import marlinth

ATTRIBUTES = ["source_points", "contamination_position", "density", "x", "y", "u", "v", "wind_speed"]


@pytest.fixture
def sim():
    """A 5 x 7 sea after a seeded reset: every member is filled and none is square."""
    simulator = marlinth.marlinth(np.ones((5, 7), np.int32), _number_of_sources=3, _random_seed=8)
    simulator.reset()
    return simulator


def test_dtypes_shapes_and_column_major_strides(sim):
    # (attribute, dtype, shape); x_size 5, y_size 7
    expected = [
        ("source_points", np.int32, (2, 3)),
        ("contamination_position", np.float64, (2, 3)),
        ("density", np.int32, (5, 7)),
        ("x", np.int32, (7, 5)),
        ("y", np.int32, (7, 5)),
        ("u", np.float64, (7, 5)),
        ("v", np.float64, (7, 5)),
    ]
    for name, dtype, shape in expected:
        array = getattr(sim, name)
        assert array.dtype == dtype, name
        assert array.shape == shape, name
        item = np.dtype(dtype).itemsize
        assert array.strides == (item, item * shape[0]), name
        assert array.flags.f_contiguous, name
    wind = sim.wind_speed
    assert wind.dtype == np.float64
    assert wind.shape == (2,)
    assert wind.strides == (8,)


@pytest.mark.parametrize("name", ATTRIBUTES)
def test_views_cannot_be_written(sim, name):
    array = getattr(sim, name)
    before = array.copy()
    assert not array.flags.writeable
    with pytest.raises(ValueError):
        array[...] = 0
    with pytest.raises(ValueError):
        array.setflags(write=True)
    with pytest.raises(ValueError):
        np.add(array, 1, out=array)
    np.testing.assert_array_equal(getattr(sim, name), before)


@pytest.mark.parametrize("name", ATTRIBUTES)
def test_two_reads_share_storage(sim, name):
    first, second = getattr(sim, name), getattr(sim, name)
    assert first is not second
    assert first.__array_interface__["data"][0] == second.__array_interface__["data"][0]
    assert np.shares_memory(first, second)


def test_reads_right_after_construction_share_storage_too():
    fresh = marlinth.marlinth(np.ones((4, 4), np.int32), _random_seed=0)
    assert np.shares_memory(fresh.x, fresh.x)
    assert np.shares_memory(fresh.source_points, fresh.source_points)


@pytest.mark.parametrize("name", ATTRIBUTES)
def test_a_view_keeps_the_simulator_alive(name):
    simulator = marlinth.marlinth(np.ones((5, 7), np.int32), _random_seed=8)
    simulator.reset()
    alive = weakref.ref(simulator)
    array = getattr(simulator, name)
    expected = array.copy()
    del simulator
    gc.collect()
    assert alive() is not None
    # Churn the allocator: a view over released memory would likely show other values now.
    others = [marlinth.marlinth(np.ones((5, 7), np.int32), _random_seed=k) for k in range(5)]
    for other in others:
        other.reset()
    np.testing.assert_array_equal(array, expected)
    del array
    gc.collect()
    assert alive() is None


def test_simulator_goes_away_without_views():
    simulator = marlinth.marlinth(np.ones((3, 3), np.int32), _random_seed=0)
    alive = weakref.ref(simulator)
    copied = simulator.x.copy()
    del simulator
    gc.collect()
    assert alive() is None
    assert copied.shape == (3, 3)


def test_a_view_read_before_a_reset_with_a_new_shape_keeps_its_old_values():
    simulator = marlinth.marlinth(np.ones((6, 6), np.int32), _number_of_sources=1, _random_seed=2)
    old_positions = np.array([[0.5, 1.5, 2.5], [3.25, 4.75, 5.5]])
    simulator.reset(_source_points_pos=np.array([[1], [2]]), _contamination_position=old_positions)
    positions = simulator.contamination_position

    new_positions = np.array([[4.5], [0.5]])
    simulator.reset(_source_points_pos=np.array([[1], [2]]), _contamination_position=new_positions)
    # Churn the allocator before looking again: released storage would likely be reused by now.
    junk = [np.full((2, 3), -7.0) for _ in range(100)]
    assert positions.shape == (2, 3)
    np.testing.assert_array_equal(positions, old_positions)
    np.testing.assert_array_equal(simulator.contamination_position, new_positions)
    del junk


def test_views_read_before_the_first_reset_stay_empty():
    simulator = marlinth.marlinth(np.ones((6, 4), np.int32), _random_seed=2)
    before = {name: getattr(simulator, name) for name in ATTRIBUTES}
    simulator.reset()
    for name in ("contamination_position", "density", "u", "v"):
        assert before[name].shape == (0, 0), name
    assert before["wind_speed"].shape == (0,)
    assert simulator.contamination_position.shape == (2, 3)
    assert simulator.density.shape == (6, 4)
    assert simulator.u.shape == simulator.v.shape == (4, 6)
    assert simulator.wind_speed.shape == (2,)


def test_a_step_that_adds_particles_leaves_an_earlier_view_alone():
    # Flow and fuel are plenty: the sources release particles in the first step.
    simulator = marlinth.marlinth(np.ones((9, 9), np.int32), _number_of_sources=2, _random_seed=4, _flow=50.0)
    simulator.reset(_contamination_position=np.array([[4.5, 4.5], [4.5, 4.5]]))
    before = simulator.contamination_position
    values = before.copy()
    simulator.step()
    after = simulator.contamination_position
    assert after.shape[1] > values.shape[1]
    np.testing.assert_array_equal(before, values)


def test_density_views_show_the_counts_in_place(sim):
    first, second = sim.density, sim.density
    # A reset with the same map size counts into the same storage: earlier views show the new counts.
    sim.reset(_contamination_position=np.array([[0.5, 0.5, 4.5], [0.5, 0.5, 6.5]]))
    expected = np.zeros((5, 7), np.int32)
    expected[0, 0] = 2
    expected[4, 6] = 1
    np.testing.assert_array_equal(first, expected)
    np.testing.assert_array_equal(second, expected)
    # And so does a step.
    sim.step()
    current = sim.density.copy()
    assert not np.array_equal(current, expected)
    np.testing.assert_array_equal(first, current)
    np.testing.assert_array_equal(second, current)
