"""Pictures of a run: the final density as a PNG and the spill over time as a GIF.

Figures are drawn on matplotlib's Agg canvas directly, without pyplot, so no screen is needed and
importing this module never changes the backend of a program that also plots interactively.

Orientation: the map, `density` and the normalized density are x_size x y_size with x the row,
so they are drawn as images as they are (row 0 at the top, which is north on the bundled maps).
Without a georeference the axes count cells and cell (x, y) is drawn centred on image column y,
row x; with one (see geo.georeference) they are longitude and latitude, the image covers the
map's bounding box, and a degree of longitude is drawn cos(middle latitude) as long as a degree of
latitude, so that the map keeps its true proportions (an equirectangular view at the middle
latitude).

Runs in real units draw the oil per area (particles, or tonnes or m³, per km²), their currents in
m/s with a scale arrow, the wind as given in m/s, and the model time in every title.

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
from matplotlib.ticker import FuncFormatter

from ..geo import Georeference
from ..scenario import RunResult
from ..scenario.outputs import particle_share

WATER = (0.86, 0.92, 0.97)
LAND = (0.80, 0.74, 0.60)
OIL_COLORMAP = "magma_r"
CURRENT_COLOUR = (0.35, 0.45, 0.65, 0.45)
WIND_COLOUR = (0.10, 0.35, 0.15)
# Stranded oil: a colour of its own, apart from the oil's colour map and from land and water.
STRANDED_COLOUR = (0.0, 0.62, 0.45)
# Densities below this are not drawn, so open water stays water-coloured.
VISIBLE_DENSITY = 1e-3
# Maps drawn flatter than this (height over width) get a wider figure and the legend below.
FLAT = 0.4
# Room on the right of a picture for its colour bar, in inches.
COLOUR_BAR_INCHES = 1.3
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
    wind_ms: tuple[float, float] | None = None  # real units: the wind given (east, north), in m/s
    wind_note: str = ""                         # how it was taken ("uniform", "mean of the file ...")
    current_ms: tuple[np.ndarray, np.ndarray] | None = None  # real units: east, north m/s, x_size x y_size
    start: np.datetime64 | None = None          # model time of the reset
    step_seconds: float | None = None           # real units: length of a step


def density_label(plain: bool) -> str:
    kind = ("plain (each cell's own oil)" if plain
            else "smoothed (plain in the map's outer band)")
    return f"oil per cell, share of cell capacity\n{kind}"


def per_area_label(unit: str | None, per_particle: float | None) -> str:
    """The colour bar's label for oil per area: particles, or an amount of oil, per km²."""
    if unit is None:
        return "oil, particles per km²"
    return f"oil, {unit} per km²\n(one particle: {per_particle:.3g} {unit})"


def _display_ratio(grid: np.ndarray, georeference: Georeference | None) -> float:
    """Height over width of the map as drawn."""
    x_size, y_size = grid.shape
    if georeference is None:
        return x_size / max(y_size, 1)
    return (georeference.north - georeference.south) / (
        (georeference.east - georeference.west) * np.cos(np.radians(georeference.mid_latitude)))


def _new_figure(grid: np.ndarray, width_inches: float, georeference: Georeference | None = None) -> Figure:
    ratio = _display_ratio(grid, georeference)
    if ratio < FLAT:
        width_inches = min(2 * width_inches, width_inches * FLAT / ratio)
    # The map takes the width less the colour bar and the labels; the title and the axis label add
    # to its height.
    height = float(np.clip((width_inches - 2.4) * ratio + 1.4, 3.5, 3 * width_inches))
    figure = Figure(figsize=(width_inches, height), layout="constrained")
    FigureCanvasAgg(figure)
    return figure


def _degrees(hemispheres: str):
    """Tick labels such as 9.5°W, 0°, 38.2°N."""
    negative, positive = hemispheres

    def label(value, _position=None):
        if abs(value) < 1e-9:
            return "0°"
        return f"{abs(value):g}°{negative if value < 0 else positive}"
    return FuncFormatter(label)


