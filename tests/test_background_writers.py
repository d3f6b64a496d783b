"""Files written on threads of their own (the GIF's encoding, the .npz beside the pictures): their
errors reach the caller, and nothing is left running or open."""

import threading

import numpy as np
import pytest
from PIL import Image, ImageSequence

from marlinth_tools.aside import written_aside
from marlinth_tools.drawing import gif_writer
from marlinth_tools.drawing.gif_writer import GifWriter


def frame(shade: int, height: int = 12, width: int = 16) -> np.ndarray:
    rgba = np.full((height, width, 4), 255, dtype=np.uint8)
    rgba[..., :3] = shade
    return rgba


def test_frames_given_in_the_same_memory_are_each_written_as_they_were(tmp_path):
    memory = frame(0)
    with GifWriter(tmp_path / "a.gif", fps=5) as gif:
        for shade in (10, 120, 240, 60, 200):  # more frames than the encoder is let ahead
            memory[...] = frame(shade)
            gif.add(memory)  # RGBA: the alpha is left out
    with Image.open(tmp_path / "a.gif") as read:
        shades = [int(np.asarray(f.convert("RGB"))[0, 0, 0]) for f in ImageSequence.Iterator(read)]
        assert shades == [10, 120, 240, 60, 200] and read.info["duration"] == 200


def test_a_frame_of_another_size_is_refused_in_the_caller(tmp_path):
    threads = threading.active_count()
    with pytest.raises(ValueError, match="GIF frame 1 is 10 x 12 pixels, the first was 16 x 12"):
        with GifWriter(tmp_path / "b.gif", fps=10) as gif:
            gif.add(frame(5))
            gif.add(frame(5, width=10))
    assert threading.active_count() == threads


def test_an_error_of_the_encoding_thread_is_raised_in_the_caller(tmp_path, monkeypatch):
    def full_disk(*args, **kwargs):
        raise OSError(28, "No space left on device")

    monkeypatch.setattr(gif_writer.GifImagePlugin, "getdata", full_disk)
    threads = threading.active_count()
    with pytest.raises(OSError, match="No space left"):
        with GifWriter(tmp_path / "c.gif", fps=10) as gif:
            for shade in range(0, 250, 10):
                gif.add(frame(shade))
    assert threading.active_count() == threads


def test_a_writer_aside_is_waited_for_and_its_error_raised():
    threads = threading.active_count()
    done = []
    with written_aside(lambda: done.append("written")):
        pass
    assert done == ["written"]

    def failing():
        raise OSError(28, "No space left on device")

    with pytest.raises(OSError, match="No space left"):
        with written_aside(failing):
            pass
    # The block's own error wins, once the writer is done.
    finished = threading.Event()
    with pytest.raises(KeyError):
        with written_aside(lambda: finished.wait(0.2) or finished.set()):
            raise KeyError("drawing failed")
    assert finished.is_set() and threading.active_count() == threads
