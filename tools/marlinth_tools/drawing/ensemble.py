"""Pictures of an ensemble: the probability of oil per cell, and when oil reached the coastline.

Drawn like the pictures of a single run (see spill): the map as an image with row 0 at the top,
land and water in the same colours, on matplotlib's Agg canvas without pyplot.
"""

from __future__ import annotations

from pathlib import Path
from typing import TYPE_CHECKING

import numpy as np
from matplotlib.colors import ListedColormap

from .spill import OIL_COLORMAP, _draw_map, _legend, _mark_sources, _new_figure

if TYPE_CHECKING:  # the ensemble layer draws with this module, not the other way
    from ..ensemble.results import EnsembleResult

ARRIVAL_COLORMAP = "viridis"
UNREACHED_COAST = (0.55, 0.55, 0.55)


def coastline_cells(grid: np.ndarray) -> np.ndarray:
    """Water cells with a land cell beside them (up, down, left or right; the map's edge is not land)."""
    water = grid == 1
    land_beside = np.zeros_like(water)
    land_beside[1:, :] |= ~water[:-1, :]
    land_beside[:-1, :] |= ~water[1:, :]
    land_beside[:, 1:] |= ~water[:, :-1]
    land_beside[:, :-1] |= ~water[:, 1:]
    return water & land_beside


def _title(result: EnsembleResult, what: str) -> str:
    return f"{result.map_name}, {result.members} members x {result.steps} steps\n{what}"


def _given_sources(axes, result: EnsembleResult) -> None:
    if result.sources is not None:
        _mark_sources(axes, result.sources)
    _legend(axes, with_sources=result.sources is not None and np.size(result.sources) > 0)


def save_probability_png(result: EnsembleResult, path: Path) -> None:
    figure = _new_figure(result.grid, width_inches=7.5)
    axes = figure.add_subplot()
    _draw_map(axes, result.grid)
    layer = np.ma.masked_where((result.probability == 0) | (result.grid != 1), result.probability)
    image = axes.imshow(layer, cmap=OIL_COLORMAP, vmin=0, vmax=1, interpolation="nearest")
    _given_sources(axes, result)
    figure.colorbar(image, ax=axes, shrink=0.85, label="probability that oil reached the cell at any step")
    axes.set_title(_title(result, "probability of oil"))
    figure.savefig(path, dpi=100)


def save_arrival_png(result: EnsembleResult, path: Path) -> None:
    """Coastline cells coloured by the mean first-arrival step over the members that reached them;
    coastline cells no member reached in grey."""
    coast = coastline_cells(result.grid)
    reached = coast & (result.hits > 0)
    figure = _new_figure(result.grid, width_inches=7.5)
    axes = figure.add_subplot()
    _draw_map(axes, result.grid)
    axes.imshow(np.ma.masked_where(~(coast & ~reached), np.zeros(coast.shape)),
                cmap=ListedColormap([UNREACHED_COAST]), interpolation="nearest")
    top = max(float(result.arrival_mean[reached].max()) if reached.any() else 0.0, 1.0)
    image = axes.imshow(np.ma.masked_where(~reached, result.arrival_mean), cmap=ARRIVAL_COLORMAP, vmin=0,
                        vmax=top, interpolation="nearest")
    _given_sources(axes, result)
    figure.colorbar(image, ax=axes, shrink=0.85,
                    label="first-arrival step, mean over the members that reached the cell")
    axes.set_title(_title(result, f"first oil on the coast: {int(reached.sum())} of {int(coast.sum())} "
                                  f"coastline cells reached (grey: none)"))
    figure.savefig(path, dpi=100)
