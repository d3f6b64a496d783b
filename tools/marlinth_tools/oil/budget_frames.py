"""The oil's budget frame by frame, as the run dataset holds it: per frame where the oil released so
far is (kg) and the mass-weighted means of the floating emulsion, per particle and frame its oil and
its water content.

`BudgetFrames.record(fate)` after each output step; `variables(...)` then gives each variable as
(dimensions, values, attributes), ready for xarray. Particles are in `FateState`'s release order,
which is the trajectories' order when the model releases them into the fate as it numbers them."""

from __future__ import annotations

import numpy as np

from .fate import FateState

FRAME_VARIABLES = {
    "mass_afloat": ("afloat", {"units": "kg", "long_name": "mass of oil afloat"}),
    "mass_evaporated": ("evaporated", {"units": "kg", "long_name": "mass of oil evaporated"}),
    "mass_dispersed": ("dispersed", {"units": "kg", "long_name": "mass of oil dispersed into the water column"}),
    "mass_stranded": ("stranded", {"units": "kg", "long_name": "mass of oil stranded on the coast"}),
    "mass_outside": ("outside", {"units": "kg", "long_name": "mass of oil that left the map"}),
}
MEAN_VARIABLES = {
    "water_fraction": ("water_fraction", {"units": "1", "long_name":
                       "mass fraction of water in the floating emulsion, mean weighted by the oil afloat"}),
    "viscosity": ("viscosity", {"units": "m2 s-1", "long_name":
                  "kinematic viscosity of the floating emulsion, mean weighted by the oil afloat"}),
    "oil_density": ("density", {"units": "kg m-3", "long_name":
                    "density of the floating emulsion, mean weighted by the oil afloat"}),
}
PARTICLE_VARIABLES = {
    # Their coordinates named, as a CF trajectory file's per-particle variables have them.
    "mass_oil": {"units": "kg", "long_name": "mass of oil the particle holds (water not counted)",
                 "coordinates": "time trajectory lat lon"},
    "particle_water_fraction": {"units": "1", "long_name": "mass fraction of water in the particle's emulsion",
                                "coordinates": "time trajectory lat lon"},
}


class BudgetFrames:
    def __init__(self):
        self._budgets = []
        self._means = []
        self._mass = []
        self._water = []

    def record(self, fate: FateState) -> None:
        self._budgets.append(fate.budget())
        self._means.append(fate.afloat_means())
        self._mass.append(fate.mass_oil.astype(np.float32))
        self._water.append(fate.water_fraction.astype(np.float32))

    @property
    def frames(self) -> int:
        return len(self._budgets)

    def variables(self, trajectories: int, frame_dim: str = "time", particle_dim: str = "trajectory") -> dict:
        """Every variable as (dims, values, attrs): per frame float64, per particle and frame float32
        with NaN before a particle is released."""
        out = {}
        for name, (part, attrs) in FRAME_VARIABLES.items():
            out[name] = ((frame_dim,), np.array([getattr(b, part) for b in self._budgets], dtype=np.float64), attrs)
        for name, (key, attrs) in MEAN_VARIABLES.items():
            out[name] = ((frame_dim,), np.array([m[key] for m in self._means], dtype=np.float64), attrs)
        for name, rows in (("mass_oil", self._mass), ("particle_water_fraction", self._water)):
            grid = np.full((trajectories, len(rows)), np.nan, dtype=np.float32)
            for frame, values in enumerate(rows):
                grid[:values.size, frame] = values[:trajectories]
            out[name] = ((particle_dim, frame_dim), grid, PARTICLE_VARIABLES[name])
        return out
