"""Small forcing files with the quirks of real model output, each holding one uniform east/north
velocity (m/s) written the way that model or tool writes it: ROMS subsets whose staggered
coordinates are all zero, CROCO's time in seconds without a date, NEMO's grid-relative names
without standard names, a ROMS `angle` in degrees without units, pressure levels beside a `month`
axis, WRF output with a moving nest, a wave model's Stokes drift. Every writer returns the path."""

from __future__ import annotations

from pathlib import Path

import numpy as np

from cf_files import BOX
from cf_layouts import CENTRE_LAT, CENTRE_LON, HOURS, START, _plane_lattice, _to_grid

# Grids are lattices turned in a polar stereographic plane, where the direction east at longitude lon
# makes the angle lon - lon_0 with the plane's x axis (tests/cf_layouts.py): the angle of a lattice's
# x axis from east is then known at every point in closed form.
STEREO_LON_0 = 0.0
STEREO = f"+proj=stere +lat_0=90 +lat_ts=70 +lon_0={STEREO_LON_0} +datum=WGS84"


def _turned_lattice(theta: float, spacing: float, half_width: float, shift=(0.0, 0.0)):
    """(lon, lat, angle): a lattice turned by theta in the plane, and at each point the angle of its
    x axis counterclockwise from east (ROMS' `angle`, WRF's alpha)."""
    lon, lat = _plane_lattice(STEREO, spacing, half_width, theta, shift)
    return lon, lat, theta - np.radians(lon - STEREO_LON_0)


def roms_subset(path: Path, east: float, north: float, *, staggered_shapes: bool = False, angle_deg=30.0,
                angle_units: str | None = "radians", write_angle: bool = True, time_units: str | None = None,
                time_name: str = "ocean_time", first_seconds: float = 0.0, lon_fill_corner: bool = False):
    """A ROMS subset as tools cut them: lon_u/lat_u/lon_v/lat_v written but all zero (only the rho
    coordinates place anything), u and v on the rho grid's shape (or one point shorter along xi and
    eta with `staggered_shapes`), along the grid's axes turned by `angle_deg`. `angle_units`: the
    angle's units attribute ("radians", "degrees", or None: no attribute, the values in radians
    unless "degrees-without-units"); `time_units`: the time axis' units (default seconds since START);
    `lon_fill_corner`: 1e20 longitudes (no _FillValue) on the model's land in a corner."""
    import xarray

    theta = np.radians(angle_deg + (CENTRE_LON - STEREO_LON_0))  # the angle near the map's centre: angle_deg
    lon, lat, angle = _turned_lattice(theta, 5000.0, 70000.0)
    rows, cols = lon.shape
    mask = np.ones(lon.shape)
    if lon_fill_corner:
        mask[:4, :4] = 0
        lon = np.where(mask == 0, 1e20, lon)
        lat = np.where(mask == 0, 1e20, lat)
    u_value, v_value = _to_grid(east, north, -angle)
    u_shape = (rows, cols - 1) if staggered_shapes else (rows, cols)
    v_shape = (rows - 1, cols) if staggered_shapes else (rows, cols)
    data = {
        "lon_rho": (("eta_rho", "xi_rho"), lon, {"units": "degree_east", "standard_name": "longitude"}),
        "lat_rho": (("eta_rho", "xi_rho"), lat, {"units": "degree_north", "standard_name": "latitude"}),
        "mask_rho": (("eta_rho", "xi_rho"), mask, {"long_name": "mask on RHO-points"}),
        "lon_u": (("eta_u", "xi_u"), np.zeros(u_shape), {"units": "degree_east"}),
        "lat_u": (("eta_u", "xi_u"), np.zeros(u_shape), {"units": "degree_north"}),
        "lon_v": (("eta_v", "xi_v"), np.zeros(v_shape), {"units": "degree_east"}),
        "lat_v": (("eta_v", "xi_v"), np.zeros(v_shape), {"units": "degree_north"}),
    }
    for name, value, dims, shape in (("u", u_value, ("eta_u", "xi_u"), u_shape),
                                     ("v", v_value, ("eta_v", "xi_v"), v_shape)):
        field = np.broadcast_to(value[:shape[0], :shape[1]], (HOURS.size,) + shape)
        data[name] = ((time_name,) + dims, field.astype(np.float32),
                      {"units": "meter second-1", "long_name": f"{name}-momentum component",
                       "coordinates": f"lon_{name} lat_{name} {time_name}"})
    if write_angle:
        degrees = angle_units in ("degrees", "degrees-without-units")
        values = np.degrees(angle) if degrees else angle
        attrs = {"long_name": "angle between XI-axis and EAST"}
        if angle_units in ("radians", "degrees"):
            attrs["units"] = angle_units
        data["angle"] = (("eta_rho", "xi_rho"), values, attrs)
    units = time_units or f"seconds since {START} 00:00:00"
    coords = {time_name: (time_name, first_seconds + HOURS * 3600.0, {"units": units, "long_name": "time"})}
    xarray.Dataset(data, coords=coords).to_netcdf(path)
    return Path(path)


