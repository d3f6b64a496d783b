"""An animated GIF written frame by frame, as the frames are drawn.

Pillow's `save(..., save_all=True)` keeps every frame until the last one is given; this writer hands
each frame to Pillow's GIF encoder (`GifImagePlugin.getheader` and `getdata`) and writes it at once,
so memory holds one frame whatever the length of the animation. Every frame is reduced to its own
palette of at most 255 colours (a local colour table), so that frames of different colours keep
them all."""

from __future__ import annotations

from pathlib import Path

import numpy as np
import PIL.Image
from PIL import GifImagePlugin


def frame_duration_ms(fps: float) -> int:
    """Whole hundredths of a second, at least one: GIF stores frame durations in those."""
    return max(10, int(round(1000.0 / fps / 10.0)) * 10)


class GifWriter:
    """`with GifWriter(path, fps) as gif: gif.add(rgb)` for each frame (height x width x 3, uint8)."""

    def __init__(self, path: Path, fps: float):
        self.path = Path(path)
        self.duration = frame_duration_ms(fps)
        self.frames = 0
        self._file = None
        self._size: tuple[int, int] | None = None

    def __enter__(self) -> GifWriter:
        self._file = open(self.path, "wb")
        return self

    def add(self, rgb: np.ndarray) -> None:
        frame = PIL.Image.fromarray(np.ascontiguousarray(rgb[..., :3])).quantize(
            colors=255, method=PIL.Image.Quantize.FASTOCTREE, dither=PIL.Image.Dither.NONE)
        if self._size is None:
            self._size = frame.size
            header, _ = GifImagePlugin.getheader(frame, None, {"loop": 0, "duration": self.duration})
            for chunk in header:
                self._file.write(chunk)
        elif frame.size != self._size:
            raise ValueError(f"GIF frame {self.frames} is {frame.size}, the first was {self._size}")
        for chunk in GifImagePlugin.getdata(frame, (0, 0), duration=self.duration, disposal=1,
                                            include_color_table=True):
            self._file.write(chunk)
        self.frames += 1

    def __exit__(self, kind, error, trace) -> None:
        try:
            if kind is None:
                if self.frames == 0:
                    raise ValueError("a GIF needs at least one frame")
                self._file.write(b";")  # the GIF trailer
        finally:
            self._file.close()
