"""Frames kept as the cells that hold a value give back the dense frames bit for bit, in memory and
through final_state.npz."""

import numpy as np
import pytest

from marlinth_tools.frames import SparseFrames, dense_frames, per_area


def float_frames():
    """Frames of float64 values as a run computes them: +0.0 most places, -0.0, NaN, a value that is
    +0.0 once in float32, and an empty frame."""
    frames = np.zeros((3, 5, 7))
    frames[0, 1, 2], frames[0, 4, 6], frames[0, 0, 0] = 0.25, -0.0, np.nan
    frames[0, 3, 3] = 1e-50  # +0.0 in float32
    frames[1, 2, 5] = -1.5
    return frames


def test_frames_give_back_the_dense_frames_bit_for_bit():
    dense = float_frames()
    frames = SparseFrames((5, 7))
    for frame in dense:
        frames.append_dense(frame)
    expected = dense.astype(np.float32)
    assert frames.stack().dtype == np.float32
    assert np.array_equal(frames.stack().view(np.uint32), expected.view(np.uint32))
    assert np.array_equal(frames.dense(1).view(np.uint32), expected[1].view(np.uint32))
    # Only the cells that are not +0.0 are kept (-0.0 and NaN are), in ascending order.
    assert frames.cells[0].tolist() == [0, 1 * 7 + 2, 4 * 7 + 6] and frames.cells[2].size == 0
    assert frames.cells[0].dtype == np.int32


def test_cells_and_values_appended_drop_what_is_zero_in_the_frames_type():
    frames = SparseFrames((2, 3), np.int32)
    frames.append(np.array([0, 4, 5]), np.array([3, 0, -1]))
    assert frames.cells[0].tolist() == [0, 5] and frames.values[0].tolist() == [3, -1]
    assert frames.stack().tolist() == [[[3, 0, 0], [0, 0, -1]]]


def test_the_archive_holds_the_frames_and_gives_them_back(tmp_path):
    frames = SparseFrames((5, 7))
    for frame in float_frames():
        frames.append_dense(frame)
    np.savez(tmp_path / "state.npz", map=np.ones((5, 7), np.int32), **frames.archive_arrays())
    with np.load(tmp_path / "state.npz") as archive:
        assert archive["frame_start"].tolist() == [0, 3, 4, 4]
        read = dense_frames(archive)
    assert np.array_equal(read.view(np.uint32), frames.stack().view(np.uint32))
    with pytest.raises(KeyError, match="no frames in this archive: frame_start, frame_cell, frame_value missing"):
        dense_frames({"map": np.ones((5, 7))})


def test_oil_per_area_is_what_the_dense_frames_divided_give():
    counts = SparseFrames((3, 4), np.int32)
    counts.append(np.array([1, 6, 11]), np.array([2, 5, 1], np.int32))
    counts.append_empty()
    area = np.linspace(0.5, 3.0, 12).reshape(3, 4)
    expected = (counts.stack() / area).astype(np.float32)
    got = per_area(counts, area)
    assert got.dtype == np.float32 and np.array_equal(got.stack(), expected)
