"""The interactive map of a run: one self-contained HTML file, drawn with plotly (the html extra),
its JavaScript embedded, so that it opens in any browser without a network.

The page shows the map's land and water, the oil of every frame (the oil per cell on the pictures'
square-root colour scale, the particles afloat and the stranded ones in their colour), the
sources, a slider over the frames with a play button, pan and zoom, and the values under the
pointer: the time in the title, the position, the oil of the cell or the particle's id.

Only the cells that hold oil at some frame are written per frame (the frames' heat maps cover the
box around them), and at most MAX_PARTICLES particles a frame are drawn (one in k, said in the
legend), so that a long run stays a page a browser opens at once."""

from __future__ import annotations

from pathlib import Path

import numpy as np

from ..geo.atomic import write_text
from .frames_pictures import UNIT_WORDS
from .oil_frames import oil_frames
from .palette import LAND, OIL_GAMMA, SOURCE_COLOUR, STRANDED_COLOUR, WATER, css
from .spill_frames import SpillFrames
from .words import counts_line, model_time, wind_text

MAX_PARTICLES = 5000
FRAME_MILLISECONDS = 300
HEIGHT_PIXELS = 720
COLOUR_STOPS = 33
PARTICLE_COLOUR = "rgb(40, 40, 40)"


class HtmlMapError(ValueError):
    """The interactive map cannot be drawn (plotly missing); the message is for the user."""


def _plotly():
    try:
        import plotly.graph_objects as go
        from plotly.colors import sample_colorscale
    except ModuleNotFoundError:
        raise HtmlMapError("the interactive map needs plotly: install the html extra "
                           "(pip install 'marlinth[html]')") from None
    return go, sample_colorscale


def oil_colourscale(sample_colorscale) -> list:
    """magma_r on the pictures' power scale: the colour at a share s of the top is the colour map's
    at s ** OIL_GAMMA, as matplotlib's PowerNorm gives it in the PNG."""
    levels = np.linspace(0.0, 1.0, COLOUR_STOPS)
    colours = sample_colorscale("Magma_r", list(levels))
    return [[float(level ** (1.0 / OIL_GAMMA)), colour] for level, colour in zip(levels, colours)]


class Axes:
    """Where cells are drawn: longitude and latitude with a georeference, else columns and rows."""

    def __init__(self, frames: SpillFrames):
        self.geo = frames.georeference
        x_size, y_size = frames.grid.shape
        if self.geo is not None:
            self.rows, self.columns = self.geo.cell_lat(), self.geo.cell_lon()
        else:
            self.rows, self.columns = np.arange(x_size, dtype=np.float64), np.arange(y_size, dtype=np.float64)

    def points(self, positions: np.ndarray | None) -> tuple[np.ndarray, np.ndarray]:
        """Positions in cells (2 x N) as (horizontal, vertical) drawing coordinates."""
        if positions is None or not np.size(positions):
            return np.zeros(0), np.zeros(0)
        positions = np.asarray(positions, dtype=np.float64).reshape(2, -1)
        if self.geo is not None:
            lon, lat = self.geo.lonlat_of_positions(positions)
            return lon, lat
        return positions[1] - 0.5, positions[0] - 0.5  # cell (x, y) spans y - 0.5 .. y + 0.5 when drawn

    @property
    def hover_position(self) -> str:
        return ("lon %{x:.4f}°, lat %{y:.4f}°" if self.geo is not None
                else "row (x) %{y:.1f}, column (y) %{x:.1f}")


def nice(value: float) -> float:
    """1, 2 or 5 times a power of ten, at most `value`."""
    power = 10.0 ** np.floor(np.log10(value))
    return float(max(m for m in (1.0, 2.0, 5.0) if m * power <= value * (1 + 1e-9)) * power)


