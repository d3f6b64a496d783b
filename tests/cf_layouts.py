"""Small forcing files in the layouts ocean and weather models publish, each holding one uniform
east/north velocity written the way that model writes it: in the grid's own components and units,
with its names for the axes.

Every writer takes the velocity (east, north) in m/s and returns the file's path and its kind. Grids
along the axes of a conformal projection turn by the convergence of its meridians, which is known in
closed form: on a polar stereographic plane the direction east at longitude lon makes the angle
lon - lon_0 with the plane's x axis, on a Lambert conformal cone n * (lon - lon_0), n = sin(standard
parallel). A grid turned by theta in that plane sees east at (convergence - theta)."""

from __future__ import annotations

from pathlib import Path

import numpy as np

from cf_files import BOX

CENTRE_LON = (BOX["west"] + BOX["east"]) / 2
CENTRE_LAT = (BOX["south"] + BOX["north"]) / 2
START = "2024-03-01"
HOURS = np.arange(0.0, 7.0)  # seven hourly records: a run of up to 6 hours
KNOT = 1852.0 / 3600.0


def _to_grid(east, north, alpha):
    """The components along a grid's x and y axes of the velocity (east, north), where east lies
    alpha counterclockwise from the grid's x axis."""
    return east * np.cos(alpha) - north * np.sin(alpha), east * np.sin(alpha) + north * np.cos(alpha)


def _numeric_time(name: str, hours=HOURS, **attrs):
    """A time coordinate written as numbers with CF units only, as ROMS and ERA5 write theirs."""
    return (name, np.asarray(hours) * 3600.0, {"units": f"seconds since {START} 00:00:00", **attrs})


def _transformer(proj: str):
    from pyproj import Transformer

    return Transformer.from_crs("EPSG:4326", proj, always_xy=True)


def _plane_lattice(proj: str, spacing_m: float, half_width_m: float, theta=0.0, shift=(0.0, 0.0)):
    """(lon, lat) of a square lattice on a projection plane, centred on the map, turned by theta."""
    to_plane = _transformer(proj)
    cx, cy = to_plane.transform(CENTRE_LON, CENTRE_LAT)
    steps = np.arange(-half_width_m, half_width_m + 1e-6, spacing_m)
    i, j = np.meshgrid(steps + shift[0] * spacing_m, steps + shift[1] * spacing_m)  # (eta, xi)
    x = cx + i * np.cos(theta) - j * np.sin(theta)
    y = cy + i * np.sin(theta) + j * np.cos(theta)
    return to_plane.transform(x, y, direction="INVERSE")


def roms_staggered(path: Path, east: float, north: float, standard_names: bool = False, land_west_of=None):
    """ROMS: u on the xi_u/eta_u grid, v on xi_v/eta_v, both along the grid's axes turned by the
    file's `angle`; `ocean_time` with units only; s_rho levels with the surface last; masks.
    `standard_names`: as CROCO and recent ROMS write them (sea_water_x_velocity_at_u_location, ...);
    `land_west_of`: the model's land (mask 0, velocity 0) west of this longitude."""
    import xarray

    angle = np.radians(30.0)
    proj = f"+proj=aeqd +lat_0={CENTRE_LAT} +lon_0={CENTRE_LON} +datum=WGS84"
    grids = {"rho": (0.0, 0.0), "u": (0.5, 0.0), "v": (0.0, 0.5)}
    coords, data = {}, {}
    s_rho = np.array([-0.875, -0.625, -0.375, -0.125])  # bottom to top
    u_value, v_value = _to_grid(east, north, -angle)
    for name, shift in grids.items():
        lon, lat = _plane_lattice(proj, 5000.0, 70000.0, angle, shift)
        dims = (f"eta_{name}", f"xi_{name}")
        coords[f"lon_{name}"] = (dims, lon, {"units": "degree_east", "standard_name": "longitude"})
        coords[f"lat_{name}"] = (dims, lat, {"units": "degree_north", "standard_name": "latitude"})
        mask = np.ones(lon.shape)
        mask[:3, :3] = 0  # land in a corner far from the map
        if land_west_of is not None:
            mask[lon < land_west_of] = 0
        data[f"mask_{name}"] = (dims, mask, {"long_name": f"mask on {name}-points"})
        if name in ("u", "v"):
            value = u_value if name == "u" else v_value
            levels = np.array([5.0, 5.0, 5.0, 1.0])[:, None, None] * value  # only the top one is right
            field = np.broadcast_to(levels, (HOURS.size, 4) + lon.shape).astype(np.float32)
            field = np.where(mask == 0, 0.0, field).astype(np.float32)  # ROMS writes 0 on land
            data[name] = (("ocean_time", "s_rho") + dims, field,
                          {"units": "meter second-1", "coordinates": f"lon_{name} lat_{name} s_rho ocean_time",
                           "long_name": f"{name}-momentum component",
                           **({"standard_name": f"sea_water_{'x' if name == 'u' else 'y'}_velocity_at_{name}_location"}
                              if standard_names else {})})
    data["angle"] = (("eta_rho", "xi_rho"), np.full(coords["lon_rho"][1].shape, angle),
                     {"units": "radians", "long_name": "angle between XI-axis and EAST"})
    coords["ocean_time"] = _numeric_time("ocean_time")
    coords["s_rho"] = ("s_rho", s_rho, {"positive": "up", "standard_name": "ocean_s_coordinate_g2"})
    xarray.Dataset(data, coords=coords).to_netcdf(path)
    return Path(path), "currents"


