"""The batched environment's compiled kernels take only the arrays they were made for: a wrong
dtype, shape, order or a read-only array is refused with a ValueError (they read and write through
plain pointers), and an episode outside the batch with an IndexError."""

import numpy as np
import pytest


from marlinth_tools.envs._batch_kernels import Episodes, WindowsUint8

SETTINGS = dict(vessels=1, vessel_speed=2, sweep_radius=1, recovery_capacity=5, max_steps=10, sweep_shape="square",
                end_when_ashore=False, shoreline_penalty=1.0, shore_charge="net", kw=1.0, kc=1.0, dt=1.0, gamma=0.5)
INT_ROWS = ("steps", "particles", "coastal_before", "recovered_total", "arrived_total", "arrived", "fuel", "released")


def episode_arrays(count=2):
    rows = {name: np.zeros(count, np.int64) for name in INT_ROWS}
    rows.update(vessels=np.zeros((count, 1, 2), np.int64), recovered=np.zeros((count, 1), np.int64),
                emptied=np.zeros(count, bool), terminated=np.zeros(count, bool), truncated=np.zeros(count, bool),
                rewards=np.zeros(count))
    water = np.pad(np.ones((4, 5), bool), 1)
    return water, np.zeros((4, 5), bool), np.array([[0, 0], [1, 0]], np.int64), rows


@pytest.mark.parametrize("change", [
    lambda w, c, m, r: r.update(steps=np.zeros(2, np.int32)),
    lambda w, c, m, r: r.update(rewards=np.zeros(3)),
    lambda w, c, m, r: r.update(vessels=np.zeros((2, 2, 1), np.int64)),
    lambda w, c, m, r: r.update(recovered=np.zeros((2, 2), np.int64)[:, :1]),        # not C-ordered
    lambda w, c, m, r: r["fuel"].setflags(write=False),
    lambda w, c, m, r: r.update(fuel=r["fuel"][:1]),
])
def test_episode_kernel_refuses_arrays_it_was_not_made_for(change):
    water, coastal, moves, rows = episode_arrays()
    change(water, coastal, moves, rows)
    with pytest.raises(ValueError, match="expected a C-ordered"):
        Episodes(SETTINGS, water, coastal, moves, rows)


def test_episode_kernel_calls_check_their_arguments():
    water, coastal, moves, rows = episode_arrays()
    kernel = Episodes(SETTINGS, water, coastal, moves, rows)
    going = np.ones(2, bool)
    assert not kernel.move(np.array([[0], [2]], np.int64), going)      # move 2 does not exist
    assert kernel.move(np.array([[1], [0]], np.int64), going) and rows["vessels"][:, 0].tolist() == [[2, 0], [0, 0]]
    with pytest.raises(ValueError, match="actions"):
        kernel.move(np.zeros((2, 2), np.int64), going)
    rows["vessels"][1, 0] = (10**7, 0)       # a vessel off the map is refused, not read past the water
    with pytest.raises(ValueError, match="vessel 0 of episode 1 is off the map"):
        kernel.move(np.array([[1], [1]], np.int64), going)
    assert rows["vessels"][0, 0].tolist() == [2, 0]                     # nothing moved
    assert kernel.move(np.array([[1], [1]], np.int64), np.array([True, False]))  # an episode not going is not read
    rows["vessels"][1, 0] = (0, -3)
    with pytest.raises(ValueError, match="off the map"):
        kernel.move(np.zeros((2, 1), np.int64), going)
    with pytest.raises(IndexError, match="episode 2 is not in the batch"):
        kernel.recover([2], [np.zeros((2, 1))])
    with pytest.raises(ValueError, match="2 x N"):
        kernel.recover([0], [np.zeros((3, 1))])
    with pytest.raises(IndexError, match="a particle lies off the map"):
        kernel.recover([0], [np.array([[4.5], [0.0]])])
    # Charging once, an episode is told its particles first; positions it was not told of are refused.
    once = Episodes({**SETTINGS, "shore_charge": "once"}, water, coastal, moves, rows)
    with pytest.raises(IndexError, match="do not match the episode's"):
        once.recover([0], [np.array([[1.5], [0.0]])])
    currents = np.zeros((5, 4))
    with pytest.raises(ValueError, match="v"):
        once.start(0, np.zeros((4, 5)), currents, np.zeros(2), np.zeros((2, 1)), np.zeros(1, bool))
    with pytest.raises(IndexError, match="episode 2"):
        once.start(2, currents, currents, np.zeros(2), np.zeros((2, 1)), np.zeros(1, bool))
    with pytest.raises(ValueError, match="charged"):
        once.start(0, currents, currents, np.zeros(2), np.zeros((2, 1)), np.zeros(2, bool))
    once.start(0, currents, currents, np.zeros(2), np.array([[1.5], [0.0]]), np.zeros(1, bool))
    once.recover([0], [np.array([[1.5], [0.0]])])
    assert once.charged(0).tolist() == [False] and once.positions_before(0).tolist() == [[1.5], [0.0]]


