"""`--currents FILE.npz`: the sea currents `v` (along x) and `u` (along y) as `reset` takes them.

Everything that would reach the simulator as something it cannot use is refused here, in one line:
a file that is not an .npz (a single .npy array holds one field, not two), a missing array, an array
that is not two-dimensional or not real numbers, and NaN or infinity, which the simulator would take
as currents that carry every particle off the map."""

from __future__ import annotations

import zipfile
from pathlib import Path

import numpy as np

from ..scenario import ScenarioError

NPY_MAGIC = b"\x93NUMPY"


def load_currents(path: Path) -> tuple[np.ndarray, np.ndarray]:
    """(v, u) as float64 arrays of two dimensions with finite values; ScenarioError otherwise."""
    name = repr(str(path))
    try:
        with open(path, "rb") as file:
            head = file.read(len(NPY_MAGIC))
        if head == NPY_MAGIC:
            raise ScenarioError(f"currents file {name} is a single .npy array: give an .npz with the arrays "
                                "'v' and 'u' (numpy.savez(FILE, v=v, u=u))")
        with np.load(path, allow_pickle=False) as fields:
            if not isinstance(fields, np.lib.npyio.NpzFile):
                raise ValueError
            u = _field(fields, "u", name)
            return _field(fields, "v", name), u
    except OSError as error:
        raise ScenarioError(f"cannot read currents file {name}: {error.strerror or error}") from None
    except (ValueError, EOFError, zipfile.BadZipFile, AttributeError, TypeError):
        raise ScenarioError(f"currents file {name} is not an .npz of arrays") from None


def _field(fields, key: str, name: str) -> np.ndarray:
    if key not in fields.files:
        raise ScenarioError(f"currents file {name} has no array {key!r}")
    array = fields[key]
    if array.dtype.kind not in "iuf":
        raise ScenarioError(f"currents file {name}: array {key!r} holds {array.dtype} values, not real numbers")
    if array.ndim != 2:
        raise ScenarioError(f"currents file {name}: array {key!r} has {array.ndim} dimension"
                            f"{'' if array.ndim == 1 else 's'} {array.shape}, not 2 (y_size x x_size)")
    array = np.asarray(array, dtype=np.float64)
    if not np.isfinite(array).all():
        raise ScenarioError(f"currents file {name}: array {key!r} holds values that are not finite "
                            "(NaN or infinity)")
    return array