def _extent(georeference: Georeference | None):
    return georeference.extent if georeference is not None else None


def _draw_map(axes, grid: np.ndarray, georeference: Georeference | None = None) -> None:
    axes.imshow((grid == 1).astype(np.int8), cmap=ListedColormap([LAND, WATER]), vmin=0, vmax=1,
                interpolation="nearest", extent=_extent(georeference))
    if georeference is None:
        axes.set_xlabel("y (column of the map file)")
        axes.set_ylabel("x (line of the map file)")
    else:
        axes.set_xlabel("longitude")
        axes.set_ylabel("latitude")
        axes.xaxis.set_major_formatter(_degrees("WE"))
        axes.yaxis.set_major_formatter(_degrees("SN"))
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
    positions = _drawing_points(np.vstack([xs, ys]), scene.georeference, cell_centres=True)
    geo = scene.georeference
    if scene.current_ms is not None and geo is not None:
        _draw_currents_ms(axes, scene, xs, ys, positions, stride)
        return
    along_x, along_y = scene.v[ys, xs], scene.u[ys, xs]
    # Arrows in drawing units: y grows to the right, x grows downwards (south).
    largest = float(np.max(np.hypot(along_x, along_y), initial=0.0))
    scale = stride * 0.45 / max(largest, 1e-12)
    horizontal = along_y * scale * (geo.lon_deg if geo is not None else 1.0)
    vertical = (-along_x * geo.cell_deg if geo is not None else along_x) * scale
    arrows = axes.quiver(positions[0], positions[1], horizontal, vertical, angles="xy", scale_units="xy",
                         scale=1, color=CURRENT_COLOUR, width=0.0025, headwidth=4, zorder=2)
    if largest > 0:
        key = _nice(largest)
        axes.quiverkey(arrows, 0.88, 0.03, key * scale * (geo.lon_deg if geo is not None else 1.0),
                       f"current field {key:g}", labelpos="W", coordinates="axes",
                       fontproperties={"size": "x-small"})


def _nice(value: float) -> float:
    """1, 2 or 5 times a power of ten, at most `value`."""
    power = 10.0 ** np.floor(np.log10(value))
    return float(max(m for m in (1.0, 2.0, 5.0) if m * power <= value * (1 + 1e-9)) * power)


def _draw_currents_ms(axes, scene: SpillScene, xs, ys, positions, stride: int) -> None:
    """Currents in m/s, drawn true to direction on the map's proportions, with a scale arrow."""
    geo = scene.georeference
    east, north = (np.asarray(c)[xs, ys] for c in scene.current_ms)
    largest = float(np.max(np.hypot(east, north), initial=0.0))
    if largest <= 0:
        return
    # Degrees of latitude per m/s: the longest arrow about 0.45 arrow spacings.
    scale = stride * geo.cell_deg * 0.45 / largest
    cos_lat = np.cos(np.radians(positions[1]))
    horizontal = east * scale / cos_lat
    vertical = north * scale
    arrows = axes.quiver(positions[0], positions[1], horizontal, vertical, angles="xy", scale_units="xy",
                         scale=1, color=CURRENT_COLOUR, width=0.0025, headwidth=4, zorder=2)
    key = _nice(largest)
    axes.quiverkey(arrows, 0.86, 0.03, key * scale / np.cos(np.radians(geo.mid_latitude)),
                   f"current {key:g} m/s", labelpos="W", coordinates="axes",
                   fontproperties={"size": "x-small"})


