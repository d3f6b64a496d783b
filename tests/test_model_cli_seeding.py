"""Seeding, releases, backwards runs and GIS exports from the command line, which hands them to the
model layer: a circle, a line and a polygon, a release over hours from a start, and the final
particles as GeoJSON and the final oil per km² as a GeoTIFF that GIS tools read."""

import json

import numpy as np
import pytest

xarray = pytest.importorskip("xarray")
pytest.importorskip("shapely")

from cli_runner import run_command
from model_fixtures import open_sea

STEADY = ["--step-minutes", 30, "--steps", 8, "--current-ms", 0.1, 0.0, "--seed", 4, "--no-progress", "--netcdf"]


@pytest.fixture
def sea(tmp_path):
    return open_sea().write(tmp_path / "sea.csv")


def run_file(tmp_path, *arguments):
    code, stdout, stderr = run_command("run", *arguments, "--out", tmp_path / "out")
    assert code == 0, stderr
    return xarray.open_dataset(tmp_path / "out" / "run.nc"), stdout


def test_a_release_over_hours_from_a_later_start(tmp_path, sea):
    ds, stdout = run_file(tmp_path, sea, *STEADY, "--source-lonlat=10.5,40.3", "--fuel", 40, "--spill-tonnes", 8,
                          "--release-hours", 2, "--release-start", "2024-03-01T01:00", "--start", "2024-03-01T00:00")
    with ds:
        assert ds["particles_released"].values[::2].tolist() == [0, 0, 20, 40, 40]
        assert float(ds["mass_released"].values[-1]) == pytest.approx(8000.0)
    assert "seed                 point 10.5000, 40.3000: 40 particles, 8 t over 2 h from 2024-03-01T01:00:00" in stdout


def test_a_circle_a_line_and_a_polygon(tmp_path, sea):
    polygon = tmp_path / "slick.geojson"
    polygon.write_text(json.dumps({"type": "Polygon", "coordinates": [[[10.2, 40.1], [10.3, 40.1], [10.3, 40.2],
                                                                         [10.2, 40.1]]]}))
    ds, stdout = run_file(tmp_path, sea, *STEADY, "--source-lonlat=10.5,40.3", "--seed-radius", 1000,
                          "--seed-line", "10.6,40.4", "10.8,40.5", "--seed-geojson", polygon, "--fuel", 300)
    with ds:
        first = ds["lon"].values[:, 0], ds["lat"].values[:, 0]
        seed = ds["seed_index"].values
        assert np.bincount(seed).tolist() == [100, 100, 100]
        assert ds["seed_kind"].values.tolist() == ["circle", "line", "polygon"]
        lon, lat = first
        assert np.all(np.abs(lon[seed == 0] - 10.5) < 0.0125) and np.all(np.abs(lat[seed == 0] - 40.3) < 0.0095)
        assert np.all((lon[seed == 1] >= 10.6 - 1e-5) & (lon[seed == 1] <= 10.8 + 1e-5))
        inside = (lat[seed == 2] >= 40.1 - 1e-5) & (lat[seed == 2] <= 40.1 + (lon[seed == 2] - 10.2) + 1e-5)
        assert inside.all()
    assert "circle of 1000 m at 10.5000, 40.3000" in stdout and "line around" in stdout and "polygon around" in stdout


def test_a_backward_run_from_the_command_line(tmp_path, sea):
    ds, stdout = run_file(tmp_path, sea, *STEADY, "--source-lonlat=10.5,40.3", "--fuel", 10, "--gamma", 0,
                          "--start", "2024-03-02T00:00", "--backwards")
    with ds:
        assert ds["time"].values[-1] == np.datetime64("2024-03-01T20:00")
        # 4 h back against a current of 0.1 m/s east: 1.44 km west.
        assert float(ds["lon"].values[0, -1]) == pytest.approx(10.5 - 1.44 / (111.32 * np.cos(np.radians(40.3))),
                                                              abs=2e-5)
        assert ds.attrs["setting_backwards"] == 1 and ds.attrs["setting_coast"] == "stay"
    assert "back in time from 2024-03-02T00:00:00" in stdout


def test_the_gis_exports_read_back(tmp_path, sea):
    rasterio = pytest.importorskip("rasterio")
    ds, _ = run_file(tmp_path, sea, *STEADY, "--source-lonlat=10.5,40.3", "--seed-radius", 2000, "--fuel", 200,
                     "--spill-tonnes", 20, "--export", "geojson,geotiff")
    out = tmp_path / "out"
    collection = json.loads((out / "final_particles.geojson").read_text())
    assert collection["type"] == "FeatureCollection" and len(collection["features"]) == 200
    feature = collection["features"][0]
    assert feature["geometry"]["type"] == "Point" and feature["properties"]["status"] == "afloat"
    assert sum(f["properties"]["tonnes"] for f in collection["features"]) == pytest.approx(20.0)
    with ds:
        lon = ds["lon"].values[:, -1]
    coordinates = np.array([f["geometry"]["coordinates"] for f in collection["features"]])
    np.testing.assert_allclose(coordinates[:, 0], lon, atol=1e-5)
    # From Python, the same particles out of the run's dataset.
    from marlinth_tools.model.exports import density_geotiff, particles_geojson

    with xarray.open_dataset(out / "run.nc") as saved:
        particles_geojson(saved, tmp_path / "again.geojson")
        density_geotiff(saved, tmp_path / "again.tif")
    again = json.loads((tmp_path / "again.geojson").read_text())
    assert [f["properties"] for f in again["features"]] == [f["properties"] for f in collection["features"]]
    np.testing.assert_allclose([f["geometry"]["coordinates"] for f in again["features"]], coordinates, atol=1e-5)

    with rasterio.open(out / "final_density.tif") as raster:
        assert raster.crs.to_epsg() == 4326 and raster.tags(1)["units"] == "t km-2"
        np.testing.assert_allclose(tuple(raster.bounds), (10.0, 40.0, 11.0, 40.6), atol=1e-9)
        values = raster.read(1)
    area = open_sea().geo.cell_area_km2()
    assert float((values * area).sum()) == pytest.approx(20.0, rel=1e-5)  # tonnes per km² times km²
    with rasterio.open(tmp_path / "again.tif") as raster:
        assert np.array_equal(raster.read(1), values)


@pytest.mark.parametrize("extra, message", [
    (["--seed-radius", 100], "--seed-radius spreads the oil around --source-lonlat points, and none is given"),
    (["--export", "kml"], "expected formats among geojson, geotiff"),
    (["--seed-geojson", "nowhere.geojson"], "seed polygon 'nowhere.geojson' does not exist"),
    (["--source-lonlat=10.5,40.3", "--backwards", "--coast", "strand"], "does not strand"),
])
def test_seeding_options_that_cannot_be_used_end_in_one_line(tmp_path, sea, extra, message):
    code, _, stderr = run_command("run", sea, "--step-minutes", 30, "--steps", 2, "--no-progress", "--particle-lonlat=10.4,40.3",
                                  *extra, "--out", tmp_path / "out")
    assert code in (1, 2) and message in stderr and stderr.count("\n") == 1
    assert not (tmp_path / "out").exists()