def croco_dateless(path: Path, east: float, north: float, first_seconds: float = 86400.0):
    """A CROCO history file: `time` in "second" since the model's start, no date."""
    return roms_subset(path, east, north, staggered_shapes=True, time_units="second", time_name="time",
                       first_seconds=first_seconds)


def nemo_grid_names(path: Path, east: float, north: float, names=("vozocrtx", "vomecrty")):
    """NEMO output as older releases write it: a grid turned 20 degrees in a polar stereographic
    plane, 2-D nav_lon/nav_lat, vozocrtx/vomecrty along the grid's axes and no standard names."""
    import xarray

    lon_0, theta = 0.0, np.radians(20.0)
    proj = f"+proj=stere +lat_0=90 +lat_ts=70 +lon_0={lon_0} +datum=WGS84"
    lon, lat = _plane_lattice(proj, 6000.0, 78000.0, theta)
    along_x, along_y = _to_grid(east, north, np.radians(lon - lon_0) - theta)
    dims = ("time_counter", "y", "x")
    shape = (HOURS.size,) + lon.shape
    xarray.Dataset(
        {names[0]: (dims, np.broadcast_to(along_x, shape).astype(np.float32), {"units": "m/s"}),
         names[1]: (dims, np.broadcast_to(along_y, shape).astype(np.float32), {"units": "m/s"})},
        coords={"nav_lon": (("y", "x"), lon, {"units": "degrees_east"}),
                "nav_lat": (("y", "x"), lat, {"units": "degrees_north"}),
                "time_counter": ("time_counter", HOURS * 3600.0,
                                 {"units": f"seconds since {START}", "axis": "T"})},
    ).to_netcdf(path)
    return Path(path)


def regular_wind(path: Path, east: float, north: float, *, extra=None, names=("u", "v")):
    """A regular lon/lat wind file; `extra`: (dim, values, attrs) axes before lat/lon, outermost first."""
    import xarray

    lon, lat = np.arange(9.5, 11.51, 0.25), np.arange(39.5, 41.01, 0.25)
    dims, shape, coords = ["time"], [HOURS.size], {
        "time": ("time", np.datetime64(START) + (HOURS * 3600).astype("timedelta64[s]")),
        "lat": ("lat", lat, {"units": "degrees_north"}), "lon": ("lon", lon, {"units": "degrees_east"})}
    for dim, values, attrs in extra or ():
        dims.append(dim)
        shape.append(len(values))
        coords[dim] = (dim, np.asarray(values), attrs)
    shape += [lat.size, lon.size]
    dims += ["lat", "lon"]
    xarray.Dataset({names[0]: (dims, np.full(shape, east, np.float32), {"units": "m s-1",
                                                                        "standard_name": "eastward_wind"}),
                    names[1]: (dims, np.full(shape, north, np.float32), {"units": "m s-1",
                                                                         "standard_name": "northward_wind"})},
                   coords=coords).to_netcdf(path)
    return Path(path)