def _draw_wind(axes, wind: np.ndarray | None, wind_ms: tuple[float, float] | None = None, note: str = "") -> None:
    """An arrow in the lower left corner, pointing where the wind blows (screen directions: x is
    down, y to the right, as on the map; in real units east is right and north up), its text beside
    it. Placed in points from the corner, so that it keeps its direction and size on any map."""
    centre = np.array([26.0, 26.0])  # points from the lower left corner
    if wind_ms is not None:
        east, north = float(wind_ms[0]), float(wind_ms[1])
        speed = float(np.hypot(east, north))
        screen = np.array([east, north])
        text = f"wind {speed:.3g} m/s" + (f" toward {_compass(east, north)}" if speed > 0 else "") + \
            (f"\n{note}" if note else "")
    else:
        if wind is None or np.size(wind) != 2:
            return
        along_x, along_y = float(wind[0]), float(wind[1])
        speed = float(np.hypot(along_x, along_y))
        screen = np.array([along_y, -along_x])
        text = f"wind {along_x:.2g}, {along_y:.2g}\n(along x, along y)"
    if speed > 0:
        direction = screen / speed * 16.0
        axes.annotate("", xy=tuple(centre + direction), xycoords="axes points", xytext=tuple(centre - direction),
                      textcoords="axes points", zorder=5,
                      arrowprops=dict(arrowstyle="-|>", color=WIND_COLOUR, lw=2.5, mutation_scale=18,
                                      shrinkA=0, shrinkB=0))
    axes.annotate(text, xy=(centre[0] + 22, centre[1]), xycoords="axes points", ha="left", va="center",
                  fontsize="x-small", color=WIND_COLOUR, zorder=5,
                  bbox=dict(boxstyle="round,pad=0.2", facecolor="white", alpha=0.7, linewidth=0))


def _compass(east: float, north: float) -> str:
    """The direction a vector points to, on 16 compass points."""
    names = ("N", "NNE", "NE", "ENE", "E", "ESE", "SE", "SSE", "S", "SSW", "SW", "WSW", "W", "WNW", "NW", "NNW")
    bearing = np.degrees(np.arctan2(east, north)) % 360
    return names[int(np.floor(bearing / 22.5 + 0.5)) % 16]


def _legend(axes, with_sources: bool) -> None:
    handles = [Patch(facecolor=WATER, edgecolor="grey", label="water"),
               Patch(facecolor=LAND, edgecolor="grey", label="land")]
    labelled = axes.get_legend_handles_labels()[0]
    handles += [h for h in labelled if h.get_label() == "stranded"]
    if with_sources:
        handles += [h for h in labelled if h.get_label() == "source"]
    if _drawn_ratio(axes) < FLAT:
        # A flat map has no room for it: below the axis label instead.
        axes.legend(handles=handles, loc="upper center", bbox_to_anchor=(0.5, -0.3), ncols=len(handles),
                    fontsize="small", framealpha=0.85)
    else:
        axes.legend(handles=handles, loc="upper right", fontsize="small", framealpha=0.85)


def _drawn_ratio(axes) -> float:
    """Height over width of the axes' data as drawn."""
    (x0, x1), (y0, y1) = axes.get_xlim(), axes.get_ylim()
    aspect = axes.get_aspect()
    aspect = 1.0 if aspect == "equal" else (float(aspect) if aspect != "auto" else 1.0)
    return abs(y1 - y0) * aspect / max(abs(x1 - x0), 1e-12)


def density_layer(density: np.ndarray, grid: np.ndarray, visible: float = VISIBLE_DENSITY) -> np.ma.MaskedArray:
    hidden = density < visible if visible > 0 else density <= 0
    return np.ma.masked_where(hidden | (grid != 1), density)


def draw_stranded(axes, positions: np.ndarray | None, georeference: Georeference | None):
    """The stranded particles where they stopped, in their own colour; returns the artist."""
    points = np.zeros((2, 0)) if positions is None else np.asarray(positions, dtype=np.float64).reshape(2, -1)
    horizontal, vertical = _drawing_points(points, georeference, cell_centres=False)
    return axes.scatter(horizontal, vertical, s=9, marker="o", c=[STRANDED_COLOUR], edgecolors="black",
                        linewidths=0.3, zorder=4, label="stranded")


