"""A run's dataset as SpillFrames, read from what the dataset says about itself (see the reference
of run.nc): in real units its cells on `cell_lat`/`cell_lon` with particle positions `lon`/`lat`;
in cells on `cell_x`/`cell_y` with positions `x`/`y`.

The dataset is read through its own interface (variables, attributes, `.values`), so this module
imports no xarray: whoever made the dataset has it already."""

from __future__ import annotations

import numpy as np

from ..geo import Georeference
from .palette import VISIBLE_DENSITY
from .record_frames import AFLOAT, STRANDED, one_share, uniform_description
from .spill_frames import SpillFrames

KG_PER_TONNE = 1000.0
# The oil drawn, the first found: the amount per km² with an amount given, else particles.
OIL_VARIABLES = (("oil_mass_density", "t/km2"), ("oil_volume_density", "m3/km2"),
                 ("particle_density", "particles/km2"))
# In cells the oil drawn is the density (times the cell capacity), read in _cell_frames; the count per
# cell stands in for it.
CELL_OIL_VARIABLES = (("density", "particles/cell"), ("particle_count", "particles/cell"))


class DatasetError(ValueError):
    """A dataset that is not a run's (a variable or attribute the pictures need is missing)."""


def _values(ds, name: str) -> np.ndarray:
    if name not in ds.variables:
        raise DatasetError(f"the dataset has no {name!r}: is it a marlinth run's dataset?")
    return np.asarray(ds[name].values)


def _setting(ds, name: str, default=None):
    return ds.attrs.get(f"setting_{name}", default)


def _georeference(ds) -> Georeference:
    attrs = ds.attrs
    try:
        west, east = float(attrs["geospatial_lon_min"]), float(attrs["geospatial_lon_max"])
        south, north = float(attrs["geospatial_lat_min"]), float(attrs["geospatial_lat_max"])
    except KeyError as missing:
        raise DatasetError(f"the dataset has no global attribute {missing}: where its cells lie is not "
                           "said") from None
    x_size, y_size = ds.sizes["cell_lat"], ds.sizes["cell_lon"]
    return Georeference(west=west, south=south, east=east, north=north, cell_deg=(north - south) / x_size,
                        x_size=x_size, y_size=y_size, lon_deg=(east - west) / y_size)


def _oil(ds, choices) -> tuple[np.ndarray, str]:
    for name, unit in choices:
        if name in ds.variables:
            return np.asarray(ds[name].values, dtype=np.float32), unit
    raise DatasetError(f"the dataset has none of {', '.join(name for name, _ in choices)}: no oil to draw")


def _steps_since_start(times: np.ndarray, start: np.datetime64, step_seconds: float) -> np.ndarray:
    seconds = (times.astype("datetime64[ns]") - np.datetime64(start, "ns")) / np.timedelta64(1, "s")
    return np.round(seconds / step_seconds).astype(np.int64)


def frames_of_dataset(ds) -> SpillFrames:
    real = "cell_lat" in ds.dims
    if not real and "cell_x" not in ds.dims:
        raise DatasetError("the dataset has neither cell_lat/cell_lon nor cell_x/cell_y cells: is it a marlinth "
                           "run's dataset?")
    grid = _values(ds, "cell_value").astype(np.int32)
    steps = _values(ds, "step").astype(np.int64)
    geo = _georeference(ds) if real else None
    oil, unit = _oil(ds, OIL_VARIABLES if real else CELL_OIL_VARIABLES)
    strands = _setting(ds, "coast", "stay") == "strand"
    common = dict(name=str(_setting(ds, "map", ds.attrs.get("title", "run"))), grid=grid, georeference=geo,
                  steps=steps, oil=oil, oil_unit=unit, afloat=_values(ds, "particles_afloat").astype(np.int64),
                  stranded=_values(ds, "particles_stranded").astype(np.int64) if strands else None)
    if real:
        return _real_unit_frames(ds, geo, strands, common)
    return _cell_frames(ds, strands, common)


def _particles(ds, to_cells, first: str, second: str):
    """Per frame the cells of the particles afloat, and their ids; None when positions are not kept."""
    if first not in ds.variables or "status" not in ds.variables:
        return None, None
    status = np.asarray(ds["status"].transpose("trajectory", "time").values)
    a = np.asarray(ds[first].transpose("trajectory", "time").values, dtype=np.float64)
    b = np.asarray(ds[second].transpose("trajectory", "time").values, dtype=np.float64)
    particles, ids = [], []
    for k in range(status.shape[1]):
        afloat = np.flatnonzero(status[:, k] == AFLOAT)
        particles.append(to_cells(a[afloat, k], b[afloat, k]))
        ids.append(afloat)
    return particles, ids


