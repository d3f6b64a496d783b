"""Forcing files: components found by standard_name or short name, interpolated onto the map's cell
centres (the map's land 0, the model's missing values the nearest model water's), linear in time
between records; files that cannot drive a run are refused with one line that names the problem."""

import dataclasses

import numpy as np
import pytest

pytest.importorskip("xarray")  # the geo extra
pytest.importorskip("netCDF4")

from cf_files import OPEN_SEA, write_cf_vector
from marlinth_tools.geo.forcing import ForcingError, NetcdfForcing

WATER = np.ones((OPEN_SEA.x_size, OPEN_SEA.y_size), dtype=np.int32)
LAT = OPEN_SEA.cell_lat()[:, None]
LON = OPEN_SEA.cell_lon()[None, :]


def linear_east(t, la, lo):
    return 0.1 * t + 2.0 * (lo - 10.0) - 3.0 * (la - 40.0)


@pytest.mark.parametrize("kind, short_names_only, descending_lat", [
    ("currents", False, False), ("currents", True, False), ("wind", False, True), ("wind", True, True),
])
def test_a_field_linear_in_space_is_reproduced_on_the_cells(tmp_path, kind, short_names_only, descending_lat):
    path = write_cf_vector(tmp_path / "f.nc", linear_east, -1.25, kind=kind,
                           short_names_only=short_names_only, descending_lat=descending_lat)
    east, north = NetcdfForcing(path, kind, OPEN_SEA, WATER).at(0.0)
    assert east.shape == (OPEN_SEA.x_size, OPEN_SEA.y_size)
    np.testing.assert_allclose(east, linear_east(0.0, LAT, LON), atol=1e-5)  # float32 in the file
    np.testing.assert_allclose(north, -1.25)
    assert east[0, 0] < east[0, -1] and east[0, 0] < east[-1, 0]  # row 0 is north, column 0 west


def test_records_are_linear_in_time_and_missing_values_take_the_nearest_model_water(tmp_path):
    path = write_cf_vector(tmp_path / "f.nc", linear_east, 0.5, hours=[0.0, 2.0, 6.0],
                           fill_nan=lambda la, lo: lo < 10.3)
    water = WATER.copy()
    water[10:20, 50:60] = 0
    forcing = NetcdfForcing(path, "currents", OPEN_SEA, water)
    assert forcing.time_dependent and str(forcing.first_time).startswith("2024-03-01T00:00")
    east, north = forcing.at(4 * 3600.0)  # halfway between the records at 2 h and 6 h
    expected = np.broadcast_to(linear_east(4.0, LAT, LON), east.shape)
    beside_missing = np.broadcast_to(LON < 10.5, east.shape)  # between a missing value and the first valid one
    open_water = (water == 1) & ~beside_missing
    np.testing.assert_allclose(east[open_water], expected[open_water], atol=1e-5)
    assert np.all(east[10:20, 50:60] == 0) and np.all(north[10:20, 50:60] == 0)  # the map's land
    # Cells next to the missing values take the value of the nearest file point with one: lon 10.5,
    # the file's latitude nearest theirs (rows far from a tie between two latitudes).
    grid_lat = np.round(LAT[:, 0] * 4) / 4
    clear = np.abs(LAT[:, 0] - grid_lat) < 0.1
    nearest = linear_east(4.0, grid_lat[clear][:, None], 10.5)
    np.testing.assert_allclose(east[clear][:, LON[0] < 10.5], np.broadcast_to(nearest, (clear.sum(), 50)), atol=1e-5)
    np.testing.assert_allclose(north[beside_missing & (water == 1)], 0.5, atol=1e-6)
    assert forcing.filled_cells == 60 * 50 and forcing.water_cells == 60 * 100 - 100
    np.testing.assert_array_equal(forcing.at(2 * 3600.0)[0], forcing.record(1)[0])  # on a record: the record


