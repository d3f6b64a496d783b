"""The generalisation track's coastlines: real coasts cut from the land mask the tools ship, a set for
training and a held-out set for testing.

A policy trained on one map can learn that map by heart; Procgen-style benchmarks measure instead how
well it does on levels it has never seen. Here every episode of a coastline level is played on one
coastline of its set, drawn with the episode's seed: boxes of BOX_CELLS cells of CELL_DEG degrees
(about 3.7 km north-south), cut from the 30" land mask (geo/land_mask.py) at places drawn from a fixed
portable stream. A box is kept when between MIN_WATER and MAX_WATER of its cells are water and a
source can be drawn on it; the first TRAIN kept are the training set, the next TEST the test set. So
the sets are fixed by these constants alone, the same on every machine, and never overlap.

Cutting the boxes takes seconds; the sets are kept in memory, and in the user's cache folder (as the
land mask's tiles are) so that later processes read them at once. Needs the geo extra (the land
mask)."""

from __future__ import annotations

import hashlib
import os
import tempfile
from functools import lru_cache
from pathlib import Path

import numpy as np

from .portable import bit_stream, draw_below

BOX_CELLS = (24, 32)              # rows (north to south), columns (west to east), as the bay
CELL_DEG = 1 / 30
MIN_WATER, MAX_WATER = 0.45, 0.85
TRAIN, TEST = 200, 50
STREAM_SEED = 20_270_102
SOUTHMOST, NORTHMOST = -56.0, 66.0  # where coasts are drawn from: the coasts of the inhabited latitudes
SPLITS = ("train", "test")
# Source cells must lie this many cells inside the box: the default gamma's reach (see task.py).
SOURCE_MARGIN = 3


def coastline_set(split: str) -> np.ndarray:
    """The coastlines of a split as map grids (count, rows, columns), 1 water and 0 land."""
    if split not in SPLITS:
        raise ValueError(f"coastlines must be one of {', '.join(SPLITS)}, got {split!r}")
    grids = _all_grids()
    return grids[:TRAIN] if split == "train" else grids[TRAIN:TRAIN + TEST]


@lru_cache(maxsize=1)
def _all_grids() -> np.ndarray:
    path = _cache_path()
    if path is not None and path.exists():
        try:
            grids = np.load(path, allow_pickle=False)
            if grids.shape == (TRAIN + TEST, *BOX_CELLS) and grids.dtype == np.int32:
                return grids
        except (OSError, ValueError):
            pass  # a damaged cache file: cut the boxes again
    grids = _cut_boxes()
    if path is not None:
        _write_atomically(path, grids)
    return grids


def _cut_boxes() -> np.ndarray:
    try:
        from ..geo.georeference import Georeference
        from ..geo.land_mask import water_grid
    except ImportError as error:  # pragma: no cover - the geo extra missing
        raise ImportError(f"the coastline levels cut their maps from the land mask: install the geo extra "
                          f"(pip install 'marlinth[geo]'): {error}") from None
    rows, cols = BOX_CELLS
    bits = bit_stream(STREAM_SEED)
    lat_steps = round((NORTHMOST - SOUTHMOST) / CELL_DEG) - rows
    lon_steps = round(360 / CELL_DEG) - cols
    inner = np.zeros(BOX_CELLS, dtype=bool)
    inner[SOURCE_MARGIN:rows - SOURCE_MARGIN, SOURCE_MARGIN:cols - SOURCE_MARGIN] = True
    kept = []
    while len(kept) < TRAIN + TEST:
        south = SOUTHMOST + draw_below(bits, lat_steps) * CELL_DEG
        west = -180.0 + draw_below(bits, lon_steps) * CELL_DEG
        geo = Georeference(west=west, south=south, east=west + cols * CELL_DEG, north=south + rows * CELL_DEG,
                           cell_deg=CELL_DEG, x_size=rows, y_size=cols, lon_deg=CELL_DEG)
        grid = water_grid(geo)
        share = float(grid.mean())
        if MIN_WATER <= share <= MAX_WATER and (grid.astype(bool) & inner).any():
            kept.append(grid.astype(np.int32))
    return np.stack(kept)


def _cache_path() -> Path | None:
    try:
        from ..geo.tile_cache import cache_dir
    except ImportError:  # pragma: no cover
        return None
    key = hashlib.sha256(repr((BOX_CELLS, CELL_DEG, MIN_WATER, MAX_WATER, TRAIN, TEST, STREAM_SEED, SOUTHMOST,
                               NORTHMOST, SOURCE_MARGIN)).encode()).hexdigest()[:16]
    return cache_dir() / f"coastlines-{key}.npy"


def _write_atomically(path: Path, grids: np.ndarray) -> None:
    try:
        path.parent.mkdir(parents=True, exist_ok=True)
        handle, temporary = tempfile.mkstemp(dir=path.parent, suffix=".npy.part")
        with os.fdopen(handle, "wb") as out:
            np.save(out, grids, allow_pickle=False)
        os.replace(temporary, path)
    except OSError:
        pass  # no cache where none can be written: the boxes are cut again next time