def _stranded_at_end(ds) -> np.ndarray:
    status = np.asarray(ds["status"].transpose("trajectory", "time").values)
    return np.flatnonzero(status[:, -1] == STRANDED)


def _real_unit_frames(ds, geo: Georeference, strands: bool, common: dict) -> SpillFrames:
    times = _values(ds, "time")
    start = times[0]
    step_seconds = float(_setting(ds, "step_seconds", np.nan))
    if not np.isfinite(step_seconds):
        raise DatasetError("the dataset has no setting_step_seconds: the length of its steps is not said")
    if int(_setting(ds, "backwards", 0)):
        step_seconds = -step_seconds

    def to_cells(lon, lat):
        return geo.positions_of_lonlat(lon, lat).reshape(2, -1)

    particles, ids = _particles(ds, to_cells, "lon", "lat")
    stranded_positions = stranded_steps = None
    if strands and "status" in ds.variables:
        chosen = _stranded_at_end(ds)
        stranded_positions = to_cells(_values(ds, "end_lon")[chosen], _values(ds, "end_lat")[chosen])
        stranded_steps = _steps_since_start(_values(ds, "end_time")[chosen], start, step_seconds)
    share = None
    if "mass_oil" in ds.variables:
        share = one_share(_values(ds, "mass_oil").astype(np.float64) / KG_PER_TONNE, "t")
    elif "volume_oil" in ds.variables:
        share = one_share(_values(ds, "volume_oil").astype(np.float64), "m3")
    sources = to_cells(_values(ds, "seed_lon"), _values(ds, "seed_lat")) if "seed_lon" in ds.variables else None
    winds = np.column_stack([_values(ds, "wind_east"), _values(ds, "wind_north")]).astype(np.float64)
    currents = (_values(ds, "current_east"), _values(ds, "current_north")) if "current_east" in ds.variables else None
    return SpillFrames(
        **common, stranded_positions=stranded_positions, stranded_steps=stranded_steps, particles=particles,
        particle_ids=ids, sources=sources, winds=winds,
        wind_note="" if uniform_description(_setting(ds, "wind", "")) else "mean over the water",
        current_ms=currents, current_note="" if uniform_description(_setting(ds, "currents", "")) else "at the last frame",
        start=np.datetime64(start, "s"), step_seconds=step_seconds, per_particle=share)


def _cell_frames(ds, strands: bool, common: dict) -> SpillFrames:
    """A run in cells: its time is step × dt, the oil the normalized density drawn times the cell
    capacity (particles per cell), the fields the simulator's own."""
    def setting(name, default=None):
        value = _setting(ds, name, default)
        return None if value is None else float(value)

    dt, capacity = setting("module_dt", setting("dt")), setting("capacity")
    if "density" in ds.variables and capacity is not None:
        common["oil"] = (np.asarray(ds["density"].values, dtype=np.float64) * capacity).astype(np.float32)
    smoothed = not int(_setting(ds, "plain", 0)) and "density" in ds.variables

    def to_cells(x, y):
        return np.vstack([x, y])

    particles, ids = _particles(ds, to_cells, "x", "y")
    stranded_positions = stranded_steps = None
    if strands and "status" in ds.variables and "end_x" in ds.variables:
        chosen = _stranded_at_end(ds)
        stranded_positions = to_cells(_values(ds, "end_x")[chosen], _values(ds, "end_y")[chosen])
        # The times count dt as seconds from the first frame's (the reset's) time.
        stranded_steps = _steps_since_start(_values(ds, "end_time")[chosen], _values(ds, "time")[0], dt or 1.0)
    winds = None
    if "wind_x" in ds.variables:
        winds = np.column_stack([_values(ds, "wind_x"), _values(ds, "wind_y")]).astype(np.float64)
    sources = np.vstack([_values(ds, "seed_x"), _values(ds, "seed_y")]) if "seed_x" in ds.variables else None
    # The simulator's fields are y_size x x_size; the dataset keeps them on the cells.
    u = _values(ds, "current_u").T.astype(np.float64) if "current_u" in ds.variables else None
    v = _values(ds, "current_v").T.astype(np.float64) if "current_v" in ds.variables else None
    return SpillFrames(**common, stranded_positions=stranded_positions, stranded_steps=stranded_steps,
                       particles=particles, particle_ids=ids, sources=sources, source_cells=True, winds=winds,
                       dt=dt, kw=setting("module_kw"), kc=setting("module_kc"), u=u, v=v, smoothed=smoothed,
                       visible=VISIBLE_DENSITY * capacity if smoothed and capacity is not None else 0.0)
