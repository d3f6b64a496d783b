"""An ensemble's results: per-cell statistics over the members, per-member numbers and the settings
that reproduce them; saved as .npz, or as NetCDF through xarray when it is installed.

Cell arrays are x_size x y_size, element [x, y] for cell (x, y), like `density`. Steps count from 0,
the state right after the reset, to `steps`.
"""

from __future__ import annotations

import dataclasses
from dataclasses import dataclass
from pathlib import Path

import numpy as np

from ..scenario import Parameters
from .partials import BUDGET_FIELDS, MEMBER_FIELDS, Partial
from .setup import EnsembleError

# Cell statistics, in the order they are saved.
CELL_ARRAYS = ("probability", "hits", "arrival_mean", "arrival_min", "density_mean", "density_max")
MEMBER_ARRAYS = tuple(f"member_{name}" for name in MEMBER_FIELDS)
# Settings saved beside the arrays as 0-d arrays; parameters are saved as param_<name>.
SETTINGS = ("map_name", "members", "steps", "base_seed", "wind_spread", "gaussian")


@dataclass(eq=False)
class EnsembleResult:
    map_name: str
    grid: np.ndarray               # int32 map cell values
    members: int
    steps: int
    base_seed: int
    wind_spread: float
    gaussian: bool                 # density_* use the smoothed normalized density
    parameters: Parameters         # its random_seed is unused: see member_seed
    wind: np.ndarray | None        # the wind the members' winds were drawn around, or None: drawn by each
    sources: np.ndarray | None     # the given sources (int32 2 x S), or None: drawn by each member

    probability: np.ndarray        # float64: share of members whose oil reached the cell at any step
    hits: np.ndarray               # int32: number of those members
    arrival_mean: np.ndarray       # float64: mean first-arrival step over them, NaN where none
    arrival_min: np.ndarray        # int32: earliest first-arrival step, -1 where none
    density_mean: np.ndarray       # float64: mean normalized density after the last step
    density_max: np.ndarray        # float64: its maximum over the members

    member_seed: np.ndarray        # int64: the seed of each member's construction and reset
    member_wind: np.ndarray        # float64 (members, 2): the wind each member ran with
    member_initial: np.ndarray     # int64: particles placed by the reset
    member_afloat: np.ndarray      # int64: particles afloat after the last step
    member_released: np.ndarray    # int64: particles the sources released (see counts_known)
    member_left: np.ndarray        # int64: particles that left the map
    member_fuel_left: np.ndarray   # int64: fuel left
    member_off_map: np.ndarray     # int64: release attempts that fell off the map
    member_counts_known: np.ndarray  # bool: False: released, left and fuel left are unknown (-1)
    member_stranded: np.ndarray    # int64: particles stranded (real units; 0 in cells)
    member_currents_filled: np.ndarray  # int64: water cells the currents file left to the nearest model water (-1: no file)
    member_wind_filled: np.ndarray      # int64: the same for the wind file
    # float64, kg at the end (NaN without an oil): the oil's budget of each member
    member_mass_released: np.ndarray
    member_mass_afloat: np.ndarray
    member_mass_evaporated: np.ndarray
    member_mass_dispersed: np.ndarray
    member_mass_stranded: np.ndarray
    member_mass_outside: np.ndarray
    georeference: object | None = None  # the map's Georeference: NetCDF files get lat/lon coordinates
    step_seconds: float | None = None  # real units: the length of a step (arrivals are in steps)

    @classmethod
    def from_total(cls, total: Partial, *, map_name: str, grid: np.ndarray, members: int, steps: int,
                   base_seed: int, wind_spread: float, gaussian: bool,
                   parameters: Parameters, wind: np.ndarray | None, sources: np.ndarray | None) -> "EnsembleResult":
        hits = (members - total.unreached).astype(np.int32)
        reached = hits > 0
        # A member whose oil never reached a cell counted steps + 1 there.
        arrival_sum = total.looks_sum - (steps + 1) * total.unreached.astype(np.int64)
        with np.errstate(invalid="ignore", divide="ignore"):
            arrival_mean = np.where(reached, arrival_sum / hits, np.nan)
        numbers = total.numbers
        return cls(
            map_name=map_name, grid=np.asarray(grid, dtype=np.int32), members=members, steps=steps,
            base_seed=base_seed, wind_spread=float(wind_spread), gaussian=bool(gaussian),
            parameters=parameters, wind=None if wind is None else np.asarray(wind, dtype=np.float64),
            sources=None if sources is None else np.asarray(sources, dtype=np.int32),
            probability=hits / members, hits=hits, arrival_mean=arrival_mean,
            arrival_min=np.where(reached, total.looks_min, -1).astype(np.int32),
            density_mean=total.density_sum / members, density_max=total.density_max,
            member_seed=np.array(numbers["seed"], dtype=np.int64),
            member_wind=np.array(numbers["wind"], dtype=np.float64).reshape(members, 2),
            **{f"member_{name}": np.array(numbers[name], dtype=np.int64)
               for name in ("initial", "afloat", "released", "left", "fuel_left", "off_map", "stranded",
                            "currents_filled", "wind_filled")},
            member_counts_known=np.array(numbers["counts_known"], dtype=bool),
            **{f"member_{name}": np.array(numbers[name], dtype=np.float64) for name in BUDGET_FIELDS},
        )

    def arrays(self) -> dict[str, np.ndarray]:
        """Every result array by name: the cell statistics, then the per-member numbers."""
        return {name: getattr(self, name) for name in CELL_ARRAYS + MEMBER_ARRAYS}

    def settings(self) -> dict[str, object]:
        values = {name: getattr(self, name) for name in SETTINGS}
        values.update({f"param_{name}": value for name, value in dataclasses.asdict(self.parameters).items()
                       if name != "random_seed"})
        return values

    def save_npz(self, path: Path | str) -> None:
        optional = {}
        if self.wind is not None:
            optional["wind"] = self.wind
        if self.sources is not None:
            optional["sources"] = self.sources
        np.savez_compressed(path, map=self.grid, **self.arrays(), **optional,
                            **{name: np.asarray(value) for name, value in self.settings().items()})

    @classmethod
    def load_npz(cls, path: Path | str) -> "EnsembleResult":
        with np.load(path) as saved:
            values = {name: saved[name] for name in saved.files}
        parameter_names = [f.name for f in dataclasses.fields(Parameters) if f.name != "random_seed"]
        parameters = Parameters(**{name: values.pop(f"param_{name}").item() for name in parameter_names})
        settings = {name: values.pop(name).item() for name in SETTINGS}
        return cls(grid=values.pop("map"), parameters=parameters, wind=values.pop("wind", None),
                   sources=values.pop("sources", None), **settings,
                   **{name: values[name] for name in CELL_ARRAYS + MEMBER_ARRAYS})

    def save_netcdf(self, path: Path | str) -> None:
        """Needs xarray and a NetCDF engine (netCDF4, or scipy for NetCDF 3)."""
        xarray = netcdf_writer()
        cells = ("x", "y")
        variables = {"map": (cells, self.grid)}
        variables.update({name: (cells, getattr(self, name)) for name in CELL_ARRAYS})
        variables.update({name: ("member", getattr(self, name)) for name in MEMBER_ARRAYS if name != "member_wind"})
        variables["member_wind"] = (("member", "axis"), self.member_wind)
        if self.wind is not None:
            variables["wind"] = ("axis", self.wind)
        if self.sources is not None:
            variables["sources"] = (("axis", "source"), self.sources)
        attributes = {name: (int(value) if isinstance(value, (bool, np.bool_)) else value)
                      for name, value in self.settings().items()}
        coords = {"x": np.arange(self.grid.shape[0]), "y": np.arange(self.grid.shape[1]),
                  "member": np.arange(self.members), "axis": ["x", "y"]}
        geo = self.georeference
        if geo is not None:  # the cells' centres on the globe, beside the cell indices
            coords["lat"] = ("x", geo.cell_lat(), {"standard_name": "latitude", "units": "degrees_north"})
            coords["lon"] = ("y", geo.cell_lon(), {"standard_name": "longitude", "units": "degrees_east"})
            attributes.update(Conventions="CF-1.8", crs="EPSG:4326", cell_deg=geo.cell_deg)
        dataset = xarray.Dataset(variables, coords=coords, attrs=attributes)
        try:
            dataset.to_netcdf(path)
        except ValueError as error:
            raise EnsembleError(f"cannot write NetCDF {str(path)!r}: {error}") from None


def netcdf_writer():
    """xarray, or one clear error when it is not installed."""
    try:
        import xarray
    except ModuleNotFoundError:
        raise EnsembleError("saving NetCDF needs xarray and netCDF4: install the ensemble extra "
                            "(pip install 'marlinth[ensemble]')") from None
    return xarray
