"""Pictures of a run: the final density as a PNG and the spill over time as a GIF.

Figures are drawn on matplotlib's Agg canvas directly, without pyplot, so no screen is needed and
importing this module never changes the backend of a program that also plots interactively.

Orientation: the map, `density` and the normalized density are x_size x y_size with x the row,
so they are drawn as images as they are (row 0 at the top, which is north on the bundled maps).
Without a georeference the axes count cells and cell (x, y) is drawn centred on image column y,
row x; with one (see geo.georeference) they are longitude and latitude, and the image covers the
map's bounding box.

`draw_spill` draws one state (map, oil, sources, wind and currents) onto given axes, from plain
arrays, so that other pictures can reuse it; the PNG and the GIF of a run are built on it.
"""

from __future__ import annotations

from dataclasses import dataclass
from pathlib import Path
from typing import Callable, Iterable

import numpy as np
import PIL.Image
from matplotlib.backends.backend_agg import FigureCanvasAgg
from matplotlib.colors import ListedColormap
from matplotlib.figure import Figure
from matplotlib.patches import Patch

from ..geo import Georeference
from ..scenario import RunResult

WATER = (0.86, 0.92, 0.97)
LAND = (0.80, 0.74, 0.60)
OIL_COLORMAP = "magma_r"
CURRENT_COLOUR = (0.35, 0.45, 0.65, 0.45)
WIND_COLOUR = (0.10, 0.35, 0.15)
# Densities below this are not drawn, so open water stays water-coloured.
VISIBLE_DENSITY = 1e-3
# About this many current arrows along the map's longer side.
CURRENT_ARROWS = 24


@dataclass(frozen=True)
class SpillScene:
    """What stays the same in every picture of one run."""

    grid: np.ndarray                      # map cell values, x_size x y_size
    source_points: np.ndarray | None      # int, 2 x S: row 0 x, row 1 y
    wind: np.ndarray | None               # 2 floats: along x, along y
    u: np.ndarray | None = None           # current along y, y_size x x_size
    v: np.ndarray | None = None           # current along x, y_size x x_size
    georeference: Georeference | None = None


def density_label(plain: bool) -> str:
    kind = ("plain (each cell's own oil)" if plain
            else "smoothed; plain in the map's outer band, which the smoothing leaves out")
    return f"oil per cell, share of cell capacity\n{kind}"


def _new_figure(grid: np.ndarray, width_inches: float) -> Figure:
    x_size, y_size = grid.shape
    height = max(3.5, width_inches * 0.8 * x_size / max(y_size, 1) + 1.0)
    figure = Figure(figsize=(width_inches, height), layout="constrained")
    FigureCanvasAgg(figure)
    return figure


def _extent(georeference: Georeference | None):
    return georeference.extent if georeference is not None else None


def _draw_map(axes, grid: np.ndarray, georeference: Georeference | None = None) -> None:
    axes.imshow((grid == 1).astype(np.int8), cmap=ListedColormap([LAND, WATER]), vmin=0, vmax=1,
                interpolation="nearest", extent=_extent(georeference))
    if georeference is None:
        axes.set_xlabel("y (column of the map file)")
        axes.set_ylabel("x (line of the map file)")
    else:
        axes.set_xlabel("longitude (°E)")
        axes.set_ylabel("latitude (°N)")
        axes.set_aspect(1 / np.cos(np.radians(georeference.mid_latitude)))


def _drawing_points(points: np.ndarray, georeference: Georeference | None, cell_centres: bool) -> np.ndarray:
    """Positions (2 x N, row 0 x, row 1 y) as drawing coordinates (2 x N: horizontal, vertical)."""
    points = np.asarray(points, dtype=np.float64).reshape(2, -1)
    if georeference is not None:
        return georeference.lonlat_of_positions(points + (0.5 if cell_centres else 0.0))
    offset = 0.0 if cell_centres else -0.5
    return np.vstack([points[1] + offset, points[0] + offset])


