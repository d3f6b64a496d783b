"""The forcing a model is given (`add_currents`, `add_wind`), opened on the map when a run starts.

A source is a velocity in m/s (the same everywhere, at every time), or what the forcing readers
open (see geo.forcing): a CF NetCDF file, or another source they take. Nothing is read until a run
asks for it, so a model can be set up before its files exist."""

from __future__ import annotations

import math
from dataclasses import dataclass
from pathlib import Path

import numpy as np

from ..geo.forcing import ConstantForcing, ForcingError
from .errors import ModelError
from .spill_map import Map

KINDS = ("currents", "wind", "waves")


@dataclass(frozen=True)
class ForcingSource:
    kind: str                              # "currents", "wind" or "waves" (Stokes drift)
    source: object = None                  # a path or another source the readers open; None: `ms`
    ms: tuple[float, float] | None = None  # (east, north) in m/s
    variables: tuple[str, str] | None = None
    units: str | None = None
    frame: str | None = None               # "east-north" or "grid", for components the file does not name

    def __post_init__(self):
        if (self.source is None) == (self.ms is None):
            raise ModelError(f"give the {self.kind} either as a source (a file) or as ms=(east, north), not both")
        if self.ms is not None:
            try:
                east, north = (float(v) for v in self.ms)
            except (TypeError, ValueError):
                raise ModelError(f"the {self.kind}' ms must be two numbers (east, north) in m/s, got "
                                 f"{self.ms!r}") from None
            if not (math.isfinite(east) and math.isfinite(north)):
                raise ModelError(f"the {self.kind}' ms must be finite, got {self.ms!r}")
            object.__setattr__(self, "ms", (east, north))
        if self.variables is not None:
            if len(self.variables) != 2 or not all(isinstance(v, str) for v in self.variables):
                raise ModelError(f"the {self.kind}' variables are two names (eastward or x, northward or y), "
                                 f"got {self.variables!r}")
            object.__setattr__(self, "variables", tuple(self.variables))

    def describe(self) -> str:
        if self.ms is not None:
            return f"{self.ms[0]:g} m/s east, {self.ms[1]:g} m/s north"
        if isinstance(self.source, (str, Path)):
            return Path(self.source).name if Path(str(self.source)).exists() else str(self.source)
        return type(self.source).__name__

    def open(self, area: Map):
        """The reader on the map's cells: ConstantForcing or the file's reader. ModelError for a
        source that cannot drive the run."""
        water = area.water
        if self.ms is not None:
            return ConstantForcing(self.ms[0], self.ms[1], water)
        _needs_geo_extra(self.kind)
        from ..geo.forcing import NetcdfForcing

        keywords = {"names": self.variables, "units": self.units}
        if self.frame is not None:
            keywords["frame"] = self.frame
        try:
            return NetcdfForcing(self.source, self.kind, area.geo, area.grid, **keywords)
        except ForcingError as error:
            raise ModelError(str(error)) from None
        except TypeError as error:
            if self.frame is not None and "frame" in str(error):
                raise ModelError(f"the {self.kind}' frame cannot be chosen with this version of the readers") from None
            raise


def still_water(kind: str) -> ForcingSource:
    return ForcingSource(kind=kind, ms=(0.0, 0.0))


def _needs_geo_extra(kind: str) -> None:
    import importlib.util

    modules = ("xarray", "netCDF4", "scipy", "pyproj", "cf_xarray", "pint")
    missing = [name for name in modules if importlib.util.find_spec(name) is None]
    if missing:
        raise ModelError(f"reading {kind} files needs {', '.join(missing)}: install the geo extra "
                         "(pip install 'marlinth[geo]')")


def mean_over_water(field: np.ndarray, water: np.ndarray) -> float:
    return float(np.mean(field[water])) if water.any() else 0.0