def croco_staggered(path: Path, east: float, north: float):
    """CROCO: ROMS' layout with standard names on u and v."""
    return roms_staggered(path, east, north, standard_names=True)


def nemo_curvilinear(path: Path, east: float, north: float):
    """NEMO: a grid turned in a polar stereographic plane, nav_lon/nav_lat, uo/vo along its axes
    (no angle in the file), time_counter and deptht."""
    import xarray

    lon_0, theta = 0.0, np.radians(20.0)
    proj = f"+proj=stere +lat_0=90 +lat_ts=70 +lon_0={lon_0} +datum=WGS84"
    lon, lat = _plane_lattice(proj, 6000.0, 78000.0, theta)
    uo, vo = _to_grid(east, north, np.radians(lon - lon_0) - theta)
    depth = np.array([0.494, 1.541])
    fields = [np.stack([uo, 3 * uo]), np.stack([vo, 3 * vo])]  # deptht: the surface first
    dims = ("time_counter", "deptht", "y", "x")
    xarray.Dataset(
        {"uo": (dims, np.broadcast_to(fields[0], (HOURS.size,) + fields[0].shape).astype(np.float32),
                {"units": "m/s", "standard_name": "sea_water_x_velocity"}),
         "vo": (dims, np.broadcast_to(fields[1], (HOURS.size,) + fields[1].shape).astype(np.float32),
                {"units": "m/s", "standard_name": "sea_water_y_velocity"})},
        coords={"nav_lon": (("y", "x"), lon, {"units": "degrees_east", "standard_name": "longitude"}),
                "nav_lat": (("y", "x"), lat, {"units": "degrees_north", "standard_name": "latitude"}),
                "deptht": ("deptht", depth, {"units": "m", "positive": "down"}),
                "time_counter": _numeric_time("time_counter", axis="T", standard_name="time")},
    ).to_netcdf(path)
    return Path(path), "currents"


def _projected(path: Path, kind: str, mapping: dict, proj: str, convergence, names, values_of, unit: str,
               axis_unit: str = "m", extra_dims=()):
    import xarray

    to_plane = _transformer(proj)
    cx, cy = to_plane.transform(CENTRE_LON, CENTRE_LAT)
    scale = 1000.0 if axis_unit == "km" else 1.0
    x = (cx + np.arange(-100000.0, 100001.0, 5000.0)) / scale
    y = (cy + np.arange(-90000.0, 90001.0, 5000.0)) / scale
    lon, lat = to_plane.transform(*np.meshgrid(x * scale, y * scale), direction="INVERSE")
    first, second = values_of(convergence(lon))
    dims = ("time",) + tuple(d for d, _ in extra_dims) + ("y", "x")
    shape = (HOURS.size,) + (1,) * len(extra_dims) + lon.shape
    attrs = [{"units": unit, "standard_name": s, "grid_mapping": "crs"} for s in names]
    coords = {"x": ("x", x, {"standard_name": "projection_x_coordinate", "units": axis_unit}),
              "y": ("y", y, {"standard_name": "projection_y_coordinate", "units": axis_unit}),
              "time": ("time", np.datetime64(START) + (HOURS * 3600).astype("timedelta64[s]"),
                       {"standard_name": "time"})}
    for dim, (value, dim_attrs) in extra_dims:
        coords[dim] = (dim, [value], dim_attrs)
    xarray.Dataset(
        {"crs": ((), 0, mapping),
         "first": (dims, np.broadcast_to(first.reshape((1,) * (1 + len(extra_dims)) + lon.shape), shape)
                   .astype(np.float32), attrs[0]),
         "second": (dims, np.broadcast_to(second.reshape((1,) * (1 + len(extra_dims)) + lon.shape), shape)
                    .astype(np.float32), attrs[1])},
        coords=coords,
    ).rename({"first": f"{names[0]}_var", "second": f"{names[1]}_var"}).to_netcdf(path)
    return Path(path), kind