def draw_spill(axes, scene: SpillScene, density: np.ndarray, top: float, visible: float = VISIBLE_DENSITY,
               stranded: np.ndarray | None = None):
    """Draws the map, the oil (on a scale from 0 to `top`, from `visible` up), the currents, the
    wind, the sources and, when given (2 x K positions), the stranded oil onto `axes`; returns the
    oil's image (for a colour bar, or to update it frame by frame)."""
    _draw_map(axes, scene.grid, scene.georeference)
    _draw_currents(axes, scene)
    # imshow sets the axes' aspect unless told: keep the map's (see _draw_map).
    image = axes.imshow(density_layer(density, scene.grid, visible), cmap=OIL_COLORMAP, vmin=0, vmax=top,
                        interpolation="nearest", extent=_extent(scene.georeference), zorder=3,
                        aspect=axes.get_aspect())
    if stranded is not None:
        draw_stranded(axes, stranded, scene.georeference)
    _mark_sources(axes, scene.source_points, scene.georeference)
    _draw_wind(axes, scene.wind, scene.wind_ms, scene.wind_note)
    _legend(axes, with_sources=scene.source_points is not None and np.size(scene.source_points) > 0)
    return image


@dataclass(frozen=True)
class OilScale:
    """How a run's frames become the colours drawn: a factor from the frames' unit to the one
    shown, the label of the colour bar and the smallest value drawn."""

    factor: float
    label: str
    visible: float


def oil_scale(result: RunResult, amount: tuple[float, str] | None = None) -> OilScale:
    """Normalized densities as they are; particles per km² as they are, or times the oil of one
    particle when the spill's amount is given."""
    if not result.per_area:
        return OilScale(1.0, density_label(result.plain), VISIBLE_DENSITY)
    if amount is None:
        return OilScale(1.0, per_area_label(None, None), 0.0)
    per_particle = particle_share(result, amount[0])
    return OilScale(per_particle, per_area_label(amount[1], per_particle), 0.0)


def colour_bar(figure: Figure, axes, image, label: str):
    """A colour bar as tall as the map beside it (an axes of fixed aspect is often shorter than
    its share of the figure)."""
    bar = axes.inset_axes([1.03, 0.0, 0.035, 1.0])
    # The layout does not see an inset: keep room for it, its ticks and its two-line label.
    width = figure.get_figwidth()
    figure.get_layout_engine().set(rect=(0.0, 0.0, 1.0 - COLOUR_BAR_INCHES / width, 1.0))
    return figure.colorbar(image, cax=bar, label=label)


def colour_top(frames: list[np.ndarray], visible: float = VISIBLE_DENSITY) -> float:
    """One scale for every picture of a run: up to the largest density of any frame."""
    largest = max((float(np.nanmax(frame)) for frame in frames if frame.size), default=0.0)
    return max(largest, VISIBLE_DENSITY * 10) if visible > 0 else (largest if largest > 0 else 1.0)


def scene_of(result: RunResult, georeference: Georeference | None = None, **real_units) -> SpillScene:
    """The scene of a run; `real_units` adds wind_ms, wind_note, current_ms, start and step_seconds."""
    final = result.final
    return SpillScene(grid=result.grid, source_points=final.get("source_points"), wind=final.get("wind_speed"),
                      u=final.get("u"), v=final.get("v"), georeference=georeference, **real_units)


def model_time(scene: SpillScene, step: int) -> str:
    """The time of the state after `step` steps: UTC when the run has a start time, else the time
    since the reset; in cells, just the step."""
    if scene.step_seconds is None:
        return f"step {step}"
    seconds = step * scene.step_seconds
    if scene.start is not None:
        moment = scene.start + np.timedelta64(int(round(seconds)), "s")
        return f"{np.datetime_as_string(moment, unit='m').replace('T', ' ')} UTC, step {step}"
    hours, rest = divmod(int(round(seconds)), 3600)
    return f"T+{hours:d}:{rest // 60:02d} h, step {step}"


def _title(result: RunResult, scene: SpillScene, index: int) -> str:
    step = result.frame_steps[index]
    afloat = result.frame_afloat[index]
    text = f"{result.map_source.name}: {model_time(scene, step)}\n{afloat} particle{'' if afloat == 1 else 's'} afloat"
    if result.coast == "strand":
        text += f", {stranded_by(result, step).shape[1]} stranded"
    return text


