"""The bundled maps: the simulator's reader loads each, and water and land lie where they should."""

import json

import numpy as np
import pytest

import marlinth
from marlinth_tools.geo import load_georeference
from marlinth_tools.maps import BUNDLED_DIR, MapError, bundled_map_names, read_map_grid, resolve_map

CATALOG = json.loads((BUNDLED_DIR / "catalog.json").read_text())
COASTLINES = ["gulf_of_mexico", "strait_of_gibraltar", "cyclades", "mississippi_delta"]


def test_the_coastlines_and_the_test_map_are_bundled_and_described():
    assert set(bundled_map_names()) == set(COASTLINES) | {"synthetic_bay"}
    assert set(CATALOG) == set(bundled_map_names())


@pytest.mark.parametrize("name", sorted(CATALOG))
def test_simulator_reads_the_same_water_as_the_tools(name, water_mask):
    path = resolve_map(name).path
    assert path.stat().st_size < 300_000
    grid = read_map_grid(path)
    sim = marlinth.marlinth(str(path), _random_seed=1)
    assert sim.x.shape == (CATALOG[name]["y_size"], CATALOG[name]["x_size"])
    assert grid.shape == (CATALOG[name]["x_size"], CATALOG[name]["y_size"])
    assert set(np.unique(grid)) == {0, 1}
    np.testing.assert_array_equal(water_mask(sim), grid)
    assert 0.3 < grid.mean() < 0.95, "a coastline map needs both sea and land"


def cell_of(name, lat, lon):
    path = resolve_map(name).path
    return load_georeference(path, read_map_grid(path).shape).cell_of_lonlat(lon, lat)


# Well-known places, each checked on the grid the simulator reads: row 0 is the northern edge.
PLACES = [
    ("gulf_of_mexico", 28.3, -88.0, 1),    # open Gulf south-east of the delta
    ("gulf_of_mexico", 30.3, -90.9, 0),    # inland Louisiana
    ("gulf_of_mexico", 29.0, -89.4, 1),    # just off the delta's tip
    ("strait_of_gibraltar", 35.95, -5.6, 1),  # the strait itself
    ("strait_of_gibraltar", 36.45, -5.5, 0),  # Andalusia
    ("strait_of_gibraltar", 35.5, -5.6, 0),   # northern Morocco
    ("strait_of_gibraltar", 36.1, -6.3, 1),   # Atlantic side
    ("strait_of_gibraltar", 36.2, -4.8, 1),   # Alboran Sea side
    ("cyclades", 37.05, 25.45, 0),  # Naxos
    ("cyclades", 37.05, 25.15, 0),  # Paros
    ("cyclades", 37.45, 25.35, 0),  # Mykonos
    ("cyclades", 36.8, 25.0, 1),    # open sea south of Paros
    ("mississippi_delta", 28.95, -88.9, 1),   # open Gulf south-east of the delta
    ("mississippi_delta", 29.2, -89.35, 0),   # the delta's marsh
    ("mississippi_delta", 29.0, -89.35, 0),   # the bird's foot's south-western pass
    ("mississippi_delta", 29.3, -89.1, 1),    # Breton Sound's mouth
    ("mississippi_delta", 29.14, -89.095, 0),  # a pond the full shoreline has, closed to the sea: land
]


@pytest.mark.parametrize("name, lat, lon, water", PLACES)
def test_places_lie_on_water_or_land(name, lat, lon, water):
    x, y = cell_of(name, lat, lon)
    sim = marlinth.marlinth(str(resolve_map(name).path), _number_of_sources=1, _random_seed=1)
    if water:
        sim.reset(_source_points_pos=np.array([[x], [y]], dtype=np.int32))
        assert sim.source_points[:, 0].tolist() == [x, y]
    else:
        with pytest.raises(RuntimeError, match="is not visitable"):
            sim.reset(_source_points_pos=np.array([[x], [y]], dtype=np.int32))


def test_the_demo_coast_holds_only_water_the_sea_reaches():
    # Grown from the water on the map's edge through water cells sharing a side, the sea is all the water.
    water = read_map_grid(resolve_map("mississippi_delta").path) == 1
    sea = np.zeros_like(water)
    sea[[0, -1], :], sea[:, [0, -1]] = water[[0, -1], :], water[:, [0, -1]]
    while True:
        grown = sea.copy()
        grown[1:] |= sea[:-1]
        grown[:-1] |= sea[1:]
        grown[:, 1:] |= sea[:, :-1]
        grown[:, :-1] |= sea[:, 1:]
        grown &= water
        if (grown == sea).all():
            break
        sea = grown
    np.testing.assert_array_equal(sea, water)


def test_synthetic_bay_has_its_coast_bay_island_and_open_sea():
    grid = read_map_grid(resolve_map("synthetic_bay").path)
    assert grid.shape == (24, 32)
    assert grid[0].sum() == 0 and grid[:, 0].sum() == 0      # coast to the north and the west
    assert grid[10, 4] == 1                                  # the bay reaches into the coast
    assert grid[14, 18] == 0                                 # the island
    assert grid[-1, 6:].all() and grid[3:, -1].all()         # open sea along the south and east edges


def test_a_local_file_wins_over_a_bundled_name(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "cyclades").write_text("1,1\n1,0\n")
    assert resolve_map("cyclades").path.read_text() == "1,1\n1,0\n"
    with pytest.raises(MapError, match="neither a file nor a bundled map"):
        resolve_map("atlantis")