def test_window_kernel_checks_its_arrays():
    records = np.zeros((2, 7, 7, 3), np.uint8)
    vessels, fuel = np.zeros((2, 1, 2), np.int64), np.zeros(2, np.int64)
    with pytest.raises(ValueError, match="view odd"):
        WindowsUint8(records, vessels, fuel, 4, 1, True, -1)
    with pytest.raises(ValueError, match="records"):
        WindowsUint8(records.astype(np.float32), vessels, fuel, 3, 1, True, -1)
    kernel = WindowsUint8(records, vessels, fuel, 3, 1, True, -1)
    with pytest.raises(ValueError, match="map's shape"):
        kernel.gather(0, np.zeros((4, 4)))
    with pytest.raises(ValueError, match="out"):
        kernel.write([0], np.zeros((2, 3, 3, 2), np.uint8))
    vessels[0, 0] = (5, 0)
    with pytest.raises(ValueError, match="vessel 0 of episode 0 is off the map"):
        kernel.gather(0, None)
    vessels[0, 0] = (0, 0)
    out = np.full((2, 3, 3, 3), 7, np.uint8)
    kernel.gather(1, np.ones((5, 5)))
    kernel.write([1], out)
    assert (out[0] == 7).all() and out[1, 1, 1, 0] == 255 and out[1, 0, 0, 0] == 0   # beyond the edge: no oil


def test_whole_map_kernel_checks_its_arguments_and_clips_as_numpy_does():
    from marlinth_tools.envs._batch_kernels import WholeMap

    land = np.zeros((3, 4), np.float32)
    land[0, 0] = 1.0
    vessels = np.array([[[1, 2]], [[2, 3]]], np.int64)
    kernel = WholeMap(land, vessels)
    out = np.full((2, 3, 3, 4), 7.0, np.float32)
    density = np.asfortranarray(np.array([[-0.5, 0.25, 1.5, -0.0], [0.0, 1.0, 2.0, np.nan], [3.0, 0.1, 0.2, 0.3]]))
    kernel.write([1], [density], out)
    expected = np.minimum(np.maximum(density, 0.0), 1.0).astype(np.float32)
    assert np.array_equal(out[1, 0], expected, equal_nan=True)
    assert np.array_equal(np.signbit(out[1, 0]), np.signbit(expected))     # -0.0 as NumPy leaves it
    assert np.array_equal(out[1, 1], land) and out[1, 2].sum() == 1.0 and out[1, 2, 2, 3] == 1.0
    assert (out[0] == 7.0).all()                                 # only the episodes asked for are written
    kernel.write([0], [None], out)
    assert (out[0, 0] == 0).all() and out[0, 2, 1, 2] == 1.0
    with pytest.raises(IndexError, match="episode 2 is not in the batch"):
        kernel.write([2], [None], out)
    with pytest.raises(ValueError, match="map's shape"):
        kernel.write([0], [np.zeros((4, 3))], out)
    with pytest.raises(ValueError, match="out"):
        kernel.write([0], [None], out[:, :2])
    vessels[0, 0] = (3, 0)
    with pytest.raises(ValueError, match="vessel 0 of episode 0 is off the map"):
        kernel.write([0], [None], out)
