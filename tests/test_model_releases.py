"""Releases as modellers give them: an amount over hours from a start, exact to the particle; seeds
at a point (exactly there), over a circle, along a line and over a polygon, uniformly by area or
length and never on land."""

import json
import math

import numpy as np
import pytest

pytest.importorskip("xarray")
shapely = pytest.importorskip("shapely")
from scipy import stats

import marlinth_tools as mt
from model_fixtures import CENTRE, km_east_north, open_sea, sea_with_coast


def released_at_start(model, **run):
    """The start positions of every particle: a run of one step in still water without spread."""
    ds = model.run(steps=1, step_minutes=1, seed=2, diffusivity=0, **run)
    return ds["lon"].values[:, 0].astype(np.float64), ds["lat"].values[:, 0].astype(np.float64)


@pytest.mark.parametrize("number, hours, step_minutes", [(1000, 6, 15), (999, 6, 15), (17, 2.5, 10), (500, 1, 60)])
def test_half_the_oil_is_released_at_half_the_duration_and_all_of_it_at_the_end(number, hours, step_minutes):
    model = mt.SpillModel(open_sea())
    model.seed(lon=CENTRE[0], lat=CENTRE[1], number=number, tonnes=500, hours=hours, start="2024-03-01T06:00")
    ds = model.run(hours=2 * hours, step_minutes=step_minutes, seed=1, output_minutes=step_minutes)
    elapsed = (ds["time"].values - np.datetime64("2024-03-01T06:00")) / np.timedelta64(1, "h")
    released = ds["mass_released"].values / 1000.0
    share = 500.0 / number
    half = np.flatnonzero(np.isclose(elapsed, hours / 2))
    if half.size:
        assert abs(released[half[0]] - 250.0) <= share  # half, to a particle
    end = np.flatnonzero(elapsed >= hours)[0]
    assert released[end] == pytest.approx(500.0) and released[-1] == pytest.approx(500.0)
    assert np.all(np.diff(released) >= 0)
    # At a steady rate: released by any output time is the due share of it, to a particle.
    due = np.clip(elapsed / hours, 0, 1) * 500.0
    assert np.all(np.abs(released - due) <= share + 1e-9)


def test_an_instantaneous_release_and_one_that_starts_later():
    model = mt.SpillModel(open_sea())
    model.seed(lon=CENTRE[0], lat=CENTRE[1], number=10, m3=5, start="2024-03-01T00:00")
    model.seed(lon=CENTRE[0], lat=CENTRE[1], number=20, m3=10, start="2024-03-01T03:00")
    ds = model.run(hours=6, step_minutes=30, seed=1)
    assert ds["particles_released"].values.tolist() == [10, 10, 10, 30, 30, 30, 30]
    assert ds["volume_oil"].values.tolist() == [0.5] * 30
    assert ds["release_time"].values[10] == np.datetime64("2024-03-01T03:00")


def test_a_point_seed_starts_exactly_at_the_point():
    model = mt.SpillModel(open_sea())
    model.seed(lon=10.31234, lat=40.45678, number=3)
    prepared = model.prepare(steps=1, step_minutes=5, seed=1)
    (lon,), (lat,) = open_sea().geo.lonlat_of_positions(prepared.plan.positions[:, :1])
    assert lon == pytest.approx(10.31234, abs=1e-12) and lat == pytest.approx(40.45678, abs=1e-12)


def test_a_circle_spreads_by_area_within_its_radius():
    model = mt.SpillModel(open_sea())
    model.seed(lon=CENTRE[0], lat=CENTRE[1], radius_m=2000, number=4000)
    lon, lat = released_at_start(model)
    east, north = km_east_north(lon, lat)
    r = np.hypot(east, north)
    assert r.max() <= 2.0 + 1e-3
    # Uniform over the disc: (r / R)² is uniform on [0, 1], the angle too.
    assert stats.kstest((r / 2.0) ** 2, "uniform").pvalue > 0.01
    assert stats.kstest((np.arctan2(north, east) + math.pi) / (2 * math.pi), "uniform").pvalue > 0.01