@pytest.mark.parametrize("kind, make, message", [
    ("currents", lambda p: write_cf_vector(p, 0.1, 0.1, kind="wind"), "no recognisable currents"),
    ("currents", lambda p: write_cf_vector(p, 0.1, 0.1, lon=np.arange(10.2, 11.5, 0.25)),
     "does not cover the map's cells"),
    ("wind", lambda p: write_cf_vector(p, 0.1, 0.1, kind="wind", lat=np.arange(40.1, 41.0, 0.25)),
     "does not cover the map's cells"),
    ("currents", lambda p: (p.write_text("not a netcdf file"), p)[1], "cannot read currents file"),
    ("currents", lambda p: p.with_name("other.nc"), "does not exist"),
], ids=["wrong-variables", "lon-short", "lat-short", "not-netcdf", "missing"])
def test_files_that_cannot_drive_the_run_are_refused(tmp_path, kind, make, message):
    path = make(tmp_path / "f.nc")
    with pytest.raises(ForcingError, match=message):
        NetcdfForcing(path, kind, OPEN_SEA, WATER)


def test_a_time_axis_must_cover_the_run(tmp_path):
    path = write_cf_vector(tmp_path / "f.nc", 0.1, 0.0, hours=[0.0, 1.0, 2.0])
    forcing = NetcdfForcing(path, "currents", OPEN_SEA, WATER)
    forcing.check_covers(0.0, 2 * 3600.0)
    with pytest.raises(ForcingError, match=r"do not cover the run \(2024-03-01T00:00:00 \.\. 2024-03-01T03:00:00\)"):
        forcing.check_covers(0.0, 3 * 3600.0)


def test_a_global_file_on_0_360_longitudes_with_a_depth_axis(tmp_path):
    """The shape of an ocean model's output: latitudes north to south, depth levels, longitude
    0..360; the surface level is read, at the map's longitudes taken modulo 360."""
    import xarray

    lon, lat = np.arange(0.0, 360.0, 1.0), np.arange(90.0, -90.5, -1.0)
    field = (0.01 * lon[None, :] + 0.02 * lat[:, None]).astype(np.float32)
    surface_and_deep = np.stack([field, 100 + field])[None]  # time, depth, lat, lon
    dims = ("time", "depth", "latitude", "longitude")
    xarray.Dataset(
        {"uo": (dims, surface_and_deep, {"standard_name": "eastward_sea_water_velocity", "units": "m s-1"}),
         "vo": (dims, -surface_and_deep, {"standard_name": "northward_sea_water_velocity", "units": "m s-1"})},
        coords={"time": [np.datetime64("2024-01-01")], "depth": [0.5, 50.0],
                "latitude": ("latitude", lat, {"standard_name": "latitude"}),
                "longitude": ("longitude", lon, {"standard_name": "longitude"})},
    ).to_netcdf(tmp_path / "global.nc")
    west_of_greenwich = dataclasses.replace(OPEN_SEA, west=-10.0, east=-9.0)
    east, north = NetcdfForcing(tmp_path / "global.nc", "currents", west_of_greenwich, WATER).at(0.0)
    expected = 0.01 * np.mod(west_of_greenwich.cell_lon(), 360)[None, :] + 0.02 * west_of_greenwich.cell_lat()[:, None]
    np.testing.assert_allclose(east, expected, atol=1e-5)
    np.testing.assert_allclose(north, -expected, atol=1e-5)


@pytest.mark.parametrize("start, message", [
    ("2001-02-28 22:00", None),                    # no leap day in 2001: the same dates
    ("2004-02-28 22:00", "cross a date that its noleap calendar"),  # 29 February 2004 lies between
])
def test_a_model_calendar_is_read_when_its_intervals_survive(tmp_path, start, message):
    import xarray

    lon, lat = np.arange(9.5, 11.51, 0.25), np.arange(39.5, 41.01, 0.25)
    ramp = np.arange(4.0)[:, None, None] * np.ones((4, lat.size, lon.size))
    xarray.Dataset(
        {"uo": (("time", "lat", "lon"), ramp, {"units": "m s-1"}),
         "vo": (("time", "lat", "lon"), 0 * ramp, {"units": "m s-1"})},
        coords={"time": ("time", np.arange(4.0), {"units": f"hours since {start}", "calendar": "noleap"}),
                "lat": lat, "lon": lon},
    ).to_netcdf(tmp_path / "model.nc")
    if message is None:
        forcing = NetcdfForcing(tmp_path / "model.nc", "currents", OPEN_SEA, WATER)
        assert forcing.first_time == np.datetime64("2001-02-28T22:00")
        np.testing.assert_allclose(forcing.at(1.5 * 3600)[0], 1.5)
    else:
        with pytest.raises(ForcingError, match=message):
            NetcdfForcing(tmp_path / "model.nc", "currents", OPEN_SEA, WATER)


