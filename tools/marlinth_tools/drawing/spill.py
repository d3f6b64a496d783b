"""Pictures of a run: the final smoothed density as a PNG and the spill over time as a GIF.

Figures are drawn on matplotlib's Agg canvas directly, without pyplot, so no screen is needed and
importing this module never changes the backend of a program that also plots interactively.

Orientation: the map, `density` and the normalized density are x_size x y_size with x the row,
so they are drawn as images as they are (row 0 at the top, which is north on the bundled maps),
and a point at cell (x, y) is drawn at image column y, row x."""

from __future__ import annotations

from pathlib import Path
from typing import Callable, Iterable

import numpy as np
from matplotlib.animation import PillowWriter
from matplotlib.backends.backend_agg import FigureCanvasAgg
from matplotlib.colors import ListedColormap
from matplotlib.figure import Figure

from ..scenario import RunResult

WATER = (0.86, 0.92, 0.97)
LAND = (0.80, 0.74, 0.60)
OIL_COLORMAP = "magma_r"
# Smoothed values below this are not drawn, so open water stays water-coloured.
VISIBLE_DENSITY = 1e-3


def _new_figure(grid: np.ndarray, width_inches: float) -> Figure:
    x_size, y_size = grid.shape
    height = max(3.0, width_inches * 0.85 * x_size / max(y_size, 1) + 0.8)
    figure = Figure(figsize=(width_inches, height), layout="constrained")
    FigureCanvasAgg(figure)
    return figure


def _draw_map(axes, grid: np.ndarray) -> None:
    axes.imshow((grid == 1).astype(np.int8), cmap=ListedColormap([LAND, WATER]), vmin=0, vmax=1,
                interpolation="nearest")
    axes.set_xlabel("y (column of the map file)")
    axes.set_ylabel("x (line of the map file)")


def _density_layer(density: np.ndarray, grid: np.ndarray) -> np.ma.MaskedArray:
    return np.ma.masked_where((density < VISIBLE_DENSITY) | (grid != 1), density)


def _mark_sources(axes, source_points: np.ndarray) -> None:
    if source_points.size:
        axes.scatter(source_points[1], source_points[0], marker="*", s=140, c="red",
                     edgecolors="white", linewidths=0.8, zorder=3, label="source")
        axes.legend(loc="upper right", fontsize="small", framealpha=0.8)


def _title(result: RunResult, step: int, afloat: int) -> str:
    return f"{result.map_source.name}: step {step}, {afloat} particles afloat"


def save_final_png(result: RunResult, path: Path) -> None:
    density = result.final["normalized_density"]
    figure = _new_figure(result.grid, width_inches=7.5)
    axes = figure.add_subplot()
    _draw_map(axes, result.grid)
    top = max(float(density.max()), VISIBLE_DENSITY * 10)
    image = axes.imshow(_density_layer(density, result.grid), cmap=OIL_COLORMAP, vmin=0, vmax=top,
                        interpolation="nearest")
    _mark_sources(axes, result.final["source_points"])
    figure.colorbar(image, ax=axes, shrink=0.85, label="oil per cell, share of cell capacity (smoothed)")
    axes.set_title(_title(result, result.frame_steps[-1], result.afloat_per_step[-1]))
    figure.savefig(path, dpi=100)


def save_animation_gif(result: RunResult, path: Path, fps: float,
                       progress: Callable[[Iterable[int]], Iterable[int]] = iter) -> None:
    """One frame per recorded step, on one colour scale for the whole run."""
    figure = _new_figure(result.grid, width_inches=6.0)
    axes = figure.add_subplot()
    _draw_map(axes, result.grid)
    top = max(max(float(frame.max()) for frame in result.frames), VISIBLE_DENSITY * 10)
    image = axes.imshow(_density_layer(result.frames[0], result.grid), cmap=OIL_COLORMAP, vmin=0,
                        vmax=top, interpolation="nearest")
    _mark_sources(axes, result.final["source_points"])
    figure.colorbar(image, ax=axes, shrink=0.85, label="oil per cell (smoothed)")
    axes.set_title(_title(result, result.frame_steps[0], result.frame_afloat[0]))
    # Lay the figure out once: re-running the layout engine for every frame triples the drawing time.
    figure.canvas.draw()
    figure.set_layout_engine("none")
    writer = PillowWriter(fps=fps)
    with writer.saving(figure, str(path), dpi=70):
        for index in progress(range(len(result.frames))):
            image.set_data(_density_layer(result.frames[index], result.grid))
            # The title changes every frame, so no two frames are identical and the GIF keeps them all.
            axes.set_title(_title(result, result.frame_steps[index], result.frame_afloat[index]))
            writer.grab_frame()
