"""Writing a run's dataset as NetCDF, whole or not at all."""

from __future__ import annotations

from pathlib import Path

from ..geo.atomic import replacing
from .errors import ModelError

# Arrays per output time are compressed lightly: level 1 keeps up with the run, higher levels
# cost several times the time for a few per cent of size.
COMPRESSION = {"zlib": True, "complevel": 1, "shuffle": True}


def write_netcdf(dataset, path: str | Path) -> Path:
    """Writes `dataset` to `path` (a temporary file renamed over it once complete)."""
    path = Path(path)
    encoding = {}
    for name, variable in dataset.data_vars.items():
        if variable.dtype.kind in "fiu" and variable.size > 1024:
            kept = {key: value for key, value in variable.encoding.items() if key in ("_FillValue", "dtype")}
            encoding[name] = dict(COMPRESSION, **kept)
    try:
        with replacing(path) as temporary:
            dataset.to_netcdf(temporary, engine="netcdf4", encoding=encoding)
    except (OSError, ValueError, RuntimeError) as error:
        raise ModelError(f"cannot write NetCDF {str(path)!r}: {error}") from None
    return path