def _plain_file(path, *, names=("uo", "vo"), attrs=None, time=None, level=None, dims=("lat", "lon"),
                coordinates=True):
    """A small regular file for the refusals: `time` (values, attrs) and `level` (name, values, attrs)
    add those axes; without `coordinates` its grid has no coordinate variables."""
    import xarray

    lon, lat = np.arange(9.5, 11.51, 0.25), np.arange(39.5, 41.01, 0.25)
    shape, all_dims, coords = [lat.size, lon.size], list(dims), {}
    if coordinates:
        coords = {"lat": ("lat", lat, {"standard_name": "latitude"}), "lon": ("lon", lon, {"standard_name": "longitude"})}
    if level is not None:
        name, values, level_attrs = level
        shape, all_dims = [len(values)] + shape, [name] + all_dims
        coords[name] = (name, np.asarray(values, dtype=np.float64), level_attrs)
    if time is not None:
        values, time_attrs = time
        shape, all_dims = [len(values)] + shape, ["time"] + all_dims
        coords["time"] = ("time", np.asarray(values, dtype=np.float64), time_attrs)
    attrs = {"units": "m s-1"} if attrs is None else attrs
    data = {name: (all_dims, np.full(shape, 0.1, np.float32), dict(attrs)) for name in names}
    xarray.Dataset(data, coords=coords).to_netcdf(path)
    return path


@pytest.mark.parametrize("make, options, message", [
    (lambda p: _plain_file(p, attrs={}), {}, r"'uo' has no units attribute; state its unit with --currents-units"),
    (lambda p: _plain_file(p, attrs={"units": "degC"}), {}, r"the units 'degC' of 'uo' are not a speed"),
    (lambda p: _plain_file(p), {"units": "parsecs"}, r"--currents-units 'parsecs' is not a unit of speed"),
    (lambda p: _plain_file(p, names=("east_vel", "north_vel")), {},
     r"no recognisable currents \(variables: east_vel, north_vel\).*name them with --currents-var U V"),
    (lambda p: _plain_file(p), {"names": ("uo", "north")}, r"has no variable 'north'"),
    (lambda p: _plain_file(p, time=([0.0, np.nan, 2.0], {"units": "hours since 2024-03-01", "_FillValue": np.nan})),
     {}, r"the time axis 'time' has 1 missing time\(s\) \(at record 1\)"),
    (lambda p: _plain_file(p, level=("lev", [1.0, 2.0], {})), {},
     r"cannot tell which of the 2 levels of 'lev' is the surface"),
    (lambda p: _plain_file(p, dims=("a", "b"), coordinates=False), {},
     r"found no horizontal grid for 'uo' \(dimensions a, b\)"),
], ids=["no-units", "not-a-speed", "given-unit-not-a-speed", "unknown-names", "named-variable-missing",
        "missing-time", "level-without-direction", "no-grid"])
def test_what_the_file_does_not_say_is_refused_in_one_line(tmp_path, make, options, message):
    path = make(tmp_path / "f.nc")
    with pytest.raises(ForcingError, match=message) as refused:
        NetcdfForcing(path, "currents", OPEN_SEA, WATER, **options)
    assert "\n" not in str(refused.value)


def test_variables_and_units_named_by_the_user(tmp_path):
    path = _plain_file(tmp_path / "f.nc", names=("east_vel", "north_vel"), attrs={})
    east, north = NetcdfForcing(path, "currents", OPEN_SEA, WATER, names=("north_vel", "east_vel"),
                                units="knot").at(0.0)
    np.testing.assert_allclose(east, 0.1 * 1852 / 3600, rtol=1e-6)  # float32 in the file
    np.testing.assert_allclose(north, 0.1 * 1852 / 3600, rtol=1e-6)


def test_a_map_outside_a_curvilinear_grid_is_refused(tmp_path):
    import cf_layouts

    path, _ = cf_layouts.nemo_curvilinear(tmp_path / "nemo.nc", 0.1, 0.0)
    far = dataclasses.replace(OPEN_SEA, west=13.0, east=14.0)
    with pytest.raises(ForcingError, match=r"6000 of the map's 6000 water cells lie outside its curvilinear grid"):
        NetcdfForcing(path, "currents", far, WATER)


