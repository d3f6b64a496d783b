"""Georeferences: the bundled maps carry one that fits their grid, conversions between cells and
longitude/latitude agree with each other, and a file that does not fit its map is refused."""

import json

import numpy as np
import pytest

from marlinth_tools.geo import Georeference, GeoreferenceError, load_georeference
from marlinth_tools.maps import bundled_map_names, read_map_grid, resolve_map

GULF = Georeference(west=-91.0, south=28.0, east=-87.5, north=30.5, cell_deg=1 / 60, x_size=150, y_size=210)


@pytest.mark.parametrize("name", [n for n in bundled_map_names() if n != "synthetic_bay"])
def test_bundled_coastlines_are_georeferenced_to_their_grid(name):
    path = resolve_map(name).path
    geo = load_georeference(path, read_map_grid(path).shape)
    assert geo is not None and geo.cell_lat()[0] < geo.north and geo.cell_lon()[0] > geo.west


def test_a_map_without_georeference_has_none():
    assert load_georeference(resolve_map("synthetic_bay").path) is None


def test_positions_and_lonlat_are_inverse_and_oriented():
    positions = np.array([[0.0, 149.5, 10.25], [0.0, 209.5, 3.75]])
    lonlat = GULF.lonlat_of_positions(positions)
    np.testing.assert_allclose(lonlat[:, 0], [-91.0, 30.5])           # the north-west corner
    assert lonlat[1, 1] < lonlat[1, 2] and lonlat[0, 1] > lonlat[0, 2]  # row grows south, column east
    np.testing.assert_allclose(GULF.positions_of_lonlat(*lonlat), positions, atol=1e-9)
    assert GULF.cell_of_lonlat(*lonlat[:, 2]) == (10, 3)
    assert GULF.cell_of_lonlat(-91.5, 29.0) is None and GULF.cell_of_lonlat(-90.0, 30.6) is None


def test_east_west_cells_shrink_with_latitude():
    assert GULF.cell_km_east_west(60.0) == pytest.approx(GULF.cell_km_north_south() / 2)


@pytest.mark.parametrize("change, message", [
    ({"x_size": 151, "south": 30.5 - 151 / 60}, "for 151 x 210 cells"),
    ({"west": -87.0}, "empty, inverted"),
    ({"cell_deg": 0.02}, "do not span"),
    ({"crs": "EPSG:3857"}, "only EPSG:4326"),
    ({"north": "far"}, "not a number"),
])
def test_a_georeference_that_does_not_fit_is_refused(tmp_path, change, message):
    map_path = tmp_path / "gulf.csv"
    map_path.write_text("1\n")
    (tmp_path / "gulf.geo.json").write_text(json.dumps({**GULF.to_json(), **change}))
    with pytest.raises(GeoreferenceError, match=message):
        load_georeference(map_path, (150, 210))