def polar_stereographic(path: Path, east: float, north: float):
    """An Arctic ocean model: x/y in metres on a polar stereographic plane (central meridian -45),
    x_sea_water_velocity/y_sea_water_velocity along the plane's axes, in cm/s."""
    mapping = {"grid_mapping_name": "polar_stereographic", "straight_vertical_longitude_from_pole": -45.0,
               "latitude_of_projection_origin": 90.0, "standard_parallel": 70.0, "false_easting": 0.0,
               "false_northing": 0.0, "semi_major_axis": 6378137.0, "inverse_flattening": 298.257223563}
    proj = "+proj=stere +lat_0=90 +lat_ts=70 +lon_0=-45 +datum=WGS84"
    return _projected(path, "currents", mapping, proj, lambda lon: np.radians(lon + 45.0),
                      ("x_sea_water_velocity", "y_sea_water_velocity"),
                      lambda alpha: tuple(100 * c for c in _to_grid(east, north, alpha)), "cm s-1")


def lambert_wind(path: Path, east: float, north: float):
    """A regional weather model: x/y in km on a Lambert conformal cone tangent at 38 N, x_wind/y_wind
    along the plane's axes, a height axis of one level (10 m)."""
    parallel, lon_0 = 38.0, 2.0
    mapping = {"grid_mapping_name": "lambert_conformal_conic", "standard_parallel": parallel,
               "longitude_of_central_meridian": lon_0, "latitude_of_projection_origin": parallel,
               "earth_radius": 6371229.0}
    proj = f"+proj=lcc +lat_1={parallel} +lat_0={parallel} +lon_0={lon_0} +R=6371229"
    n = np.sin(np.radians(parallel))
    return _projected(path, "wind", mapping, proj, lambda lon: n * np.radians(lon - lon_0), ("x_wind", "y_wind"),
                      lambda alpha: _to_grid(east, north, alpha), "m s-1", axis_unit="km",
                      extra_dims=(("height", (10.0, {"units": "m", "positive": "up", "standard_name": "height"})),))


def ugrid_triangles(path: Path, east: float, north: float, location: str = "node"):
    """An unstructured ocean model: a UGRID mesh of triangles, eastward/northward on its nodes (or,
    with `location` "face", at its faces' centres)."""
    import xarray
    from scipy.spatial import Delaunay

    rng = np.random.default_rng(4)
    box_lon = np.array([9.6, 11.4, 9.6, 11.4])
    box_lat = np.array([39.7, 39.7, 40.9, 40.9])
    lon = np.concatenate([box_lon, rng.uniform(9.7, 11.3, 150)])
    lat = np.concatenate([box_lat, rng.uniform(39.8, 40.8, 150)])
    faces = Delaunay(np.column_stack([lon, lat])).simplices
    dim = "nMesh_node" if location == "node" else "nMesh_face"
    shape = (HOURS.size, lon.size if location == "node" else len(faces))
    attrs = {"units": "m s-1", "mesh": "mesh", "location": location}
    xarray.Dataset(
        {"mesh": ((), 0, {"cf_role": "mesh_topology", "topology_dimension": 2,
                          "node_coordinates": "mesh_node_x mesh_node_y", "face_coordinates": "mesh_face_x mesh_face_y",
                          "face_node_connectivity": "mesh_face_nodes", "face_dimension": "nMesh_face"}),
         "mesh_face_nodes": (("nMesh_face", "nMaxMesh_face_nodes"), (faces + 1).astype(np.int32),
                             {"cf_role": "face_node_connectivity", "start_index": 1}),  # counted from 1
         "ua": (("time", dim), np.full(shape, east, np.float32), {**attrs, "standard_name": "eastward_sea_water_velocity"}),
         "va": (("time", dim), np.full(shape, north, np.float32),
                {**attrs, "standard_name": "northward_sea_water_velocity"})},
        coords={"mesh_node_x": ("nMesh_node", lon, {"standard_name": "longitude", "units": "degrees_east"}),
                "mesh_node_y": ("nMesh_node", lat, {"standard_name": "latitude", "units": "degrees_north"}),
                "mesh_face_x": ("nMesh_face", lon[faces].mean(axis=1), {"standard_name": "longitude"}),
                "mesh_face_y": ("nMesh_face", lat[faces].mean(axis=1), {"standard_name": "latitude"}),
                "time": ("time", np.datetime64(START) + (HOURS * 3600).astype("timedelta64[s]"))},
    ).to_netcdf(path)
    return Path(path), "currents"