def _mark_sources(axes, source_points: np.ndarray, georeference: Georeference | None = None) -> None:
    if source_points is not None and np.size(source_points):
        horizontal, vertical = _drawing_points(source_points, georeference, cell_centres=True)
        axes.scatter(horizontal, vertical, marker="*", s=160, c="red", edgecolors="white", linewidths=0.8,
                     zorder=4, label="source")


def _draw_currents(axes, scene: SpillScene) -> None:
    if scene.u is None or scene.v is None or scene.u.shape != scene.v.shape or scene.u.size == 0:
        return
    y_size, x_size = scene.u.shape
    if (x_size, y_size) != scene.grid.shape:
        return  # not in the generated orientation: nothing sound to draw
    stride = max(1, int(np.ceil(max(x_size, y_size) / CURRENT_ARROWS)))
    xs, ys = np.meshgrid(np.arange(stride // 2, x_size, stride), np.arange(stride // 2, y_size, stride),
                         indexing="ij")
    water = scene.grid[xs, ys] == 1
    xs, ys = xs[water], ys[water]
    along_x, along_y = scene.v[ys, xs], scene.u[ys, xs]
    positions = _drawing_points(np.vstack([xs, ys]), scene.georeference, cell_centres=True)
    # Arrows in drawing units: y grows to the right, x grows downwards (south).
    scale = stride * 0.45 / max(float(np.max(np.hypot(along_x, along_y), initial=0.0)), 1e-12)
    cell = scene.georeference.cell_deg if scene.georeference is not None else 1.0
    horizontal = along_y * scale * cell
    vertical = (-along_x if scene.georeference is not None else along_x) * scale * cell
    axes.quiver(positions[0], positions[1], horizontal, vertical, angles="xy", scale_units="xy", scale=1,
                color=CURRENT_COLOUR, width=0.0025, headwidth=4, zorder=2)


def _draw_wind(axes, wind: np.ndarray | None) -> None:
    """An arrow in the lower left corner, pointing where the wind blows (screen directions: x is
    down, y to the right, as on the map)."""
    if wind is None or np.size(wind) != 2:
        return
    along_x, along_y = float(wind[0]), float(wind[1])
    speed = float(np.hypot(along_x, along_y))
    centre = np.array([0.1, 0.12])
    text = f"wind {along_x:.2g}, {along_y:.2g}\n(along x, along y)"
    if speed > 0:
        direction = np.array([along_y, -along_x]) / speed * 0.06
        axes.annotate("", xy=tuple(centre + direction), xytext=tuple(centre - direction),
                      xycoords="axes fraction",
                      arrowprops=dict(arrowstyle="-|>", color=WIND_COLOUR, lw=2.5, mutation_scale=18),
                      zorder=5)
    axes.text(centre[0], centre[1] - 0.07, text, transform=axes.transAxes, ha="center", va="top",
              fontsize="x-small", color=WIND_COLOUR,
              bbox=dict(boxstyle="round,pad=0.2", facecolor="white", alpha=0.7, linewidth=0))


def _legend(axes, with_sources: bool) -> None:
    handles = [Patch(facecolor=WATER, edgecolor="grey", label="water"),
               Patch(facecolor=LAND, edgecolor="grey", label="land")]
    if with_sources:
        handles += axes.get_legend_handles_labels()[0]
    axes.legend(handles=handles, loc="upper right", fontsize="small", framealpha=0.85)


def density_layer(density: np.ndarray, grid: np.ndarray) -> np.ma.MaskedArray:
    return np.ma.masked_where((density < VISIBLE_DENSITY) | (grid != 1), density)


def draw_spill(axes, scene: SpillScene, density: np.ndarray, top: float):
    """Draws the map, the oil (on a scale from 0 to `top`), the currents, the wind and the sources
    onto `axes`; returns the oil's image (for a colour bar, or to update it frame by frame)."""
    _draw_map(axes, scene.grid, scene.georeference)
    _draw_currents(axes, scene)
    image = axes.imshow(density_layer(density, scene.grid), cmap=OIL_COLORMAP, vmin=0, vmax=top,
                        interpolation="nearest", extent=_extent(scene.georeference), zorder=3)
    _mark_sources(axes, scene.source_points, scene.georeference)
    _draw_wind(axes, scene.wind)
    _legend(axes, with_sources=scene.source_points is not None and np.size(scene.source_points) > 0)
    return image


def colour_top(frames: list[np.ndarray]) -> float:
    """One scale for every picture of a run: up to the largest density of any frame."""
    return max(max((float(np.nanmax(frame)) for frame in frames if frame.size), default=0.0),
               VISIBLE_DENSITY * 10)


def scene_of(result: RunResult, georeference: Georeference | None = None) -> SpillScene:
    final = result.final
    return SpillScene(grid=result.grid, source_points=final.get("source_points"), wind=final.get("wind_speed"),
                      u=final.get("u"), v=final.get("v"), georeference=georeference)


def _title(result: RunResult, step: int, afloat: int) -> str:
    return f"{result.map_source.name}: step {step}, {afloat} particles afloat"


def save_final_png(result: RunResult, path: Path, georeference: Georeference | None = None) -> None:
    figure = _new_figure(result.grid, width_inches=8.0)
    axes = figure.add_subplot()
    image = draw_spill(axes, scene_of(result, georeference), result.frames[-1], colour_top(result.frames))
    figure.colorbar(image, ax=axes, shrink=0.85, label=density_label(result.plain))
    axes.set_title(_title(result, result.frame_steps[-1], result.frame_afloat[-1]))
    figure.savefig(path, dpi=100)


def save_animation_gif(result: RunResult, path: Path, fps: float, georeference: Georeference | None = None,
                       progress: Callable[[Iterable[int]], Iterable[int]] = iter) -> None:
    """One frame per recorded step, on the scale of the PNG.

    Everything but the oil and the title is drawn once; each frame then draws only the oil, the
    title and what lies above the oil (sources, wind, legend) onto a copy of that background."""
    figure = _new_figure(result.grid, width_inches=8.0)
    axes = figure.add_subplot()
    image = draw_spill(axes, scene_of(result, georeference), result.frames[0], colour_top(result.frames))
    figure.colorbar(image, ax=axes, shrink=0.85, label=density_label(result.plain))
    axes.set_title(_title(result, result.frame_steps[-1], result.frame_afloat[-1]))
    canvas = figure.canvas
    canvas.draw()  # lays the figure out, with the longest title
    figure.set_layout_engine("none")
    above = sorted((artist for artist in axes.get_children()
                    if artist.get_zorder() > image.get_zorder() and artist.get_visible()),
                   key=lambda artist: artist.get_zorder())
    image.set_visible(False)
    axes.title.set_visible(False)
    canvas.draw()
    background = canvas.copy_from_bbox(figure.bbox)
    image.set_visible(True)
    axes.title.set_visible(True)

    frames = []
    for index in progress(range(len(result.frames))):
        canvas.restore_region(background)
        image.set_data(density_layer(result.frames[index], result.grid))
        axes.title.set_text(_title(result, result.frame_steps[index], result.frame_afloat[index]))
        axes.draw_artist(image)
        for artist in above:
            axes.draw_artist(artist)
        axes.draw_artist(axes.title)
        rgb = np.asarray(canvas.buffer_rgba())[..., :3]
        frames.append(PIL.Image.fromarray(rgb).quantize(colors=255, method=PIL.Image.Quantize.FASTOCTREE, dither=PIL.Image.Dither.NONE))
    # Whole hundredths of a second: GIF stores frame durations in those.
    duration = max(10, int(round(1000.0 / fps / 10.0)) * 10)
    frames[0].save(path, format="GIF", save_all=True, append_images=frames[1:], duration=duration, loop=0,
                   disposal=1)
