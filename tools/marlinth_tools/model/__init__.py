"""The model layer: a spill in real units, scripted as modellers do with the peers' models.

    import marlinth_tools as mt
    model = mt.SpillModel(mt.Map.from_bbox(-3.0, 43.3, -1.0, 44.6, cell_km=1))
    model.add_currents("currents.nc")
    model.add_wind("wind.nc", windage=0.03)
    model.seed(lon=-1.9, lat=44.0, radius_m=500, tonnes=500, hours=6, start="2024-03-01T06:00")
    ds = model.run(hours=48, step_minutes=15, output="run.nc")

One job per module: the map (spill_map), the forcing it is given (forcing_sources), seeding shapes
(shapes, placing), releases (releases), particle identity (identity), the stepping loop (stepping),
the dataset (dataset) and its files (output, exports); the command line, ensembles and examples sit
on top of it."""

from .errors import ModelError
from .spill_map import Map
from .spill_model import ModelWarning, PreparedRun, SpillModel

__all__ = ["Map", "ModelError", "ModelWarning", "PreparedRun", "SpillModel"]