def dimension_named_scalar(path: Path, east: float, north: float):
    """A valid NetCDF file xarray cannot open as it stands: a scalar variable `time` beside the
    dimension `time` (of one record)."""
    import netCDF4

    lon, lat = np.arange(9.5, 11.51, 0.25), np.arange(39.5, 41.01, 0.25)
    with netCDF4.Dataset(path, "w") as f:
        for name, size in (("time", 1), ("lat", lat.size), ("lon", lon.size)):
            f.createDimension(name, size)
        f.createVariable("time", "f8", ())[:] = 0.0
        for name, values, units in (("lat", lat, "degrees_north"), ("lon", lon, "degrees_east")):
            variable = f.createVariable(name, "f8", (name,))
            variable[:] = values
            variable.units = units
        for name, value in (("uo", east), ("vo", north)):
            variable = f.createVariable(name, "f4", ("time", "lat", "lon"))
            variable[:] = value
            variable.units = "m s-1"
    return Path(path)


def wrf_output(path: Path, east: float, north: float, *, moving: bool = True, alpha: bool = True):
    """wrfout as WRF writes it: time only in the `Times` text variable, XLAT/XLONG per record (a nest
    that moves a few km east and north every record with `moving`), U10/V10 along the grid's axes,
    which are turned 25 degrees from east, COSALPHA/SINALPHA per record with `alpha`."""
    import netCDF4

    theta = np.radians(25.0)
    records = []
    for k in range(HOURS.size):
        shift = (0.6 * k, 0.4 * k) if moving else (0.0, 0.0)
        records.append(_turned_lattice(theta, 5000.0, 100000.0, shift))
    rows, cols = records[0][0].shape
    angles = np.stack([r[2] for r in records])
    along_x, along_y = _to_grid(east, north, -angles)
    with netCDF4.Dataset(path, "w") as f:
        f.TITLE = " OUTPUT FROM WRF V4.5 MODEL"
        f.createDimension("Time", None)
        f.createDimension("DateStrLen", 19)
        f.createDimension("south_north", rows)
        f.createDimension("west_east", cols)
        times = f.createVariable("Times", "S1", ("Time", "DateStrLen"))
        stamps = [str(np.datetime64(START) + np.timedelta64(int(h * 3600), "s")).replace("T", "_") for h in HOURS]
        times[:] = netCDF4.stringtochar(np.array(stamps, dtype="S19"))
        for name, index, units in (("XLONG", 0, "degree_east"), ("XLAT", 1, "degree_north")):
            variable = f.createVariable(name, "f4", ("Time", "south_north", "west_east"))
            variable[:] = np.stack([r[index] for r in records])
            variable.units = units
            variable.description = "LONGITUDE, WEST IS NEGATIVE" if index == 0 else "LATITUDE, SOUTH IS NEGATIVE"
        fields = [("U10", along_x, "U at 10 M"), ("V10", along_y, "V at 10 M")]
        if alpha:
            fields += [("COSALPHA", np.cos(angles), "Local cosine of map rotation"),
                       ("SINALPHA", np.sin(angles), "Local sine of map rotation")]
        for name, value, description in fields:
            variable = f.createVariable(name, "f4", ("Time", "south_north", "west_east"))
            variable[:] = np.broadcast_to(value, (HOURS.size, rows, cols))
            variable.units = "m s-1" if name in ("U10", "V10") else ""
            variable.description = description
            variable.coordinates = "XLONG XLAT XTIME"
    return Path(path)