def ugrid_faces(path: Path, east: float, north: float):
    """A UGRID mesh with the velocities at its faces' centres."""
    return ugrid_triangles(path, east, north, location="face")


def _regular(path: Path, names, standard_names, values, unit: str, time_name="time", numeric_time=False,
             depth=None, lon=None, lat=None):
    """A regular lon/lat file; `depth`: (levels, positive, index of the surface) with wrong values elsewhere."""
    import xarray

    lon = np.arange(9.5, 11.51, 0.25) if lon is None else lon
    lat = np.arange(39.5, 41.01, 0.25) if lat is None else lat
    shape = (HOURS.size, lat.size, lon.size)
    dims = (time_name, "lat", "lon")
    coords = {"lat": ("lat", lat, {"standard_name": "latitude", "units": "degrees_north"}),
              "lon": ("lon", lon, {"standard_name": "longitude", "units": "degrees_east"}),
              time_name: (_numeric_time(time_name) if numeric_time else
                          (time_name, np.datetime64(START) + (HOURS * 3600).astype("timedelta64[s]"),
                           {"standard_name": "time"}))}
    arrays = [np.full(shape, v, np.float32) for v in values]
    if depth is not None:
        levels, positive, surface = depth
        factors = np.where(np.arange(len(levels)) == surface, 1.0, 4.0)
        arrays = [np.stack([a * f for f in factors], axis=1).astype(np.float32) for a in arrays]
        dims = (time_name, "depth", "lat", "lon")
        coords["depth"] = ("depth", np.asarray(levels, dtype=np.float64), {"units": "m", "positive": positive})
    xarray.Dataset({name: (dims, a, {"units": unit, "standard_name": s})
                    for name, s, a in zip(names, standard_names, arrays)}, coords=coords).to_netcdf(path)
    return Path(path)


def regular_cm_per_s_bottom_first(path: Path, east: float, north: float):
    """A regular ocean file in cm/s whose depth axis is stored bottom first (the surface last)."""
    return _regular(path, ("uo", "vo"), ("eastward_sea_water_velocity", "northward_sea_water_velocity"),
                    (100 * east, 100 * north), "cm s-1", depth=([50.0, 10.0, 0.5], "down", 2)), "currents"


def regular_wind_in_knots(path: Path, east: float, north: float):
    """A weather model's regular file in knots, its time axis `valid_time` with units only."""
    return _regular(path, ("u10", "v10"), ("eastward_wind", "northward_wind"), (east / KNOT, north / KNOT),
                    "knots", time_name="valid_time", numeric_time=True), "wind"


def regular_ocean_time(path: Path, east: float, north: float):
    """A regular file whose time axis `ocean_time` has no attribute but its units, and a z axis
    (positive up, the surface the highest value)."""
    return _regular(path, ("u", "v"), ("eastward_sea_water_velocity", "northward_sea_water_velocity"),
                    (east, north), "m/s", time_name="ocean_time", numeric_time=True,
                    depth=([-30.0, -2.0, -10.0], "up", 1)), "currents"


def global_0_360(path: Path, east: float, north: float):
    """A global file on 0..359.75 degrees, latitudes north to south (ERA5's layout)."""
    return _regular(path, ("u10", "v10"), ("eastward_wind", "northward_wind"), (east, north), "m s**-1",
                    time_name="valid_time", numeric_time=True, lon=np.arange(0.0, 360.0, 0.25),
                    lat=np.arange(90.0, -90.01, -0.25)), "wind"


