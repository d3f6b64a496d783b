"""What both environments' `render()` and `close()` share: a renderer built on the first frame."""

from __future__ import annotations

import numpy as np


class RendersTask:
    """For an environment with `task`, `render_mode`, `metadata["render_fps"]` and `_renderer`."""

    def _render_frame(self) -> np.ndarray | None:
        if self.task.sim is None:
            raise RuntimeError("call reset() before render()")
        if self._renderer is not None and self._renderer.grid is not self.task.grid:
            self.close()  # a coastline level's episode on another map: drawn afresh
        if self._renderer is None:
            from .rendering import SpillRenderer  # matplotlib (the tools extra) only when drawing
            self._renderer = SpillRenderer(self.task, human=self.render_mode == "human",
                                           fps=self.metadata["render_fps"])
        frame = self._renderer.draw(self.task)
        return frame if self.render_mode == "rgb_array" else None

    def close(self):
        if self._renderer is not None:
            self._renderer.close()
            self._renderer = None
