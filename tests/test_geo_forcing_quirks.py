"""Forcing files as real model output comes: each quirk read as the file means it (the oil drifts by
the analytic distance, and the summary notes say what was read how) or refused in one line that
names what was found and what to do."""

import warnings

import numpy as np
import pytest

pytest.importorskip("xarray")  # the geo extra
pytest.importorskip("netCDF4")
pytest.importorskip("pyproj")

import cf_layouts
import forcing_quirks
from cf_files import OPEN_SEA
from drift_check import EAST, NORTH, WINDAGE, analytic_km, km_drifted
from marlinth_tools.geo.forcing import ForcingError, NetcdfForcing

WATER = np.ones((OPEN_SEA.x_size, OPEN_SEA.y_size), dtype=np.int32)


def opened(path, kind="currents", **options):
    return NetcdfForcing(path, kind, OPEN_SEA, WATER, **options)


@pytest.mark.parametrize("write, options, note", [
    (lambda p: forcing_quirks.roms_subset(p, EAST, NORTH), {}, "'u' placed on its rho points"),
    (lambda p: forcing_quirks.roms_subset(p, EAST, NORTH, staggered_shapes=True), {},
     "'u' placed half a cell from its rho points"),
    (lambda p: forcing_quirks.roms_subset(p, EAST, NORTH, angle_units="degrees-without-units"), {},
     "values beyond 2π: read in degrees"),
    (lambda p: forcing_quirks.roms_subset(p, EAST, NORTH, angle_deg=5.0, angle_units="degrees-without-units"), {},
     "its values fit the grid in degrees"),
    (lambda p: forcing_quirks.roms_subset(p, EAST, NORTH, angle_deg=5.0, angle_units=None), {}, None),
    (lambda p: forcing_quirks.roms_subset(p, EAST, NORTH, angle_units=None), {}, None),
    (lambda p: forcing_quirks.roms_subset(p, EAST, NORTH, write_angle=False), {},
     "turned to east/north by the directions of the grid"),
    (lambda p: forcing_quirks.roms_subset(p, EAST, NORTH, lon_fill_corner=True), {}, None),
    (lambda p: forcing_quirks.nemo_grid_names(p, EAST, NORTH), {}, "directions of the grid"),
    (lambda p: forcing_quirks.nemo_grid_names(p, EAST, NORTH, names=("uoce", "voce")), {}, None),
    (lambda p: forcing_quirks.nemo_grid_names(p, EAST, NORTH, names=("east_c", "north_c")),
     {"names": ("east_c", "north_c"), "frame": "grid"}, None),
], ids=["roms-zero-staggered", "roms-zero-staggered-shorter", "angle-degrees-no-units",
        "angle-5-degrees-no-units", "angle-5-degrees-as-radians-no-units", "angle-radians-no-units",
        "roms-without-angle", "roms-1e20-longitudes", "nemo-vozocrtx", "nemo-uoce", "named-pair-grid-frame"])
def test_real_file_quirks_drift_by_the_analytic_distance(tmp_path, write, options, note):
    path = write(tmp_path / "forcing.nc")
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # no numpy warning may slip through to the user
        forcing = opened(path, **options)
        moved = km_drifted(forcing, "currents")
    np.testing.assert_allclose(moved, analytic_km(EAST, NORTH), rtol=1e-3)
    if note is not None:
        assert any(note in line for line in forcing.notes), forcing.notes


def test_a_user_named_pair_on_a_curvilinear_grid_needs_its_frame(tmp_path):
    path = forcing_quirks.nemo_grid_names(tmp_path / "nemo.nc", EAST, NORTH, names=("east_c", "north_c"))
    with pytest.raises(ForcingError, match=r"'east_c'/'north_c' on its curvilinear grid may be east/north or along "
                                           r"the grid's axes; say which with --currents-frame east-north or grid"):
        opened(path, names=("east_c", "north_c"))
    unrotated = km_drifted(opened(path, names=("east_c", "north_c"), frame="east-north"), "currents")
    assert not np.allclose(unrotated, analytic_km(EAST, NORTH), rtol=1e-2)  # what it was told, not rotated


def test_a_time_axis_without_a_date_counts_from_the_models_start(tmp_path):
    from marlinth_tools.geo.forcing_time import parse_offset, run_start

    path = forcing_quirks.croco_dateless(tmp_path / "croco_his.nc", EAST, NORTH, first_seconds=86400.0)
    forcing = opened(path)
    assert forcing.dateless and forcing.first_time == np.timedelta64(86400, "s")
    assert any("has no date ('second')" in line for line in forcing.notes)
    np.testing.assert_allclose(km_drifted(forcing, "currents"), analytic_km(EAST, NORTH), rtol=1e-3)
    start = run_start([forcing.first_time], parse_offset("+2h"))
    forcing.anchor(start)
    forcing.check_covers(0.0, 4 * 3600.0)
    with pytest.raises(ForcingError, match=r"do not cover the run \(\+26h00min00s \.\. \+31h00min00s\)"):
        forcing.check_covers(0.0, 5 * 3600.0)
    with pytest.raises(ForcingError, match="has no date, so the run cannot start at 2024-03-01T00:00:00; give the "
                                           "start as an offset"):
        forcing.anchor(np.datetime64("2024-03-01T00:00", "s"))