def stranded_by(result: RunResult, step: int) -> np.ndarray:
    """Positions (2 x K) of the particles stranded up to and including `step`."""
    return result.stranded_position.reshape(2, -1)[:, result.stranded_step <= step]


def save_final_png(result: RunResult, path: Path, georeference: Georeference | None = None,
                   amount: tuple[float, str] | None = None, **real_units) -> None:
    scene = scene_of(result, georeference, **real_units)
    scale = oil_scale(result, amount)
    figure = _new_figure(result.grid, 8.0, georeference)
    axes = figure.add_subplot()
    frames = [frame * scale.factor for frame in result.frames]
    stranded = stranded_by(result, result.frame_steps[-1]) if result.coast == "strand" else None
    image = draw_spill(axes, scene, frames[-1], colour_top(frames, scale.visible), scale.visible, stranded)
    colour_bar(figure, axes, image, scale.label)
    axes.set_title(_title(result, scene, len(result.frames) - 1), fontsize="medium")
    figure.savefig(path, dpi=100, bbox_inches="tight", pad_inches=0.15)


def save_animation_gif(result: RunResult, path: Path, fps: float, georeference: Georeference | None = None,
                       progress: Callable[[Iterable[int]], Iterable[int]] = iter,
                       amount: tuple[float, str] | None = None, **real_units) -> None:
    """One frame per recorded step, on the scale of the PNG.

    Everything but the oil, the stranded oil and the title is drawn once; each frame then draws
    only those and what lies above the oil (sources, wind, legend) onto a copy of that background."""
    scene = scene_of(result, georeference, **real_units)
    scale = oil_scale(result, amount)
    frames = [frame * scale.factor for frame in result.frames]
    figure = _new_figure(result.grid, 8.0, georeference)
    axes = figure.add_subplot()
    stranding = result.coast == "strand"
    image = draw_spill(axes, scene, frames[0], colour_top(frames, scale.visible), scale.visible,
                       result.stranded_position if stranding else None)
    colour_bar(figure, axes, image, scale.label)
    axes.set_title(_title(result, scene, len(result.frames) - 1), fontsize="medium")
    canvas = figure.canvas
    canvas.draw()  # lays the figure out, with the last title (the longest count)
    figure.set_layout_engine("none")
    above = sorted((artist for artist in axes.get_children()
                    if artist.get_zorder() > image.get_zorder() and artist.get_visible()),
                   key=lambda artist: artist.get_zorder())
    title_at = axes.title.get_position()
    for artist in (image, axes.title, *above):
        artist.set_visible(False)
    canvas.draw()  # an axes drawn without its title moves the title away: put it back after
    background = canvas.copy_from_bbox(figure.bbox)
    axes.title.set_position(title_at)
    for artist in (image, axes.title, *above):
        artist.set_visible(True)
    dots = next((a for a in above if a.get_label() == "stranded"), None)

    pictures = []
    for index in progress(range(len(frames))):
        canvas.restore_region(background)
        image.set_data(density_layer(frames[index], result.grid, scale.visible))
        if dots is not None:
            points = _drawing_points(stranded_by(result, result.frame_steps[index]), georeference, False)
            dots.set_offsets(points.T)
        axes.title.set_text(_title(result, scene, index))
        axes.draw_artist(image)
        for artist in above:
            axes.draw_artist(artist)
        axes.draw_artist(axes.title)
        rgb = np.asarray(canvas.buffer_rgba())[..., :3]
        pictures.append(PIL.Image.fromarray(rgb).quantize(colors=255, method=PIL.Image.Quantize.FASTOCTREE,
                                                          dither=PIL.Image.Dither.NONE))
    # Whole hundredths of a second: GIF stores frame durations in those.
    duration = max(10, int(round(1000.0 / fps / 10.0)) * 10)
    pictures[0].save(path, format="GIF", save_all=True, append_images=pictures[1:], duration=duration, loop=0,
                     disposal=1)