def _every(count: int) -> int:
    return max(1, -(-count // MAX_PARTICLES))


def frame_label(frames: SpillFrames, k: int) -> str:
    """The slider's label: the clock time (or the time since the start, or the step)."""
    moment = frames.time_of(k)
    if moment is not None:
        return np.datetime_as_string(moment, unit="m").replace("T", " ")
    return model_time(frames, int(frames.steps[k]))


def frame_title(frames: SpillFrames, k: int) -> str:
    stranded = None if frames.stranded is None else int(frames.stranded[k])
    parts = [f"<b>{frames.name}</b>: {model_time(frames, int(frames.steps[k]))}",
             counts_line(int(frames.afloat[k]), stranded)]
    if frames.winds is not None:
        _, text = wind_text(frames.winds[k], real_units=frames.in_real_units,
                            georeferenced=frames.georeference is not None, kw=frames.kw, dt=frames.dt,
                            note=frames.wind_note)
        parts[-1] += "; " + text.replace("\n", " (") + (")" if "\n" in text else "")
    return "<br>".join(parts)


def html_figure(frames: SpillFrames):
    """The plotly figure of the interactive map."""
    go, sample_colorscale = _plotly()
    axes = Axes(frames)
    unit = UNIT_WORDS.get(frames.oil_unit, frames.oil_unit)
    water = (frames.grid == 1)
    base = go.Heatmap(z=water.astype(np.int8), x=axes.columns, y=axes.rows, zmin=0, zmax=1, showscale=False,
                      colorscale=[[0.0, css(LAND)], [0.5, css(LAND)], [0.5, css(WATER)], [1.0, css(WATER)]],
                      text=np.where(water, "water", "land"), name="map",
                      hovertemplate=f"{axes.hover_position}<br>%{{text}}<extra></extra>")
    oil = oil_frames(frames.oil)
    rows, columns = oil.box()
    top = oil.largest()
    top = top if top > 0 else 1.0
    colourscale = oil_colourscale(sample_colorscale)
    ticks = [0.0, *sorted({nice(top * share) for share in (0.05, 0.25, 0.5)}), top]
    every = _every(max((p.shape[1] for p in frames.particles), default=0)) if frames.particles is not None else 1
    particles_name = "particles afloat" + ("" if every == 1 else f" (one in {every} drawn)")

    def oil_trace(k: int):
        part = oil.part(k, rows, columns)
        shown = np.where(water[rows, columns] & (part > frames.visible), part, np.nan).astype(np.float32)
        return go.Heatmap(z=shown, x=axes.columns[columns], y=axes.rows[rows], zmin=0.0, zmax=top,
                          colorscale=colourscale, hoverongaps=False, name="oil",
                          colorbar=dict(title=dict(text=f"oil,<br>{unit}", side="right"), tickvals=ticks,
                                        ticktext=[f"{t:.3g}" for t in ticks]),
                          hovertemplate=f"{axes.hover_position}<br>oil %{{z:.4g}} {unit}<extra></extra>")

    def particle_trace(k: int):
        positions = None if frames.particles is None else frames.particles[k][:, ::every]
        horizontal, vertical = axes.points(positions)
        named = frames.particle_ids is not None
        ids = frames.particle_ids[k][::every] if named else None
        return go.Scatter(x=horizontal, y=vertical, mode="markers", name=particles_name, customdata=ids,
                          marker=dict(size=3, color=PARTICLE_COLOUR, opacity=0.4),
                          hovertemplate=("particle %{customdata}<br>" if named else "")
                          + f"{axes.hover_position}<extra>afloat</extra>",
                          visible=True if frames.particles is not None else "legendonly")

    def stranded_trace(k: int):
        horizontal, vertical = axes.points(frames.stranded_by(k))
        return go.Scatter(x=horizontal, y=vertical, mode="markers", name="stranded",
                          marker=dict(size=7, color=css(STRANDED_COLOUR), line=dict(width=0.5, color="black")),
                          hovertemplate=f"{axes.hover_position}<extra>stranded</extra>",
                          visible=True if frames.stranded is not None else "legendonly")

    sources = axes.points(frames.sources if not frames.source_cells or frames.sources is None
                          else np.trunc(frames.sources) + 0.5)
    source_trace = go.Scatter(x=sources[0], y=sources[1], mode="markers", name="source",
                              marker=dict(symbol="star", size=16, color=SOURCE_COLOUR, line=dict(width=1, color="white")),
                              hovertemplate=f"source<br>{axes.hover_position}<extra></extra>")
    moving = [1, 2, 3]
    figure = go.Figure(
        data=[base, oil_trace(0), particle_trace(0), stranded_trace(0), source_trace],
        frames=[go.Frame(name=str(k), data=[oil_trace(k), particle_trace(k), stranded_trace(k)], traces=moving,
                         layout=dict(title=dict(text=frame_title(frames, k))))
                for k in range(frames.frames)])
    figure.update_layout(_layout(frames, axes))
    return figure


def _layout(frames: SpillFrames, axes: Axes) -> dict:
    """The page opens at the first frame, as an animation does; the slider and play go on from there."""
    geo = axes.geo
    if geo is not None:
        x_axis = dict(title="longitude (°E; negative: west)", range=[geo.west, geo.east], constrain="domain")
        y_axis = dict(title="latitude (°N; negative: south)", range=[geo.south, geo.north], scaleanchor="x",
                      scaleratio=1.0 / float(np.cos(np.radians(geo.mid_latitude))), constrain="domain")
    else:
        x_size, y_size = frames.grid.shape
        x_axis = dict(title="column of the map (y, cells)", range=[-0.5, y_size - 0.5], constrain="domain")
        y_axis = dict(title="row of the map (x, cells)", range=[x_size - 0.5, -0.5], scaleanchor="x",
                      scaleratio=1.0, constrain="domain")
    play = dict(frame=dict(duration=FRAME_MILLISECONDS, redraw=True), fromcurrent=True,
                transition=dict(duration=0), mode="immediate")
    jump = dict(frame=dict(duration=0, redraw=True), transition=dict(duration=0), mode="immediate")
    return dict(
        title=dict(text=frame_title(frames, 0), x=0.5, xanchor="center", font=dict(size=15)),
        height=HEIGHT_PIXELS, xaxis=x_axis, yaxis=y_axis, plot_bgcolor="white", hovermode="closest",
        legend=dict(orientation="h", x=0.0, y=-0.12, xanchor="left"), margin=dict(t=90, b=150),
        updatemenus=[dict(type="buttons", direction="left", x=0.0, y=-0.22, xanchor="left", yanchor="top",
                          showactive=False,
                          buttons=[dict(label="▶ play", method="animate", args=[None, play]),
                                   dict(label="❚❚ pause", method="animate",
                                        args=[[None], dict(frame=dict(duration=0, redraw=False), mode="immediate")])])],
        sliders=[dict(active=0, x=0.18, y=-0.2, len=0.82, xanchor="left", yanchor="top",
                      currentvalue=dict(prefix="frame time: ", font=dict(size=13)),
                      steps=[dict(label=frame_label(frames, k), method="animate", args=[[str(k)], jump])
                             for k in range(frames.frames)])])


def write_html_map(frames: SpillFrames, path: Path) -> None:
    """The interactive map as one HTML file (written whole or not at all)."""
    figure = html_figure(frames)
    page = figure.to_html(include_plotlyjs=True, full_html=True, include_mathjax=False, auto_play=False,
                          div_id="spill-map", config=dict(scrollZoom=True, displaylogo=False, responsive=True))
    write_text(Path(path), page)