@pytest.mark.parametrize("text, seconds", [("+6h", 21600), ("+90min", 5400), ("+ 30 s", 30), ("+1.5d", 129600),
                                           ("6h", None), ("+h", None), ("+0.5s", None)])
def test_start_offsets(text, seconds):
    from marlinth_tools.geo.forcing_time import TimeOffsetError, parse_offset

    if seconds is None:
        with pytest.raises(TimeOffsetError):
            parse_offset(text)
    else:
        assert parse_offset(text) == np.timedelta64(seconds, "s")


def test_the_run_starts_at_the_latest_first_record_or_the_offset_after_it():
    from marlinth_tools.geo.forcing_time import TimeOffsetError, run_start

    dates = [np.datetime64("2024-03-01T00:00"), np.datetime64("2024-03-01T03:00")]
    assert run_start(dates) == dates[1]
    assert run_start(dates, np.timedelta64(2, "h")) == np.datetime64("2024-03-01T05:00")
    assert run_start(dates, np.datetime64("2024-03-02")) == np.datetime64("2024-03-02")
    with pytest.raises(TimeOffsetError, match="one forcing file has dates and another only a time"):
        run_start([dates[0], np.timedelta64(0, "s")])


def test_a_dimension_named_like_a_scalar_variable_is_opened(tmp_path):
    path = forcing_quirks.dimension_named_scalar(tmp_path / "scalar.nc", 0.3, -0.1)
    forcing = opened(path)
    east, north = forcing.at(0.0)
    np.testing.assert_allclose(east, 0.3, rtol=1e-6)
    np.testing.assert_allclose(north, -0.1, rtol=1e-6)
    assert any("scalar variable named like a dimension" in line for line in forcing.notes)


PRESSURE = ("level", [200.0, 500.0, 850.0], {"units": "hPa", "long_name": "pressure"})


@pytest.mark.parametrize("kind, extra, message", [
    ("wind", [("month", [1, 2], {}), PRESSURE], r"no near-surface wind: the levels are 200–850 hPa"),
    ("wind", [PRESSURE], r"no near-surface wind: the levels are 200–850 hPa \(pressure levels of 'level'\)"),
    ("wind", [("month", [1, 2], {})], r"'u' runs along 'month' \(2 values\), which is neither its time, a level "
                                      r"nor its grid; cut the file to one value of it"),
    ("wind", [("height", [80.0, 120.0], {"units": "m"})], r"no near-surface wind: the levels of 'height' are "
                                                          r"80–120 m, the nearest 80 m from the ground"),
    ("currents", [("depth", [50.0, 100.0], {"units": "m", "positive": "down"})],
     r"no near-surface currents: the levels of 'depth' are 50–100 m, the nearest 50 m from the surface"),
], ids=["pressure-and-month", "pressure", "month", "heights-aloft", "deep-currents"])
def test_files_that_are_not_surface_forcing_are_refused_for_what_they_are(tmp_path, kind, extra, message):
    names = ("u", "v") if kind == "wind" else ("uo", "vo")
    path = forcing_quirks.regular_wind(tmp_path / "f.nc", 1.0, 1.0, extra=extra, names=names)
    with pytest.raises(ForcingError, match=message) as refused:
        opened(path, kind)
    assert "\n" not in str(refused.value)


def test_a_month_axis_of_one_value_is_no_level(tmp_path):
    path = forcing_quirks.regular_wind(tmp_path / "f.nc", 4.0, -2.0, extra=[("month", [7], {})])
    east, north = opened(path, "wind").at(0.0)
    np.testing.assert_allclose(east, 4.0)
    np.testing.assert_allclose(north, -2.0)


def test_unreadable_time_units_are_named(tmp_path):
    path = forcing_quirks.roms_subset(tmp_path / "roms.nc", EAST, NORTH, time_units="seconds since the start")
    with pytest.raises(ForcingError, match=r"the time units 'seconds since the start' of 'ocean_time' cannot be read "
                                           r"as a date"):
        opened(path)


@pytest.mark.parametrize("moving, alpha", [(True, True), (True, False), (False, True)],
                         ids=["moving-nest-cosalpha", "moving-nest-grid-directions", "fixed-cosalpha"])
def test_wrf_output_drives_a_wind_run(tmp_path, moving, alpha):
    path = forcing_quirks.wrf_output(tmp_path / "wrfout_d02_2024-03-01_00:00:00", EAST / WINDAGE, NORTH / WINDAGE,
                                     moving=moving, alpha=alpha)
    forcing = opened(path, "wind")
    assert forcing.first_time == np.datetime64(cf_layouts.START)
    np.testing.assert_allclose(km_drifted(forcing, "wind"), analytic_km(EAST, NORTH), rtol=1e-3)
    assert any("moving nest" in line for line in forcing.notes) == moving


