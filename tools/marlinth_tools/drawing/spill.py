"""Pictures of a run: the final oil as a PNG and the spill over time as a GIF.

Figures are drawn on matplotlib's Agg canvas directly, without pyplot, so no screen is needed and
importing this module never changes the backend of a program that also plots interactively.

Orientation: the map and the oil per cell are x_size x y_size with x the row, so they are drawn as
images as they are (row 0 at the top, which is north on a georeferenced map). Without a
georeference the axes count cells and cell (x, y) is drawn centred on image column y, row x; with
one (see geo.georeference) they are longitude and latitude, the image covers the map's bounding
box, and a degree of longitude is drawn cos(middle latitude) as long as a degree of latitude, so
that the map keeps its true proportions (an equirectangular view at the middle latitude).

What a picture says is in words: the oil in particles per cell, particles per km² or tonnes (m³)
per km², the wind as the direction it blows toward and its speed (m/s, or in cell units the
distance it drifts the oil in a step), the currents with a scale arrow, and the time of every
frame. `draw_spill` draws one state onto given axes, from plain arrays; `save_png` and `save_gif`
draw the frames of a `RunPictures` (see run_pictures and dataset_pictures).
"""

from __future__ import annotations

import math
from contextlib import nullcontext
from dataclasses import dataclass
from pathlib import Path
from typing import Callable, Iterable

import numpy as np
import PIL.Image
from matplotlib.axes import Axes
from matplotlib.backends.backend_agg import FigureCanvasAgg
from matplotlib.colors import ListedColormap, PowerNorm
from matplotlib.figure import Figure
from matplotlib.patches import Patch
from matplotlib.ticker import FuncFormatter

from ..aside import written_aside
from ..geo import Georeference
from .gif_writer import GifWriter
from .image_blocks import ImageBlocks, ImageRegion, block_size, blocks_for
from .oil_frames import DenseOil, SparseOil
from .palette import LAND, OIL_COLORMAP, OIL_GAMMA, SOURCE_COLOUR, STRANDED_COLOUR, VISIBLE_DENSITY, WATER
from .words import wind_text

CURRENT_COLOUR = (0.35, 0.45, 0.65, 0.45)
WIND_COLOUR = (0.10, 0.35, 0.15)
# Maps drawn flatter than this (height over width) get a wider figure and the legend below.
FLAT = 0.4
# Room on the right of a picture for its colour bar, in inches.
COLOUR_BAR_INCHES = 1.3
# About this many current arrows along the map's longer side.
CURRENT_ARROWS = 24
# Pictures are 8 inches wide at 100 dots per inch, cropped to what is drawn plus this margin.
WIDTH_INCHES = 8.0
DPI = 100
PAD_INCHES = 0.15


@dataclass(frozen=True)
class SpillScene:
    """What stays the same in every picture of one run."""

    grid: np.ndarray                      # map cell values, x_size x y_size
    source_points: np.ndarray | None      # int, 2 x S: row 0 x, row 1 y (drawn at the cells' centres)
    wind: np.ndarray | None               # cell units: the module's wind, along x and along y
    u: np.ndarray | None = None           # current along y, y_size x x_size
    v: np.ndarray | None = None           # current along x, y_size x x_size
    georeference: Georeference | None = None
    wind_ms: tuple[float, float] | None = None  # real units: the wind (east, north), in m/s
    wind_note: str = ""                         # how it was taken ("mean over the water", ...)
    current_ms: tuple[np.ndarray, np.ndarray] | None = None  # real units: east, north m/s, x_size x y_size
    current_note: str = ""                      # when the currents drawn hold ("at the last frame")
    start: np.datetime64 | None = None          # model time of the reset
    step_seconds: float | None = None           # real units: length of a step
    dt: float | None = None                     # cell units: the module's dt, kw and kc, to say how far
    kw: float | None = None                     # the wind and the currents drift the oil in a step
    kc: float | None = None
    source_positions: np.ndarray | None = None  # float, 2 x S in cells: sources at exact points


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
    figure = Figure(figsize=(width_inches, height), dpi=DPI, layout="constrained")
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


