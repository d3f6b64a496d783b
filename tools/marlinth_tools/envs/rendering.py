"""Pictures of the spill-response task: the map, the oil, the sources, the vessels and their sweeps.

The figure is built once per environment and only its data change from frame to frame. For
"rgb_array" it lives on matplotlib's Agg canvas, without pyplot, so no screen is needed. For "human"
it is a pyplot window when matplotlib has an interactive backend (a display); without one (a server,
a test run) pyplot falls back to Agg, the frames are drawn off screen and a warning says so once."""

from __future__ import annotations

import numpy as np
from matplotlib.backends.backend_agg import FigureCanvasAgg
from matplotlib.figure import Figure
from matplotlib.patches import Circle, Rectangle

from ..drawing.spill import OIL_COLORMAP, density_layer, _draw_map

VESSEL_COLORS = ("tab:blue", "tab:green", "tab:orange", "tab:purple", "tab:cyan", "tab:olive")
_NON_INTERACTIVE = {"agg", "cairo", "pdf", "pgf", "ps", "svg", "template"}


class SpillRenderer:
    def __init__(self, task, human: bool = False, fps: float = 8):
        x_size, y_size = task.grid.shape
        width = 6.0
        size = (width, max(3.0, width * 0.85 * x_size / max(y_size, 1) + 0.6))
        self.human = human
        self.pause = 1.0 / fps
        self.pyplot = None
        if human:
            from matplotlib import pyplot
            self.pyplot = pyplot
            self.figure = pyplot.figure(figsize=size, layout="constrained")
            self.interactive = pyplot.get_backend().lower() not in _NON_INTERACTIVE
            if not self.interactive:
                import warnings
                warnings.warn("render_mode='human' without a display: frames are drawn off screen; use "
                              "render_mode='rgb_array' to get them as arrays", stacklevel=3)
        else:
            self.figure = Figure(figsize=size, layout="constrained")
            FigureCanvasAgg(self.figure)
        axes = self.axes = self.figure.add_subplot()
        self.grid = task.grid
        _draw_map(axes, task.grid)
        self.oil = axes.imshow(np.ma.masked_all(task.grid.shape), cmap=OIL_COLORMAP, vmin=0, vmax=1,
                               interpolation="nearest")
        self.figure.colorbar(self.oil, ax=axes, shrink=0.8, label="oil per cell, share of capacity (smoothed)")
        self.sources = axes.scatter([], [], marker="*", s=120, c="red", edgecolors="white", linewidths=0.8,
                                    zorder=3)
        settings = task.settings
        colors = [VESSEL_COLORS[k % len(VESSEL_COLORS)] for k in range(settings.vessels)]
        self.vessels = axes.scatter(np.zeros(settings.vessels), np.zeros(settings.vessels), marker="o", s=40,
                                    c=colors, edgecolors="black", linewidths=0.8, zorder=4)
        radius = settings.sweep_radius
        self.sweeps = []
        for color in colors:
            if settings.sweep_shape == "square":
                patch = Rectangle((0, 0), 2 * radius + 1, 2 * radius + 1, fill=False, edgecolor=color, linewidth=1.2)
            else:
                patch = Circle((0, 0), radius + 0.5, fill=False, edgecolor=color, linewidth=1.2)
            axes.add_patch(patch)
            self.sweeps.append(patch)
        self.radius = radius
        # The markers start at (0, 0) and a sweep may reach past the edge: keep the view on the map.
        axes.set_xlim(-0.5, y_size - 0.5)
        axes.set_ylim(x_size - 0.5, -0.5)
        self.laid_out = False

    def draw(self, task) -> np.ndarray | None:
        density = np.zeros(task.grid.shape) if task.emptied else task.sim.get_normalized_density(True)
        self.oil.set_data(density_layer(density, self.grid))
        sources = np.asarray(task.sim.source_points)
        self.sources.set_offsets(np.column_stack([sources[1], sources[0]]) if sources.size else np.empty((0, 2)))
        vessels = task.vessels
        self.vessels.set_offsets(np.column_stack([vessels[:, 1], vessels[:, 0]]))
        for patch, (x, y) in zip(self.sweeps, vessels):
            if isinstance(patch, Rectangle):
                patch.set_xy((y - self.radius - 0.5, x - self.radius - 0.5))
            else:
                patch.center = (y, x)
        self.axes.set_title(f"{task.map_source.name}: step {task.steps}, {task.afloat} afloat, "
                            f"{task.recovered_total} recovered", fontsize="medium")
        canvas = self.figure.canvas
        if not self.laid_out:
            # Laying the figure out once: the layout engine would cost more than the drawing itself.
            canvas.draw()
            self.figure.set_layout_engine("none")
            self.laid_out = True
        if self.human:
            if self.interactive:
                self.pyplot.pause(self.pause)
            else:
                canvas.draw()
            return None
        canvas.draw()
        return np.asarray(canvas.buffer_rgba())[..., :3].copy()

    def close(self) -> None:
        if self.pyplot is not None:
            self.pyplot.close(self.figure)
