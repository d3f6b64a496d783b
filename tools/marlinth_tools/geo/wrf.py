"""WRF output (`wrfout_*`, and the same layout after `ncks` subsetting) as the readers take it.

WRF gives its time only in the `Times` text variable (and `XTIME`, minutes since the run's start,
with a date), and its curvilinear grid as XLAT/XLONG per record, which a moving nest changes from
record to record. The time becomes the coordinate of `Time`; coordinates (and COSALPHA/SINALPHA,
which turn U10/V10 from the grid's axes to east/north) that are the same in every record are kept
once, those of a moving nest per record."""

from __future__ import annotations

import numpy as np

from .forcing_metadata import MetadataError

PER_RECORD = ("XLAT", "XLONG", "XLAT_U", "XLONG_U", "XLAT_V", "XLONG_V", "COSALPHA", "SINALPHA", "LANDMASK")


def is_wrf(dataset) -> bool:
    return "Times" in dataset.variables and ("XLAT" in dataset.variables or "XLONG" in dataset.variables) or \
        "WRF" in str(dataset.attrs.get("TITLE", "")) and "Time" in dataset.dims


def adapt_wrf(dataset, label: str):
    """(dataset with a `Time` coordinate and static coordinates kept once, notes for the summary)."""
    notes = []
    times = _times(dataset, label)
    dataset = dataset.assign_coords(Time=("Time", times, {"standard_name": "time", "axis": "T"}))
    moving = False
    for name in PER_RECORD:
        if name not in dataset.variables or "Time" not in dataset[name].dims:
            continue
        values = np.asarray(dataset[name].values)
        if values.shape[0] <= 1 or np.array_equal(values, np.broadcast_to(values[:1], values.shape), equal_nan=True):
            dataset = dataset.assign({name: dataset[name].isel(Time=0, drop=True)})
        else:
            moving = moving or name.startswith("XL")
    if moving:
        notes.append("a moving nest: the grid of every record read from its XLAT/XLONG")
    return dataset, notes


def _times(dataset, label: str) -> np.ndarray:
    if "XTIME" in dataset.variables and np.issubdtype(dataset["XTIME"].dtype, np.datetime64):
        return np.asarray(dataset["XTIME"].values)
    if "Times" not in dataset.variables:
        raise MetadataError(f"{label}: a WRF file without Times or a dated XTIME; its records have no time")
    raw = np.asarray(dataset["Times"].values)
    if raw.ndim == 2:  # characters not joined into strings
        raw = np.array([b"".join(row) if isinstance(row[0], bytes) else "".join(row) for row in raw])
    texts = [t.decode("ascii", "replace") if isinstance(t, bytes) else str(t) for t in raw.ravel()]
    try:
        return np.array([np.datetime64(t.strip().replace("_", "T"), "ns") for t in texts])
    except ValueError:
        raise MetadataError(f"{label}: its Times ({texts[0]!r}, ...) are not dates such as "
                            "2024-03-01_00:00:00") from None