def fvcom_elements(path: Path, east: float, north: float):
    """FVCOM: a triangular mesh (`nv`, counted from 1), u/v at the elements' centres (lonc/latc) on
    sigma layers `siglay(siglay, node)`, the surface layer first."""
    import netCDF4
    from scipy.spatial import Delaunay

    rng = np.random.default_rng(9)
    lon = np.concatenate([[9.4, 11.6, 9.4, 11.6], rng.uniform(9.5, 11.5, 120)])
    lat = np.concatenate([[39.6, 39.6, 41.0, 41.0], rng.uniform(39.7, 40.9, 120)])
    nv = Delaunay(np.column_stack([lon, lat])).simplices
    lonc, latc = lon[nv].mean(axis=1), lat[nv].mean(axis=1)
    sigma = np.array([-0.1, -0.5, -0.9])
    with netCDF4.Dataset(path, "w") as f:
        f.createDimension("node", lon.size)
        f.createDimension("nele", len(nv))
        f.createDimension("three", 3)
        f.createDimension("siglay", sigma.size)
        f.createDimension("time", None)
        for name, dims, values, attrs in (
                ("lon", ("node",), lon, {"units": "degrees_east", "standard_name": "longitude"}),
                ("lat", ("node",), lat, {"units": "degrees_north", "standard_name": "latitude"}),
                ("lonc", ("nele",), lonc, {"units": "degrees_east", "standard_name": "longitude"}),
                ("latc", ("nele",), latc, {"units": "degrees_north", "standard_name": "latitude"}),
                ("nv", ("three", "nele"), nv.T + 1, {}),
                ("siglay", ("siglay", "node"), np.repeat(sigma[:, None], lon.size, axis=1),
                 {"positive": "up", "standard_name": "ocean_sigma/general_coordinate"}),
                ("time", ("time",), HOURS / 24.0, {"units": "days since 2024-03-01 00:00:00", "format": "modified julian day (MJD)"})):
            variable = f.createVariable(name, "f8" if name != "nv" else "i4", dims)
            variable[:] = values
            variable.setncatts(attrs)
        for name, value, standard in (("u", east, "eastward_sea_water_velocity"),
                                      ("v", north, "northward_sea_water_velocity")):
            variable = f.createVariable(name, "f4", ("time", "siglay", "nele"))
            variable[:] = np.broadcast_to(value * np.array([1.0, 3.0, 5.0])[None, :, None],
                                          (HOURS.size, sigma.size, len(nv)))
            variable.setncatts({"units": "meters s-1", "standard_name": standard, "grid": "fvcom_grid",
                                "type": "data", "coordinates": "time siglay latc lonc"})
    return Path(path), "currents"


def _unit_vector(lon, lat):
    lon, lat = np.radians(lon), np.radians(lat)
    return np.stack([np.cos(lat) * np.cos(lon), np.cos(lat) * np.sin(lon), np.sin(lat)], axis=-1)


def rotated_pole_wind(path: Path, east: float, north: float):
    """A limited-area weather model on a rotated pole grid (rlon/rlat in degrees): x_wind/y_wind along
    the rotated grid's east and north. On the sphere the rotated east at a point r is the direction of
    P x r, P the rotated pole; its north r x east."""
    import xarray
    from pyproj import CRS, Transformer

    pole_lat, pole_lon = 50.0, -160.0
    mapping = {"grid_mapping_name": "rotated_latitude_longitude", "grid_north_pole_latitude": pole_lat,
               "grid_north_pole_longitude": pole_lon, "earth_radius": 6371229.0}
    to_rotated = Transformer.from_crs(CRS.from_cf(mapping).source_crs, CRS.from_cf(mapping), always_xy=True)
    centre_x, centre_y = to_rotated.transform(CENTRE_LON, CENTRE_LAT)
    rlon = centre_x + np.arange(-1.2, 1.21, 0.05)
    rlat = centre_y + np.arange(-1.0, 1.01, 0.05)
    lon, lat = to_rotated.transform(*np.meshgrid(rlon, rlat), direction="INVERSE")
    r = _unit_vector(lon, lat)
    true_east = np.stack([-np.sin(np.radians(lon)), np.cos(np.radians(lon)), np.zeros_like(lon)], axis=-1)
    true_north = np.cross(r, true_east)
    rotated_east = np.cross(_unit_vector(pole_lon, pole_lat), r)
    rotated_east /= np.linalg.norm(rotated_east, axis=-1, keepdims=True)
    rotated_north = np.cross(r, rotated_east)
    velocity = east * true_east + north * true_north
    x_wind, y_wind = np.sum(velocity * rotated_east, axis=-1), np.sum(velocity * rotated_north, axis=-1)
    shape = (HOURS.size,) + lon.shape
    attrs = {"units": "m s-1", "grid_mapping": "rotated_pole"}
    xarray.Dataset(
        {"rotated_pole": ((), 0, mapping),
         "x_wind_10m": (("time", "rlat", "rlon"), np.broadcast_to(x_wind, shape).astype(np.float32),
                        {**attrs, "standard_name": "x_wind"}),
         "y_wind_10m": (("time", "rlat", "rlon"), np.broadcast_to(y_wind, shape).astype(np.float32),
                        {**attrs, "standard_name": "y_wind"})},
        coords={"rlon": ("rlon", rlon, {"standard_name": "grid_longitude", "units": "degrees"}),
                "rlat": ("rlat", rlat, {"standard_name": "grid_latitude", "units": "degrees"}),
                "time": ("time", np.datetime64(START) + (HOURS * 3600).astype("timedelta64[s]"),
                         {"standard_name": "time"})},
    ).to_netcdf(path)
    return Path(path), "wind"
