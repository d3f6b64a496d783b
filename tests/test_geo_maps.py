"""Maps for any bounding box from the land mask shipped in global-land-mask, and points placed on
them by longitude/latitude."""

import marlinth
import numpy as np
import pytest

pytest.importorskip("global_land_mask")  # the geo extra

from marlinth_tools.geo import load_georeference
from marlinth_tools.geo.land_mask import MapBuildError, build_map, georeference_for_box, write_map_files
from marlinth_tools.geo.lonlat import LonLatError, cell_of_lonlat, parse_lonlat, position_of_lonlat
from marlinth_tools.maps import bundled_catalog, read_map_grid, resolve_map


@pytest.mark.parametrize("name", ["gulf_of_mexico", "strait_of_gibraltar", "cyclades"])
def test_the_builder_reproduces_the_bundled_coastlines(name):
    entry = bundled_catalog()[name]
    grid, geo = build_map(entry["west"], entry["south"], entry["east"], entry["north"], 1 / entry["cells_per_degree"])
    path = resolve_map(name).path
    assert np.array_equal(grid, read_map_grid(path))
    assert geo == load_georeference(path)


def test_a_built_map_runs_and_carries_its_georeference(tmp_path):
    grid, geo = build_map(-5.75, 35.8, -5.25, 36.1, 0.02)  # Strait of Gibraltar, coarse
    path = tmp_path / "strait.csv"
    write_map_files(grid, geo, path)
    assert load_georeference(path, grid.shape) == geo
    assert sorted(p.name for p in tmp_path.iterdir()) == ["strait.csv", "strait.geo.json"]
    sim = marlinth.marlinth(str(path), _number_of_sources=1, _random_seed=1)
    sim.reset(_seed=1)
    assert sim.x.shape == (grid.shape[1], grid.shape[0])
    assert 0 < grid.mean() < 1  # both coasts and the strait


def test_a_box_that_is_not_whole_cells_grows_south_and_east():
    geo = georeference_for_box(10.0, 40.0, 10.95, 40.55, 0.1)
    assert (geo.x_size, geo.y_size) == (6, 10)
    assert geo.north == 40.0 + 0.55 and geo.west == 10.0
    assert geo.south == pytest.approx(39.95) and geo.east == pytest.approx(11.0)


@pytest.mark.parametrize("box, cell, message", [
    ((10, 41, 11, 40), 0.1, "empty or inverted"),
    ((11, 40, 10, 41), 0.1, "empty or inverted"),
    ((10, 40, 10, 41), 0.1, "empty or inverted"),
    ((-200, 40, 10, 41), 0.1, "beyond the globe"),
    ((10, 40, 11, 41), 0.0, "above 0 degrees"),
    ((-180, -90, 180, 90), 1 / 120, "more than the 16000000 a map may have"),
    ((0.0, 20.0, 1.0, 21.0), 0.1, "holds no water"),  # the Sahara
], ids=["lat-inverted", "lon-inverted", "empty", "off-globe", "zero-cell", "too-large", "no-water"])
def test_boxes_that_give_no_usable_map_are_refused(box, cell, message):
    with pytest.raises(MapBuildError, match=message):
        build_map(*box, cell)


GULF = resolve_map("gulf_of_mexico").path


def test_points_by_lonlat_land_in_the_right_cell():
    geo, grid = load_georeference(GULF), read_map_grid(GULF)
    lon, lat = -88.5, 29.0  # open water south-east of the delta
    x, y = position_of_lonlat(geo, grid, lon, lat, "particle")
    assert (int(x), int(y)) == cell_of_lonlat(geo, grid, lon, lat, "source") == (90, 150)
    np.testing.assert_allclose(geo.lonlat_of_positions(np.array([[x], [y]]))[:, 0], [lon, lat])


@pytest.mark.parametrize("lonlat, message", [
    ((-90.2, 30.4), r"particle -90.2,30.4 is on land \(cell"),   # Louisiana
    ((-86.0, 29.0), "particle -86,29 is outside the map"),
    ((-88.5, 30.6), "outside the map"),
    ((-87.5, 29.0), "outside the map"),  # the eastern edge belongs to no cell
])
def test_points_on_land_or_off_the_map_are_refused(lonlat, message):
    geo, grid = load_georeference(GULF), read_map_grid(GULF)
    with pytest.raises(LonLatError, match=message):
        position_of_lonlat(geo, grid, *lonlat, "particle")


@pytest.mark.parametrize("text, expected", [("-88.5,29", (-88.5, 29.0)), (" 10 , -3.25 ", (10.0, -3.25))])
def test_lonlat_text_is_parsed(text, expected):
    assert parse_lonlat(text) == expected


@pytest.mark.parametrize("text", ["1", "1,2,3", "a,b", "nan,2", "10,95", "-200,0"])
def test_bad_lonlat_text_is_refused(text):
    with pytest.raises(LonLatError):
        parse_lonlat(text)