def _draw_map(axes, grid: np.ndarray, georeference: Georeference | None = None,
              blocks: ImageBlocks | None = None) -> None:
    blocks = blocks if blocks is not None else ImageBlocks(grid)
    axes.imshow(blocks.land_and_water, cmap=ListedColormap([LAND, WATER]), vmin=0, vmax=1,
                interpolation="nearest", extent=blocks.extent(georeference))
    if georeference is None:
        axes.set_xlabel("column of the map (y, cells)")
        axes.set_ylabel("row of the map (x, cells)")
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


def _has_sources(scene: SpillScene) -> bool:
    return any(points is not None and np.size(points) for points in (scene.source_points, scene.source_positions))


def _mark_scene_sources(axes, scene: SpillScene) -> None:
    if scene.source_positions is not None and np.size(scene.source_positions):
        _mark_sources(axes, scene.source_positions, scene.georeference, cell_centres=False)
    else:
        _mark_sources(axes, scene.source_points, scene.georeference)


def _mark_sources(axes, source_points: np.ndarray | None, georeference: Georeference | None = None,
                  cell_centres: bool = True) -> None:
    """Sources as red stars: cells (drawn at their centres) or exact positions in cells."""
    if source_points is None or not np.size(source_points):
        return
    horizontal, vertical = _drawing_points(source_points, georeference, cell_centres=cell_centres)
    axes.scatter(horizontal, vertical, marker="*", s=160, c=SOURCE_COLOUR, edgecolors="white", linewidths=0.8,
                 zorder=4, label="source")


def _nice(value: float) -> float:
    """1, 2 or 5 times a power of ten, at most `value` (Python's floats: the largest and smallest
    speeds overflow to infinity or underflow quietly, without NumPy's warnings)."""
    power = 10.0 ** math.floor(math.log10(value))
    return max(m for m in (1.0, 2.0, 5.0) if m * power <= value * (1 + 1e-9)) * power


