"""Pictures of runs and ensembles: the final oil as a PNG, the spill over time as a GIF (matplotlib,
without a screen; the tools extra) and an interactive map as one HTML file (plotly; the html extra).

    ds = model.run(hours=48, step_minutes=15)
    marlinth_tools.drawing.final_density(ds, "final_density.png")
    marlinth_tools.drawing.animation(ds, "spill.gif")
    marlinth_tools.drawing.html_map(ds, "spill.html")

Each takes a run's dataset (what `SpillModel.run` returns, or its run.nc opened with xarray), a
prepared run once simulated (`PreparedRun.simulate()`, no dataset needed) or `SpillFrames`, the
plain structure all of them are turned into (see spill_frames). matplotlib and plotly are imported
only when a picture is drawn."""

from __future__ import annotations

from pathlib import Path
from typing import Callable, Iterable

from .spill_frames import SpillFrames, spill_frames

__all__ = ["SpillFrames", "animation", "budget", "final_density", "html_map", "pictures", "spill_frames"]


def __getattr__(name):
    # drawing.budget(ds, path), the budget picture of a run dataset, loaded (with matplotlib) when asked for.
    if name == "budget":
        from .budget_picture import budget

        return budget
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")


def final_density(run, path: str | Path) -> Path:
    """The oil at the last output time as a PNG: land and water, the oil per km² (or per cell), the
    stranded oil, the sources, the wind and the currents, with the time in the title."""
    from .frames_pictures import pictures_of_frames
    from .spill import save_png

    path = Path(path)
    save_png(pictures_of_frames(spill_frames(run)), path)
    return path


def animation(run, path: str | Path, fps: float = 10.0,
              progress: Callable[[Iterable[int]], Iterable[int]] = iter) -> Path:
    """Every output time as a frame of a GIF, on one colour scale, each frame's own wind."""
    from .frames_pictures import pictures_of_frames
    from .spill import save_gif

    path = Path(path)
    save_gif(pictures_of_frames(spill_frames(run)), path, fps, progress)
    return path


def pictures(run, png: str | Path, gif: str | Path, fps: float = 10.0,
             progress: Callable[[Iterable[int]], Iterable[int]] = iter) -> tuple[Path, Path]:
    """`final_density(run, png)` and `animation(run, gif, fps)` at once, the PNG drawn on the GIF's
    figure (the same picture, for the cost of one figure)."""
    from .frames_pictures import pictures_of_frames
    from .spill import save_gif

    png, gif = Path(png), Path(gif)
    save_gif(pictures_of_frames(spill_frames(run)), gif, fps, progress, png=png)
    return png, gif


def html_map(run, path: str | Path) -> Path:
    """The run as one self-contained HTML page that works offline: the map, the oil of every output
    time with a slider and a play button, pan, zoom and the values under the pointer."""
    from .interactive_map import write_html_map

    path = Path(path)
    write_html_map(spill_frames(run), path)
    return path