def test_stokes_drift_and_the_waves_of_a_wave_file(tmp_path):
    path = forcing_quirks.stokes_drift(tmp_path / "waves.nc", EAST, NORTH, wave_height=1.5, peak_period=8.0)
    waves = opened(path, "waves")
    assert waves.kind == "waves" and waves.time_dependent
    np.testing.assert_allclose(km_drifted(waves, "waves"), analytic_km(EAST, NORTH), rtol=1e-3)
    np.testing.assert_allclose(waves.scalar_field("height", 3 * 3600.0), 1.5 * 1.5, rtol=1e-6)
    np.testing.assert_allclose(waves.scalar_field("peak_period", 1800.0), 8.0, rtol=1e-6)
    assert waves.scalar_field("mean_period") is None and not waves.has_scalar_field("mean_period")


def _one_based_without_start_index(faces, lon, lat, attrs):
    del attrs["start_index"]
    return faces + 1, lon, lat, attrs


def test_a_mesh_counted_from_1_without_start_index_is_read_as_such(tmp_path):
    path = forcing_quirks.ugrid_mesh(tmp_path / "mesh.nc", EAST, NORTH, edit=_one_based_without_start_index)
    np.testing.assert_allclose(km_drifted(opened(path), "currents"), analytic_km(EAST, NORTH), rtol=1e-3)


def _out_of_range(faces, lon, lat, attrs):
    faces[0, 0] = lon.size + 5
    return faces, lon, lat, attrs


def _repeated_node(faces, lon, lat, attrs):
    face = forcing_quirks.face_inside_the_map(faces, lon, lat)
    faces[face, 2] = faces[face, 0]
    return faces, lon, lat, attrs


def _flat_face(faces, lon, lat, attrs):
    """The corners of a face moved onto the map's central meridian, a straight line on its plane."""
    face = forcing_quirks.face_inside_the_map(faces, lon, lat)
    lon[faces[face]] = cf_layouts.CENTRE_LON
    return faces, lon, lat, attrs


def _two_nodes_at_one_spot(faces, lon, lat, attrs):
    face = forcing_quirks.face_inside_the_map(faces, lon, lat)
    a = faces[face, 0]
    b = next(int(n) for n in faces.ravel() if n != a and n not in faces[face])
    lon[b], lat[b] = lon[a], lat[a]
    return faces, lon, lat, attrs


def _nan_node(faces, lon, lat, attrs):
    face = forcing_quirks.face_inside_the_map(faces, lon, lat)
    lon[faces[face, 1]] = np.nan
    return faces, lon, lat, attrs


@pytest.mark.parametrize("edit, message", [
    (_out_of_range, r"a face of mesh 'mesh' names node 69, outside its 64 nodes \(counted from 0\)"),
    (_repeated_node, r"a face of mesh 'mesh' repeats a node"),
    (_flat_face, r"a face of mesh 'mesh' has no area"),
    (_two_nodes_at_one_spot, r"nodes \d+ and \d+ of mesh 'mesh' lie at one spot"),
    (_nan_node, r"node \d+ of mesh 'mesh' has no position \(NaN\) but its faces use it"),
], ids=["index-out-of-range", "repeated-node", "no-area", "two-nodes-one-spot", "nan-node"])
def test_hostile_meshes_are_refused_in_one_line(tmp_path, edit, message):
    path = forcing_quirks.ugrid_mesh(tmp_path / "mesh.nc", EAST, NORTH, edit=edit)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(ForcingError, match=r"^currents file 'mesh.nc': " + message) as refused:
            opened(path)
    assert "\n" not in str(refused.value)


@pytest.mark.parametrize("missing, message", [
    (("latitude_of_projection_origin",), "has no latitude_of_projection_origin"),
    (("standard_parallel",), "has no standard_parallel or scale_factor_at_projection_origin"),
    (("straight_vertical_longitude_from_pole",), "has no straight_vertical_longitude_from_pole or "
                                                 "longitude_of_projection_origin"),
])
def test_a_polar_stereographic_mapping_without_its_parameters_is_refused(tmp_path, missing, message):
    import xarray

    path, _ = cf_layouts.polar_stereographic(tmp_path / "arctic.nc", EAST, NORTH)
    with xarray.open_dataset(path) as dataset:
        dataset = dataset.load()
    for name in missing:
        del dataset["crs"].attrs[name]
    dataset.to_netcdf(tmp_path / "cut.nc")
    with pytest.raises(ForcingError, match=r"^currents file 'cut.nc': its grid_mapping 'crs' \(polar_stereographic\) "
                                           + message):
        opened(tmp_path / "cut.nc")