def _arrow_positions(scene: SpillScene):
    x_size, y_size = scene.grid.shape
    stride = max(1, int(np.ceil(max(x_size, y_size) / CURRENT_ARROWS)))
    xs, ys = np.meshgrid(np.arange(stride // 2, x_size, stride), np.arange(stride // 2, y_size, stride),
                         indexing="ij")
    water = scene.grid[xs, ys] == 1
    xs, ys = xs[water], ys[water]
    return xs, ys, _drawing_points(np.vstack([xs, ys]), scene.georeference, cell_centres=True), stride


def _draw_currents(axes, scene: SpillScene) -> None:
    if scene.current_ms is not None and scene.georeference is not None:
        _draw_currents_ms(axes, scene)
        return
    if scene.u is None or scene.v is None or scene.u.shape != scene.v.shape or scene.u.size == 0:
        return
    y_size, x_size = scene.u.shape
    if (x_size, y_size) != scene.grid.shape:
        return  # not in the generated orientation: nothing sound to draw
    xs, ys, positions, stride = _arrow_positions(scene)
    geo = scene.georeference
    # The drift of one step in cells, when the module's kc and dt are known; else the field itself.
    factor = scene.kc * scene.dt if scene.kc is not None and scene.dt is not None else 1.0
    along_x, along_y = scene.v[ys, xs] * factor, scene.u[ys, xs] * factor
    # Arrows in drawing units: y grows to the right, x grows downwards (south).
    largest = float(np.max(np.hypot(along_x, along_y), initial=0.0))
    if not largest > 0:
        return
    scale = stride * 0.45 / largest
    horizontal = along_y * scale * (geo.lon_deg if geo is not None else 1.0)
    vertical = (-along_x * geo.cell_deg if geo is not None else along_x) * scale
    arrows = axes.quiver(positions[0], positions[1], horizontal, vertical, angles="xy", scale_units="xy",
                         scale=1, color=CURRENT_COLOUR, width=0.0025, headwidth=4, zorder=2)
    key = _nice(largest)
    text = (f"current: {key:g} cell{'' if key == 1 else 's'} a step" if factor != 1.0 or scene.dt is not None
            else f"current {key:g} (model units)")
    axes.quiverkey(arrows, 0.86, 0.03, key * scale * (geo.lon_deg if geo is not None else 1.0), text,
                   labelpos="W", coordinates="axes", fontproperties={"size": "x-small"})


def _draw_currents_ms(axes, scene: SpillScene) -> None:
    """Currents in m/s, drawn true to direction on the map's proportions, with a scale arrow."""
    geo = scene.georeference
    xs, ys, positions, stride = _arrow_positions(scene)
    east, north = (np.asarray(c)[xs, ys] for c in scene.current_ms)
    largest = float(np.nanmax(np.hypot(east, north), initial=0.0))
    if not largest > 0:
        return
    # The longest arrow is about 0.45 arrow spacings, in degrees of latitude. Each arrow is its share
    # of the longest times that length: a factor in degrees per m/s would overflow for the slowest
    # speeds (1e-320 m/s).
    longest = stride * geo.cell_deg * 0.45
    cos_lat = np.cos(np.radians(positions[1]))
    arrows = axes.quiver(positions[0], positions[1], east / largest * longest / cos_lat, north / largest * longest,
                         angles="xy", scale_units="xy", scale=1, color=CURRENT_COLOUR, width=0.0025, headwidth=4,
                         zorder=2)
    key = _nice(largest)
    note = f" ({scene.current_note})" if scene.current_note else ""
    axes.quiverkey(arrows, 0.86, 0.03, key / largest * longest / np.cos(np.radians(geo.mid_latitude)),
                   f"current {key:.3g} m/s{note}", labelpos="W", coordinates="axes",
                   fontproperties={"size": "x-small"})


def wind_words(scene: SpillScene, wind) -> tuple[np.ndarray, str]:
    """The wind of one frame on the picture and in words (see words.wind_text)."""
    return wind_text(wind, real_units=scene.wind_ms is not None, georeferenced=scene.georeference is not None,
                     kw=scene.kw, dt=scene.dt, note=scene.wind_note)


class WindArrow:
    """An arrow in the lower left corner pointing where the wind blows, its text beside it; placed in
    points from the corner, so that it keeps its direction and size on any map, and updated frame
    by frame."""

    CENTRE = np.array([26.0, 26.0])  # points from the lower left corner
    HALF_LENGTH = 16.0

    def __init__(self, axes):
        centre = self.CENTRE
        self.arrow = axes.annotate("", xy=tuple(centre), xycoords="axes points", xytext=tuple(centre),
                                   textcoords="axes points", zorder=5,
                                   arrowprops=dict(arrowstyle="-|>", color=WIND_COLOUR, lw=2.5, mutation_scale=18,
                                                   shrinkA=0, shrinkB=0))
        self.text = axes.annotate("", xy=(centre[0] + 22, centre[1]), xycoords="axes points", ha="left",
                                  va="center", fontsize="x-small", color=WIND_COLOUR, zorder=5,
                                  bbox=dict(boxstyle="round,pad=0.2", facecolor="white", alpha=0.7, linewidth=0))

    def show(self, screen: np.ndarray, text: str) -> None:
        length = float(np.hypot(*screen))
        self.arrow.set_visible(length > 0)
        if length > 0:
            half = screen / length * self.HALF_LENGTH
            self.arrow.xy = tuple(self.CENTRE + half)
            self.arrow.xyann = tuple(self.CENTRE - half)
        self.text.set_text(text)

    @property
    def artists(self):
        return [self.arrow, self.text]


def _legend(axes, with_sources: bool) -> None:
    """Below the map, outside it, where no oil is ever drawn: so the animation draws it once."""
    handles = [Patch(facecolor=WATER, edgecolor="grey", label="water"),
               Patch(facecolor=LAND, edgecolor="grey", label="land")]
    labelled = axes.get_legend_handles_labels()[0]
    handles += [h for h in labelled if h.get_label() == "stranded"]
    if with_sources:
        handles += [h for h in labelled if h.get_label() == "source"]
    axes.figure.legend(handles=handles, loc="outside lower center", ncols=len(handles), fontsize="small",
                       frameon=False)


def _drawn_ratio(axes) -> float:
    """Height over width of the axes' data as drawn."""
    (x0, x1), (y0, y1) = axes.get_xlim(), axes.get_ylim()
    aspect = axes.get_aspect()
    aspect = 1.0 if aspect == "equal" else (float(aspect) if aspect != "auto" else 1.0)
    return abs(y1 - y0) * aspect / max(abs(x1 - x0), 1e-12)


def density_layer(density: np.ndarray, grid: np.ndarray, visible: float = VISIBLE_DENSITY) -> np.ma.MaskedArray:
    """The oil to draw: nothing on land (no oil is drawn where none can be) or below `visible`."""
    density = np.asarray(density)
    hidden = ~(density >= visible) if visible > 0 else ~(density > 0)  # NaN hidden too
    return np.ma.masked_where(hidden | (grid != 1), density)


def draw_stranded(axes, positions: np.ndarray | None, georeference: Georeference | None):
    """The stranded particles where they stopped (2 x K positions in cells), in their own colour;
    returns the artist."""
    points = np.zeros((2, 0)) if positions is None else np.asarray(positions, dtype=np.float64).reshape(2, -1)
    horizontal, vertical = _drawing_points(points, georeference, cell_centres=False)
    return axes.scatter(horizontal, vertical, s=9, marker="o", c=[STRANDED_COLOUR], edgecolors="black",
                        linewidths=0.3, zorder=4, label="stranded")


def oil_norm(top: float) -> PowerNorm:
    return PowerNorm(OIL_GAMMA, vmin=0.0, vmax=top)


def draw_spill(axes, scene: SpillScene, density: np.ndarray, top: float, visible: float = VISIBLE_DENSITY,
               stranded: np.ndarray | None = None, wind=None, region: ImageRegion | None = None):
    """Draws the map, the oil (on a scale from 0 to `top`, from `visible` up), the currents, the
    wind (this frame's, else the scene's), the sources and, when given (2 x K positions), the
    stranded oil onto `axes`; returns the oil's image (for a colour bar, or to update it frame by
    frame). The wind's arrow is `axes.wind_arrow`. With `region` the map is drawn in its blocks and
    the oil, `density` per block of the region (see image_blocks), on the region alone; else both
    cell by cell, `density` the map's frame."""
    region = region if region is not None else ImageBlocks(scene.grid).region()
    _draw_map(axes, scene.grid, scene.georeference, region.blocks)
    _draw_currents(axes, scene)
    # imshow sets the axes' aspect unless told: keep the map's (see _draw_map).
    image = axes.imshow(density_layer(density, region.water, visible), cmap=OIL_COLORMAP, norm=oil_norm(top),
                        interpolation="nearest", extent=region.extent(scene.georeference), zorder=3,
                        aspect=axes.get_aspect())
    if stranded is not None:
        draw_stranded(axes, stranded, scene.georeference)
    _mark_scene_sources(axes, scene)
    wind = wind if wind is not None else (scene.wind_ms if scene.wind_ms is not None else scene.wind)
    axes.wind_arrow = WindArrow(axes)
    if wind is not None and np.size(wind) == 2:
        axes.wind_arrow.show(*wind_words(scene, wind))
    _legend(axes, with_sources=_has_sources(scene))
    region.limit(axes, scene.georeference)
    return image


def colour_bar(figure: Figure, axes, image, label: str):
    """A colour bar as tall as the map beside it (an axes of fixed aspect is often shorter than
    its share of the figure)."""
    bar = axes.inset_axes([1.03, 0.0, 0.035, 1.0])
    # The layout does not see an inset: keep room for it, its ticks and its two-line label.
    width = figure.get_figwidth()
    figure.get_layout_engine().set(rect=(0.0, 0.0, 1.0 - COLOUR_BAR_INCHES / width, 1.0))
    return figure.colorbar(image, cax=bar, label=label)


@dataclass
class RunPictures:
    """Everything the pictures of one run show, frame by frame, in the units shown."""

    scene: SpillScene
    # The oil of frame k in the unit of `label`: a function of k giving the x_size x y_size frame, or
    # the frames themselves (oil_frames.DenseOil, SparseOil).
    oil: Callable[[int], np.ndarray] | DenseOil | SparseOil
    frames: int
    label: str                           # the colour bar's label
    titles: list[str]                    # one per frame
    top: float                           # the colour scale's top, the same for every frame
    visible: float = 0.0                 # less oil than this is not drawn
    winds: list | None = None            # per frame: (east, north) m/s, or the module's wind in cells
    stranded: Callable[[int], np.ndarray] | None = None  # 2 x K positions in cells stranded by frame k

    def __post_init__(self):
        if not isinstance(self.oil, (DenseOil, SparseOil)):
            self.oil = DenseOil(self.oil, self.frames)


def picture_region(pictures: RunPictures, figure: Figure) -> ImageRegion:
    """Where a picture draws its oil. The map is drawn in blocks of cells, at most one a pixel of the
    map as the figure draws it (its width less the colour bar and the labels, its height less the
    title and the axis label); on a map drawn in blocks the oil's image covers only the blocks that
    hold oil at some frame, so that each frame costs what the oil covers."""
    scene = pictures.scene
    ratio = _display_ratio(scene.grid, scene.georeference)
    width = (figure.get_figwidth() - 2.4) * figure.dpi
    height = (figure.get_figheight() - 1.4) * figure.dpi
    drawn_width = min(width, height / ratio) if ratio > 0 else width
    blocks = blocks_for(scene.grid, block_size(scene.grid.shape, drawn_width, drawn_width * ratio))
    return blocks.region(pictures.oil.box() if blocks.reduced else None)


def _figure_of(pictures: RunPictures, index: int):
    scene = pictures.scene
    figure = _new_figure(scene.grid, WIDTH_INCHES, scene.georeference)
    axes = figure.add_subplot()
    stranded = pictures.stranded(index) if pictures.stranded is not None else None
    wind = pictures.winds[index] if pictures.winds is not None else None
    region = picture_region(pictures, figure)
    image = draw_spill(axes, scene, pictures.oil.image(index, region), pictures.top, pictures.visible, stranded,
                       wind, region)
    colour_bar(figure, axes, image, pictures.label)
    axes.set_title(pictures.titles[index], fontsize="medium")
    return figure, axes, image, region


def save_png(pictures: RunPictures, path: Path) -> None:
    """The last frame as a PNG, cropped as the GIF's frames are."""
    figure, _, _, _ = _figure_of(pictures, pictures.frames - 1)
    figure.canvas.draw()
    _save_drawn_png(figure, _crop_rows_columns(figure), path)


def _save_drawn_png(figure: Figure, crop: tuple[slice, slice], path: Path) -> None:
    rows, columns = crop
    _save_png_pixels(np.asarray(figure.canvas.buffer_rgba())[rows, columns, :3], path)


def _save_png_pixels(rgb: np.ndarray, path: Path) -> None:
    PIL.Image.fromarray(rgb).save(path, format="PNG")


def _crop_rows_columns(figure: Figure) -> tuple[slice, slice]:
    """The pixels of the drawing plus its margin, as the PNG's tight bounding box crops it."""
    renderer = figure.canvas.get_renderer()
    box = figure.get_tightbbox(renderer).padded(PAD_INCHES)
    dpi = figure.dpi
    width, height = figure.canvas.get_width_height()
    x0, x1 = max(0, int(np.floor(box.x0 * dpi))), min(width, int(np.ceil(box.x1 * dpi)))
    y0, y1 = max(0, int(np.floor(box.y0 * dpi))), min(height, int(np.ceil(box.y1 * dpi)))
    return slice(height - y1, height - y0), slice(x0, x1)


class OilColours:
    """The oil of a frame as the image's colours (RGBA bytes), through the image's own colour map and
    scale: quicker for matplotlib to draw than values it must scale and colour itself."""

    def __init__(self, image, grid: np.ndarray, visible: float):
        self.table = np.asarray(image.get_cmap()(np.linspace(0.0, 1.0, 256), bytes=True))
        self.norm = image.norm
        self.water = grid == 1
        self.visible = visible

    def __call__(self, oil: np.ndarray) -> np.ndarray:
        """RGBA of the cells shown (water, oil from `visible` up); every other cell transparent."""
        oil = np.asarray(oil)
        shown = np.flatnonzero(self.water & ((oil >= self.visible) if self.visible > 0 else (oil > 0)))
        values = oil.reshape(-1)[shown].astype(np.float64)
        scaled = np.nan_to_num(np.asarray(self.norm(values)), nan=0.0)
        rgba = np.zeros((oil.size, 4), dtype=np.uint8)
        rgba[shown] = self.table[np.clip((scaled * 256).astype(np.int64), 0, 255)]
        return rgba.reshape(*oil.shape, 4)


def save_gif(pictures: RunPictures, path: Path, fps: float,
             progress: Callable[[Iterable[int]], Iterable[int]] = iter, png: Path | None = None) -> None:
    """Every frame on one figure and one colour scale, cropped like the PNG, each written as it is
    drawn; with `png`, the PNG of the last frame as well (save_png's very picture: the figure is
    first drawn as save_png draws it).

    The figure is laid out once, with the last frame (the longest counts); everything but the oil,
    the stranded oil, the wind and the title is then kept as a background, and each frame draws
    only those and what lies above the oil (sources, legend) onto a copy of it."""
    figure, axes, image, region = _figure_of(pictures, pictures.frames - 1)
    canvas = figure.canvas
    canvas.draw()
    figure.set_layout_engine("none")
    rows, columns = _crop_rows_columns(figure)
    # The PNG is compressed on a thread of its own while the frames are drawn.
    png_aside = (written_aside(_save_png_pixels, np.array(canvas.buffer_rgba())[rows, columns, :3], png)
                 if png is not None else nullcontext())
    with png_aside:
        _draw_gif_frames(pictures, path, fps, progress, figure, axes, image, region, (rows, columns))


def _draw_gif_frames(pictures: RunPictures, path: Path, fps: float, progress, figure: Figure, axes, image,
                     region: ImageRegion, crop: tuple[slice, slice]) -> None:
    canvas = figure.canvas
    rows, columns = crop
    wind_arrow = axes.wind_arrow
    # A wind that changes is drawn frame by frame; a steady one, like the colour bar (an inset axes,
    # outside the map), stays in the background.
    winds = pictures.winds
    steady_wind = winds is None or all(np.array_equal(winds[0], wind) for wind in winds)
    redrawn_wind = [] if steady_wind else wind_arrow.artists
    above = sorted((artist for artist in axes.get_children()
                    if artist.get_zorder() > image.get_zorder() and artist.get_visible()
                    and artist not in wind_arrow.artists and not isinstance(artist, Axes)),
                   key=lambda artist: artist.get_zorder())
    moving = [image, axes.title, *above, *redrawn_wind]
    shown = [artist.get_visible() for artist in moving]
    title_at = axes.title.get_position()
    for artist in moving:
        artist.set_visible(False)
    canvas.draw()  # an axes drawn without its title moves the title away: put it back after
    background = canvas.copy_from_bbox(figure.bbox)
    axes.title.set_position(title_at)
    for artist, visible in zip(moving, shown):
        artist.set_visible(visible)
    dots = next((a for a in above if a.get_label() == "stranded"), None)
    scene = pictures.scene
    colours = OilColours(image, region.water, pictures.visible)
    with GifWriter(path, fps) as gif:
        for index in progress(range(pictures.frames)):
            canvas.restore_region(background)
            image.set_data(colours(pictures.oil.image(index, region)))
            if dots is not None and pictures.stranded is not None:
                dots.set_offsets(_drawing_points(pictures.stranded(index), scene.georeference, False).T)
            if redrawn_wind:
                wind_arrow.show(*wind_words(scene, winds[index]))
            axes.title.set_text(pictures.titles[index])
            for artist in (image, *above, *redrawn_wind):
                axes.draw_artist(artist)  # an invisible one (a calm wind's arrow) draws nothing
            axes.draw_artist(axes.title)
            gif.add(np.asarray(canvas.buffer_rgba())[rows, columns])


def save_run_pictures(result, png: Path, gif: Path, fps: float, georeference: Georeference | None = None,
                      progress: Callable[[Iterable[int]], Iterable[int]] = iter, amount=None, **real_units) -> None:
    """The PNG and the GIF of a command-line run (a scenario.RunResult), drawn on one figure."""
    from .run_pictures import pictures_of_result

    save_gif(pictures_of_result(result, georeference, amount, **real_units), gif, fps, progress, png=png)