def test_a_global_file_is_continuous_across_its_seam(tmp_path):
    """ERA5's 0..359.75 under a map across 0 degrees: a field linear in the signed longitude comes out
    linear across the seam, not as the interpolation between 359.75 and 0."""
    import xarray

    lon, lat = np.arange(0.0, 360.0, 0.25), np.arange(90.0, -90.01, -0.25)
    signed = np.where(lon >= 180, lon - 360, lon)
    field = np.broadcast_to(0.1 * signed[None, :], (lat.size, lon.size)).astype(np.float32)
    xarray.Dataset({"u10": (("latitude", "longitude"), field, {"units": "m s**-1"}),
                    "v10": (("latitude", "longitude"), -field, {"units": "m s**-1"})},
                   coords={"latitude": ("latitude", lat, {"units": "degrees_north"}),
                           "longitude": ("longitude", lon, {"units": "degrees_east"})}).to_netcdf(tmp_path / "era5.nc")
    across = dataclasses.replace(OPEN_SEA, west=-0.5, east=0.5)
    east, north = NetcdfForcing(tmp_path / "era5.nc", "wind", across, WATER).at(0.0)
    np.testing.assert_allclose(east, np.broadcast_to(0.1 * across.cell_lon()[None, :], east.shape), atol=1e-6)
    np.testing.assert_allclose(north, -east)


def test_the_model_land_of_a_masked_grid_gives_way_to_the_nearest_model_water(tmp_path):
    """ROMS writes 0 on its land (mask_u/mask_v 0): map water there takes the model's nearest water,
    the same uniform current, instead of 0 or a blend with the land's 0."""
    import cf_layouts

    path, _ = cf_layouts.roms_staggered(tmp_path / "roms.nc", 0.3, -0.2, land_west_of=10.4)
    forcing = NetcdfForcing(path, "currents", OPEN_SEA, WATER)
    east, north = forcing.at(0.0)
    np.testing.assert_allclose(east, 0.3, rtol=1e-6)
    np.testing.assert_allclose(north, -0.2, rtol=1e-6)
    # The land reaches about 0.4 degrees into the map, once the grid's 5 km around its coast count.
    assert 0.3 < forcing.filled_share < 0.6


def test_sigma_levels_per_node_are_read_where_xarray_refuses_them(tmp_path, monkeypatch):
    """xarray releases that cannot open siglay(siglay, node) as a coordinate: the file is opened
    without it, and its levels at the first node are given back, so the surface layer is still read."""
    import cf_layouts
    import xarray
    from xarray.core.variable import MissingDimensionsError

    path, _ = cf_layouts.fvcom_elements(tmp_path / "fvcom.nc", 0.3, -0.2)
    opened = xarray.open_dataset

    def older_xarray(file, **options):
        if "siglay" not in options.get("drop_variables", ()):
            raise MissingDimensionsError("'siglay' has more than 1-dimension and the same name as one of its "
                                         "dimensions ('siglay', 'node')")
        return opened(file, **options)

    monkeypatch.setattr(xarray, "open_dataset", older_xarray)
    east, north = NetcdfForcing(path, "currents", OPEN_SEA, WATER).at(0.0)
    np.testing.assert_allclose(east, 0.3, rtol=1e-6)  # the deeper layers hold 3 and 5 times as much
    np.testing.assert_allclose(north, -0.2, rtol=1e-6)


def test_records_are_read_a_block_at_a_time_whichever_way_the_run_goes(tmp_path):
    """A backward run asks for ever earlier records: each is read once, in blocks going down, and the
    values are those a forward run reads."""
    path = write_cf_vector(tmp_path / "f.nc", linear_east, 0.5, hours=np.arange(20.0))
    forward = NetcdfForcing(path, "currents", OPEN_SEA, WATER)
    backward = NetcdfForcing(path, "currents", OPEN_SEA, WATER)
    reads = []
    read_block = backward._cache.read_block
    backward._cache.read_block = lambda block: (reads.append(block), read_block(block))[1]
    backward.anchor(forward.first_time + np.timedelta64(19, "h"))
    backward.check_covers(-19 * 3600.0, 0.0)
    for hour in np.arange(19.0, 0.0, -0.5):  # the middles and ends of half-hour steps, going back
        east, north = backward.at(hour * 3600.0 - 19 * 3600.0)
        np.testing.assert_array_equal(east, forward.at(hour * 3600.0)[0])
        assert len(backward._cache.held) <= 8 + 1  # one block and the record beside it
    assert [block[0] for block in reads] == [19, 11, 3, 0] and sum(map(len, reads)) == 20  # each record once