def stokes_drift(path: Path, east: float, north: float, *, wave_height: float = 1.5, peak_period: float = 8.0):
    """A wave model's file on a regular grid: Stokes drift VSDX/VSDY (standard names
    sea_surface_wave_stokes_drift_x/y_velocity), significant wave height VHM0, peak period VTPK."""
    import xarray

    lon, lat = np.arange(9.5, 11.51, 0.25), np.arange(39.5, 41.01, 0.25)
    shape = (HOURS.size, lat.size, lon.size)
    dims = ("time", "latitude", "longitude")
    ramp = (1.0 + HOURS / 6.0)[:, None, None] * np.ones(shape)  # the height grows by a half in 3 hours
    xarray.Dataset(
        {"VSDX": (dims, np.full(shape, east, np.float32), {"units": "m s-1",
                                                           "standard_name": "sea_surface_wave_stokes_drift_x_velocity"}),
         "VSDY": (dims, np.full(shape, north, np.float32),
                  {"units": "m s-1", "standard_name": "sea_surface_wave_stokes_drift_y_velocity"}),
         "VHM0": (dims, (wave_height * ramp).astype(np.float32),
                  {"units": "m", "standard_name": "sea_surface_wave_significant_height"}),
         "VTPK": (dims, np.full(shape, peak_period, np.float32),
                  {"units": "s", "standard_name": "sea_surface_wave_period_at_variance_spectral_density_maximum"})},
        coords={"time": ("time", np.datetime64(START) + (HOURS * 3600).astype("timedelta64[s]")),
                "latitude": ("latitude", lat, {"standard_name": "latitude", "units": "degrees_north"}),
                "longitude": ("longitude", lon, {"standard_name": "longitude", "units": "degrees_east"})},
    ).to_netcdf(path)
    return Path(path)


def ugrid_mesh(path: Path, east: float, north: float, *, edit=None):
    """A UGRID triangle mesh with eastward/northward on its nodes; `edit(faces, lon, lat, attrs)` may
    change the 0-based faces, the node positions and the connectivity's attributes (start_index 0)."""
    import xarray
    from scipy.spatial import Delaunay

    rng = np.random.default_rng(4)
    lon = np.concatenate([[9.6, 11.4, 9.6, 11.4], rng.uniform(9.7, 11.3, 60)])
    lat = np.concatenate([[39.7, 39.7, 40.9, 40.9], rng.uniform(39.8, 40.8, 60)])
    faces = Delaunay(np.column_stack([lon, lat])).simplices.astype(np.int64)
    attrs = {"cf_role": "face_node_connectivity", "start_index": 0}
    if edit is not None:
        faces, lon, lat, attrs = edit(faces.copy(), lon.copy(), lat.copy(), dict(attrs))
    shape = (HOURS.size, lon.size)
    variable_attrs = {"units": "m s-1", "mesh": "mesh", "location": "node"}
    xarray.Dataset(
        {"mesh": ((), 0, {"cf_role": "mesh_topology", "topology_dimension": 2,
                          "node_coordinates": "mesh_node_x mesh_node_y", "face_node_connectivity": "mesh_face_nodes",
                          "face_dimension": "nMesh_face"}),
         "mesh_face_nodes": (("nMesh_face", "three"), faces.astype(np.int32), attrs),
         "ua": (("time", "nMesh_node"), np.full(shape, east, np.float32),
                {**variable_attrs, "standard_name": "eastward_sea_water_velocity"}),
         "va": (("time", "nMesh_node"), np.full(shape, north, np.float32),
                {**variable_attrs, "standard_name": "northward_sea_water_velocity"})},
        coords={"mesh_node_x": ("nMesh_node", lon, {"standard_name": "longitude", "units": "degrees_east"}),
                "mesh_node_y": ("nMesh_node", lat, {"standard_name": "latitude", "units": "degrees_north"}),
                "time": ("time", np.datetime64(START) + (HOURS * 3600).astype("timedelta64[s]"))},
    ).to_netcdf(path)
    return Path(path)


def face_inside_the_map(faces, lon, lat) -> int:
    """A face of the mesh whose centre lies on the map (the one nearest the map's centre)."""
    centre_lon, centre_lat = lon[faces].mean(axis=1), lat[faces].mean(axis=1)
    inside = (centre_lon > BOX["west"]) & (centre_lon < BOX["east"]) & (centre_lat > BOX["south"]) & \
        (centre_lat < BOX["north"])
    distance = np.hypot(centre_lon - CENTRE_LON, centre_lat - CENTRE_LAT)
    return int(np.argmin(np.where(inside, distance, np.inf)))
