"""An animated GIF written frame by frame, as the frames are drawn.

Pillow's `save(..., save_all=True)` keeps every frame until the last one is given; this writer hands
each frame to Pillow's GIF encoder (`GifImagePlugin.getheader` and `getdata`) and writes it at once,
so memory holds a few frames whatever the length of the animation. Every frame is reduced to its own
palette of at most 255 colours (a local colour table), so that frames of different colours keep
them all.

The reduction to a palette and the encoding (a third of a frame's time) run on a thread of their own,
in the order the frames were given, while the next frame is drawn: Pillow lets go of the interpreter
lock for both."""

from __future__ import annotations

import queue
import threading
from pathlib import Path

import numpy as np
import PIL.Image
from PIL import GifImagePlugin

# Frames handed to the encoding thread and not yet written: the drawing waits when it is this far ahead.
FRAMES_AHEAD = 3
_END = None


def frame_duration_ms(fps: float) -> int:
    """Whole hundredths of a second, at least one: GIF stores frame durations in those."""
    return max(10, int(round(1000.0 / fps / 10.0)) * 10)


class GifWriter:
    """`with GifWriter(path, fps) as gif: gif.add(rgb)` for each frame (height x width x 3 or 4, uint8,
    RGB or RGBA whose alpha is left out; it is copied, so the caller may draw the next frame into the
    same memory)."""

    def __init__(self, path: Path, fps: float):
        self.path = Path(path)
        self.duration = frame_duration_ms(fps)
        self.frames = 0
        self._file = None
        self._shape: tuple[int, int] | None = None
        self._queue: queue.Queue = queue.Queue(maxsize=FRAMES_AHEAD)
        self._thread: threading.Thread | None = None
        self._failure: BaseException | None = None

    def __enter__(self) -> GifWriter:
        self._file = open(self.path, "wb")
        self._thread = threading.Thread(target=self._encode_frames, name="gif-encoder", daemon=True)
        self._thread.start()
        return self

    def add(self, rgb: np.ndarray) -> None:
        self._raise_failure()
        shape = rgb.shape[:2]
        if self._shape is None:
            self._shape = shape
        elif shape != self._shape:
            raise ValueError(f"GIF frame {self.frames} is {shape[1]} x {shape[0]} pixels, the first was "
                             f"{self._shape[1]} x {self._shape[0]}")
        # A plain copy of whole pixels, the quickest; the alpha is dropped on the encoding thread.
        self._put(np.array(rgb, dtype=np.uint8, order="C"))
        self.frames += 1

    def _put(self, item) -> None:
        # Waits for room, but not for a thread that has stopped on an error.
        while True:
            try:
                self._queue.put(item, timeout=0.1)
                return
            except queue.Full:
                self._raise_failure()

    def _raise_failure(self) -> None:
        if self._failure is not None:
            raise self._failure

    def _encode_frames(self) -> None:
        first = True
        try:
            while True:
                rgb = self._queue.get()
                if rgb is _END:
                    return
                frame = PIL.Image.fromarray(np.ascontiguousarray(rgb[..., :3])).quantize(colors=255, method=PIL.Image.Quantize.FASTOCTREE,
                                                          dither=PIL.Image.Dither.NONE)
                if first:
                    header, _ = GifImagePlugin.getheader(frame, None, {"loop": 0, "duration": self.duration})
                    for chunk in header:
                        self._file.write(chunk)
                    first = False
                for chunk in GifImagePlugin.getdata(frame, (0, 0), duration=self.duration, disposal=1,
                                                    include_color_table=True):
                    self._file.write(chunk)
        except BaseException as failure:  # handed to the drawing thread, which raises it
            self._failure = failure
            while self._queue.get() is not _END:  # let the drawing thread finish its puts
                pass

    def _stop(self) -> None:
        if self._thread is not None and self._thread.is_alive():
            self._put_end()
            self._thread.join()

    def _put_end(self) -> None:
        while self._thread.is_alive():
            try:
                self._queue.put(_END, timeout=0.1)
                return
            except queue.Full:
                continue

    def __exit__(self, kind, error, trace) -> None:
        try:
            self._stop()
            if kind is None:
                self._raise_failure()
                if self.frames == 0:
                    raise ValueError("a GIF needs at least one frame")
                self._file.write(b";")  # the GIF trailer
        finally:
            self._file.close()
