"""
A spill scripted in ten lines
=============================

The model layer as modellers know it from the peers: a map, forcing, a seed, and a run that
returns an ``xarray.Dataset`` (a CF trajectory dataset, the same as ``run.nc``). Here 500 t of oil
leak over 6 hours south-east of the Mississippi delta, with a weak current to the north and a
wind towards the north-west, on the bundled ``gulf_of_mexico`` map; the oil that the coast stops
strands there.
"""

import marlinth_tools as mt

model = mt.SpillModel(mt.Map.read("gulf_of_mexico"))
model.add_currents(ms=(0.0, 0.1))                      # or a CF NetCDF file, add_currents("currents.nc")
model.add_wind(ms=(-6.0, 6.0), windage=0.03)           # 10 m wind in m/s, east and north
model.seed(lon=-88.75, lat=29.05, radius_m=3000, tonnes=500, hours=6, start="2024-03-01T06:00")
ds = model.run(hours=72, step_minutes=15, seed=7)      # model.run(..., output="run.nc") writes it too

print(f"after {ds.sizes['time'] - 1} h: {int(ds.particles_afloat[-1])} particles afloat, "
      f"{int(ds.particles_stranded[-1])} stranded; {float(ds.mass_stranded[-1]) / 1000:.0f} t on the coast")

# %%
# The dataset holds every particle's track (``lon``, ``lat``, ``status``) and the oil per km² of
# every hour. The oil afloat at the end, over the map's land and water:

import matplotlib.pyplot as plt
from matplotlib.colors import ListedColormap

figure, axes = plt.subplots(figsize=(8, 5.5))
land_and_water = ListedColormap([(0.80, 0.74, 0.60), (0.86, 0.92, 0.97)])
(ds.cell_value == 1).plot.imshow(ax=axes, cmap=land_and_water, add_colorbar=False)
ds.oil_mass_density.isel(time=-1).where(lambda d: d > 0).plot.imshow(ax=axes, cmap="magma_r",
                                                                    cbar_kwargs={"label": "oil afloat, t per km²"})
stranded = ds.status.isel(time=-1) == 1
axes.scatter(ds.end_lon.where(stranded), ds.end_lat.where(stranded), s=4, color="seagreen", label="stranded")
axes.legend(loc="lower left")
axes.set(title=f"{str(ds.time.values[-1])[:16]} UTC", xlabel="longitude", ylabel="latitude")
plt.show()