def test_two_polygons_of_different_size_share_the_particles_by_area(tmp_path):
    # Two squares, 2 km and 4 km a side (by the local plane), as a GeoJSON file.
    cos = math.cos(math.radians(40.3))
    side_lat = np.array([2.0, 4.0]) / 111.32

    def square(lon0, lat0, side):
        return [[lon0, lat0], [lon0 + side / cos, lat0], [lon0 + side / cos, lat0 + side], [lon0, lat0 + side],
                [lon0, lat0]]

    small, large = square(10.2, 40.2, side_lat[0]), square(10.5, 40.2, side_lat[1])
    features = [{"type": "Feature", "properties": {}, "geometry": {"type": "Polygon", "coordinates": [ring]}}
                for ring in (small, large)]
    path = tmp_path / "slick.geojson"
    path.write_text(json.dumps({"type": "FeatureCollection", "features": features}))
    model = mt.SpillModel(open_sea())
    model.seed(polygon=path, number=5000, tonnes=50)
    lon, lat = released_at_start(model)
    in_small = lon < 10.4
    # The small square has a fifth of the area: 1000 of 5000 expected, binomial spread 28.
    assert abs(in_small.sum() - 1000) < 4 * math.sqrt(5000 * 0.2 * 0.8)
    for inside, ring, side in ((in_small, small, side_lat[0]), (~in_small, large, side_lat[1])):
        x = (lon[inside] - ring[0][0]) * cos / side
        y = (lat[inside] - ring[0][1]) / side
        assert stats.kstest(x, "uniform").pvalue > 0.01 and stats.kstest(y, "uniform").pvalue > 0.01


def test_a_polygon_over_land_puts_no_particle_on_land_and_one_all_on_land_is_refused():
    coast = sea_with_coast(east_coast_from=70)  # land east of 10.7 E
    model = mt.SpillModel(coast)
    model.seed(polygon="POLYGON ((10.6 40.2, 10.8 40.2, 10.8 40.4, 10.6 40.4, 10.6 40.2))", number=2000)
    lon, _ = released_at_start(model)
    assert lon.max() < 10.7 and lon.min() >= 10.6
    assert stats.kstest((lon - 10.6) / 0.1, "uniform").pvalue > 0.01  # uniform over the water half
    model.clear_seeds()
    model.seed(polygon=shapely.box(10.75, 40.2, 10.9, 40.4), number=10)
    with pytest.raises(mt.ModelError, match="^the seed polygon lies wholly on land or outside the map$"):
        model.run(steps=1, step_minutes=1)


def test_a_line_spreads_along_its_length_and_a_moving_ship_leaks_along_it_in_order():
    model = mt.SpillModel(open_sea())
    start, end = (10.2, 40.2), (10.6, 40.5)
    model.seed(line=(start, end), number=3000)
    lon, lat = released_at_start(model)
    fraction = (lon - start[0]) / (end[0] - start[0])
    np.testing.assert_allclose((lat - start[1]) / (end[1] - start[1]), fraction, atol=5e-5)  # on the line
    assert stats.kstest(fraction, "uniform").pvalue > 0.01

    ship = mt.SpillModel(open_sea())
    ship.seed(line=(start, end), number=200, hours=5)
    ds = ship.run(hours=5, step_minutes=30, seed=2, diffusivity=0)
    released = ds["release_time"].values
    first = np.array([row[~np.isnan(row)][0] for row in ds["lon"].values])
    order = np.argsort(released, kind="stable")
    assert np.all(np.diff(first[order]) >= -1e-6)  # later releases start further along the line


@pytest.mark.parametrize("polygon, message", [
    ("POLYGON ((1 1, 2 1, 2 2, 1 2, 1 1))", "lies outside the map"),
    ({"type": "Point", "coordinates": [10.5, 40.3]}, "holds no polygon"),
    ("missing.geojson", "does not exist"),
    ("POLYGON ((10.1 40.1, 10.2 40.2, 10.1 40.2, 10.2 40.1, 10.1 40.1))", None),  # crossed edges, mended
])
def test_polygons_that_cannot_be_seeded_are_refused_in_one_line(polygon, message):
    model = mt.SpillModel(open_sea())
    if message is None:
        model.seed(polygon=polygon, number=50)
        assert model.run(steps=1, step_minutes=1, seed=1)["particles_released"].values[0] == 50
        return
    with pytest.raises(mt.ModelError, match=message):
        model.seed(polygon=polygon, number=10)
        model.run(steps=1, step_minutes=1)


def test_a_shapefile_in_a_projected_crs_is_read_in_its_own_crs(tmp_path):
    pyogrio = pytest.importorskip("pyogrio")
    from pyproj import Transformer

    to_utm = Transformer.from_crs("EPSG:4326", "EPSG:32632", always_xy=True)
    x0, y0 = to_utm.transform(10.4, 40.25)
    square = shapely.box(x0, y0, x0 + 3000, y0 + 3000)
    path = tmp_path / "slick.shp"
    pyogrio.write_dataframe = None  # the raw writer needs no geopandas
    from pyogrio.raw import write

    write(path, geometry=np.array([shapely.to_wkb(square)], dtype=object), field_data=[], fields=[],
          geometry_type="Polygon", crs="EPSG:32632", driver="ESRI Shapefile")
    model = mt.SpillModel(open_sea())
    model.seed(polygon=path, number=500)
    lon, lat = released_at_start(model)
    x, y = to_utm.transform(lon, lat)
    assert (x >= x0 - 1).all() and (x <= x0 + 3001).all() and (y >= y0 - 1).all() and (y <= y0 + 3001).all()
