"""The land masks read for a box only, from tile caches built once: the same water cells as the
packages' own masks, and caches that are built whole, once, and checked when read."""

import json
import os
import subprocess
import sys
import textwrap
from pathlib import Path

import numpy as np
import pytest

from marlinth_tools.geo import tile_cache
from marlinth_tools.geo.tile_cache import CacheError, CacheFile, open_or_build, write_cache

SOURCE = {"mask": "test", "format": 1}


def small_arrays():
    return {"values": np.arange(1000, dtype=np.int32).reshape(10, 100), "flags": np.array([1, 0, 1], np.int8)}


def test_a_cache_file_gives_back_its_arrays_and_refuses_another_source(tmp_path):
    path = tmp_path / "c.bin"
    write_cache(path, SOURCE, small_arrays())
    cache = CacheFile(path, SOURCE)
    for name, array in small_arrays().items():
        np.testing.assert_array_equal(cache.array(name), array)
        assert cache.array(name).dtype == array.dtype
    with pytest.raises(CacheError, match="another source"):
        CacheFile(path, {**SOURCE, "format": 2})
    assert [p.name for p in tmp_path.iterdir()] == ["c.bin"]  # no temporary left


@pytest.mark.parametrize("damage", ["flip a byte of an array", "cut the file short", "not a cache", "missing"])
def test_a_damaged_cache_is_built_again(tmp_path, damage):
    path = tmp_path / "c.bin"
    write_cache(path, SOURCE, small_arrays())
    data = bytearray(path.read_bytes())
    if damage == "flip a byte of an array":
        data[-300] ^= 0xFF
    elif damage == "cut the file short":
        data = data[:-200]
    elif damage == "not a cache":
        data = bytearray(b"hello")
    path.write_bytes(bytes(data))
    if damage == "missing":
        path.unlink()
    builds = []

    def build():
        builds.append(1)
        return small_arrays()
    try:
        cache = open_or_build(path, SOURCE, build)
        values = cache.array("values")
    except CacheError:  # the damage was inside an array: found when the array is read
        assert damage == "flip a byte of an array"
        cache = open_or_build(path, SOURCE, build, again=True)
        values = cache.array("values")
    np.testing.assert_array_equal(values, small_arrays()["values"])
    assert builds == [1]
    assert open_or_build(path, SOURCE, build).array("values").sum() == values.sum()
    assert builds == [1]  # built once: the second open reads it


def test_two_processes_building_the_same_cache_build_it_once(tmp_path):
    """Both get the cache; the second waits for the first one's lock, then reads its file."""
    script = textwrap.dedent(f"""
        import sys, time, numpy as np
        from pathlib import Path
        from marlinth_tools.geo.tile_cache import open_or_build
        path = Path(sys.argv[1])
        def build():
            (path.parent / f"built-by-{{sys.argv[2]}}").write_text("")
            time.sleep(1.0)
            return {{"values": np.arange(10**6)}}
        print(int(open_or_build(path, {SOURCE!r}, build).array("values").sum()))
    """)
    path = tmp_path / "c.bin"
    processes = [subprocess.Popen([sys.executable, "-c", script, str(path), str(k)], stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, text=True) for k in range(2)]
    outputs = [process.communicate(timeout=60) for process in processes]
    assert [process.returncode for process in processes] == [0, 0], outputs
    assert [out.strip() for out, _ in outputs] == [str(sum(range(10**6)))] * 2
    assert len(list(tmp_path.glob("built-by-*"))) == 1
    assert sorted(p.name for p in tmp_path.iterdir() if not p.name.startswith("built-by-")) == ["c.bin", "c.bin.lock"]


# Boxes whose water cells the tile cache must give as the package does: a coast at two
# resolutions, both edges of the antimeridian, the poles, a coarse box of many samples a cell,
# cells narrower than tall.
BOXES_30S = [
    (-9.6, 38.4, -8.9, 38.9, 0.005, None),
    (-9.6, 38.4, -8.9, 38.9, 1 / 120, None),
    (179.2, -17.5, 180.0, -16.4, 1 / 120, None),
    (-180.0, 64.5, -178.5, 66.0, 0.02, 0.05),
    (-70.0, -90.0, -50.0, -84.0, 0.1, None),
    (10.0, 88.5, 14.0, 90.0, 0.05, None),
    (0.0, 0.0, 30.0, 20.0, 0.25, None),
    (23.9, 36.6, 26.1, 38.1, 0.01, 0.0125),
]

COMPARE_30S = textwrap.dedent("""
    import json, sys
    import numpy as np
    from global_land_mask import globe
    from marlinth_tools.geo import land_mask
    mismatches = []
    for west, south, east, north, cell, lon_cell in json.loads(sys.argv[1]):
        geo = land_mask.georeference_for_box(west, south, east, north, cell, lon_cell)
        factors = land_mask._sampling(geo, "30s")
        by_grid = land_mask._sampled_grid(geo, *factors,
            lambda lat, lon: globe.is_ocean(*np.meshgrid(lat, lon, indexing="ij")))
        tiles = land_mask.water_grid(geo, "30s")
        mismatches.append([int((by_grid != tiles).sum()), int(by_grid.size), int(by_grid.sum())])
    print(json.dumps(mismatches))
""")


def test_the_30s_tiles_give_the_water_cells_of_the_package(tmp_path):
    """Compared in a process of its own, which loads the package's whole mask (a gigabyte)."""
    pytest.importorskip("global_land_mask")
    env = dict(os.environ, MARLINTH_CACHE_DIR=str(tmp_path))
    done = subprocess.run([sys.executable, "-c", COMPARE_30S, json.dumps(BOXES_30S)], env=env,
                          capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    results = json.loads(done.stdout)
    assert [mismatched for mismatched, _, _ in results] == [0] * len(BOXES_30S)
    assert all(0 < water < cells for _, cells, water in results[:4])  # coasts: water and land both


def test_a_damaged_tile_of_the_30s_cache_is_found_and_the_cache_built_again(tmp_path, monkeypatch):
    pytest.importorskip("global_land_mask")
    from marlinth_tools.geo import land_mask, raster_mask

    monkeypatch.setenv(tile_cache.CACHE_DIR_VARIABLE, str(tmp_path))
    geo = land_mask.georeference_for_box(-9.6, 38.4, -8.9, 38.9, 0.005)
    notices = []
    first = land_mask.water_grid(geo, "30s", notices.append)
    assert len(notices) == 1 and "tile cache" in notices[0]
    path = tmp_path / raster_mask.CACHE_NAME
    mask = raster_mask.open_raster_mask()
    rows = mask.lat_index(np.array([38.6])) // raster_mask.TILE
    cols = mask.lon_index(np.array([-9.3])) // raster_mask.TILE
    slot = int(mask.slot[rows[0], cols[0]])
    assert slot >= 0  # the Lisbon tile holds coast
    offset = mask.cache.start + mask.cache.layout["tile_bits"]["offset"] + slot * mask.bits.shape[1] + 7
    del mask
    with open(path, "r+b") as stream:
        stream.seek(offset)
        byte = stream.read(1)
        stream.seek(offset)
        stream.write(bytes([byte[0] ^ 0xFF]))
    again = land_mask.water_grid(geo, "30s", notices.append)
    np.testing.assert_array_equal(again, first)
    assert len(notices) == 2  # built a second time
    np.testing.assert_array_equal(land_mask.water_grid(geo, "30s", notices.append), first)
    assert len(notices) == 2
    assert sorted(p.name for p in Path(tmp_path).iterdir()) == [raster_mask.CACHE_NAME, raster_mask.CACHE_NAME + ".lock"]


# The shoreline: exact orientation, the tiles against a plain crossing count, and the package.
def exact_orientation(a, b, c):
    from fractions import Fraction

    (ax, ay), (bx, by), (cx, cy) = ((Fraction(float(u)), Fraction(float(v))) for u, v in (a, b, c))
    value = (ax - cx) * (by - cy) - (ay - cy) * (bx - cx)
    return (value > 0) - (value < 0)


def test_orientation_is_exact_where_floating_point_cancels():
    from marlinth_tools.geo.shoreline_mask import orientation

    rng = np.random.default_rng(3)
    cases = []
    for _ in range(3000):  # c on or within a few ulps of the line through a and b, far from the origin
        a = rng.uniform(-180, 180, 2)
        b = a + rng.uniform(-1e-3, 1e-3, 2)
        t = rng.uniform(-2, 3)
        c = a + t * (b - a)
        c = np.array([np.nextafter(c[0], np.inf) if rng.random() < 0.3 else c[0], c[1]])
        cases.append((a, b, c))
    cases += [((0.5, 0.5), (12.0, 12.0), (24.0, 24.0)), ((0.1, 0.1), (0.3, 0.3), (0.2, 0.2))]
    got = [int(orientation(a[0], a[1], b[0], b[1], c[0], c[1])) for a, b, c in cases]
    assert got == [exact_orientation(a, b, c) for a, b, c in cases]
    assert 0 in got and 1 in got and -1 in got


def crossing_rule_land(vertices_micro, ring_ends, lat, lon):
    """The plain crossing rule over every edge, in exact rational arithmetic, on the vertices as
    the shoreline's doubles (micro-degrees over 10**6 in floating point); a point on an edge is water."""
    from fractions import Fraction

    points = [(Fraction(v[0] / 10**6), Fraction(v[1] / 10**6)) for v in vertices_micro.tolist()]
    starts = np.concatenate([[0], ring_ends[:-1]])
    edges = [(points[i], points[i + 1]) for s, e in zip(starts, ring_ends) for i in range(s, e - 1)]
    land = np.zeros((len(lat), len(lon)), dtype=bool)
    for i, y in enumerate(lat):
        y = Fraction(float(y))
        for j, x in enumerate(lon):
            x = Fraction(float(x))
            inside = on_shore = False
            for (ax, ay), (bx, by) in edges:
                if (ay > y) != (by > y) and x < ax + (y - ay) * (bx - ax) / (by - ay):
                    inside = not inside
                on_shore |= ((bx - ax) * (y - ay) == (by - ay) * (x - ax) and min(ax, bx) <= x <= max(ax, bx)
                             and min(ay, by) <= y <= max(ay, by))
            land[i, j] = inside and not on_shore
    return land


def test_the_shoreline_tiles_follow_the_crossing_rule_on_edges_corners_and_vertices(tmp_path):
    """Two islands drawn across tile borders, one with a vertex on a tile corner and an edge along
    a tile border; points on their vertices and edges, on tile borders and corners, and around."""
    from marlinth_tools.geo import shoreline_mask
    from marlinth_tools.geo.tile_cache import write_cache

    square = [(0, 0), (500000, 0), (500000, 250000), (250000, 400000), (0, 250000), (0, 0)]
    spike = [(-300000, -100000), (-100000, 120000), (-260000, 60000), (-300000, -100000)]
    vertices = np.array(square + spike, dtype=np.int32)
    ends = np.array([len(square), len(square) + len(spike)])
    path = tmp_path / "shore.bin"
    write_cache(path, SOURCE, shoreline_mask.build_tiles(vertices, ends))
    mask = shoreline_mask.ShorelineMask(CacheFile(path, SOURCE))
    special = [-0.3, -0.26, -0.25, -0.1, 0.0, 0.06, 0.12, 0.25, 0.4, 0.5, 0.75]
    lon = np.unique(np.concatenate([special, np.linspace(-0.35, 0.6, 23), np.nextafter(0.5, [1, -1])]))
    lat = np.unique(np.concatenate([special, np.linspace(-0.2, 0.45, 19), np.nextafter(0.25, [1, -1])]))
    got = mask.land(lat, lon)
    np.testing.assert_array_equal(got, crossing_rule_land(vertices, ends, lat, lon))
    assert 0 < got.sum() < got.size / 2


# Boxes whose water cells the shoreline's tiles must give as the package's polygons do: fjords,
# islands, an estuary, both sides of the antimeridian, Antarctica, the whole globe coarsely.
BOXES_FULL = [
    (5.0, 60.0, 5.6, 60.5, 0.005, 0.01),
    (24.0, 36.7, 25.6, 37.7, 0.01, None),
    (-9.6, 38.4, -8.9, 38.9, 0.0045, 0.00575),
    (178.6, -18.4, 180.0, -16.0, 0.02, None),
    (-180.0, 64.5, -178.0, 66.5, 0.02, 0.04),
    (-70.0, -78.0, -56.0, -62.0, 0.25, 0.5),
    (-180.0, -90.0, 180.0, 90.0, 2.0, None),
]

COMPARE_FULL = textwrap.dedent("""
    import json, sys
    import numpy as np
    from roaring_landmask import LandmaskProvider, RoaringLandmask
    from marlinth_tools.geo import land_mask
    from marlinth_tools.geo.shoreline_mask import open_shoreline_mask
    landmask = RoaringLandmask.new_with_provider(LandmaskProvider.Gshhg)
    shapes = landmask.shapes  # its polygons alone, without its raster pre-filter
    tiles = open_shoreline_mask()
    rows = []
    for west, south, east, north, cell, lon_cell in json.loads(sys.argv[1]):
        geo = land_mask.georeference_for_box(west, south, east, north, cell, lon_cell)
        factors = land_mask._sampling(geo, "full")
        samples, off_shore = [], []
        def polygons(lat, lon, package):
            lon_grid, lat_grid = np.meshgrid(lon, lat)
            land = np.asarray(package.contains_many(lon_grid.ravel(), lat_grid.ravel())).reshape(lat_grid.shape)
            return ~land
        def near_shore(y, x, step=1e-6):  # land and water within a micro-degree of the point
            around = [tiles.land(np.array([y + dy]), np.array([x + dx]))[0, 0]
                      for dx, dy in ((0, 0), (step, 0), (-step, 0), (0, step), (0, -step))]
            return len(set(around)) > 1
        def ours(lat, lon):
            ocean = ~tiles.land(lat, lon)
            differ = np.argwhere(ocean != polygons(lat, lon, shapes))
            samples.append(len(differ))
            off_shore.extend(1 for i, j in differ if not near_shore(lat[i], lon[j]))
            return ocean
        by_tiles = land_mask._sampled_grid(geo, *factors, ours)
        before = land_mask._sampled_grid(geo, *factors, lambda lat, lon: polygons(lat, lon, landmask))
        rows.append([sum(samples), len(off_shore), int((by_tiles != before).sum()), int(by_tiles.size),
                     int(by_tiles.sum())])
    print(json.dumps(rows))
""")


def test_the_full_shoreline_tiles_give_the_polygons_water_cells():
    """Every water cell as before, when the package decided every sample; every sample as the
    package's polygons decide it, but for samples on the shoreline itself (a sample lattice of round
    numbers meets the shoreline's vertices, which lie on whole micro-degrees), where the package's
    floating point and the exact rule here may differ: there may be at most one in ten thousand, each
    with land and water within a micro-degree. In a process of its own: the package takes over a
    gigabyte. The tile cache is the user's, built by its first use."""
    pytest.importorskip("roaring_landmask")
    done = subprocess.run([sys.executable, "-c", COMPARE_FULL, json.dumps(BOXES_FULL)], capture_output=True,
                          text=True, timeout=600)
    assert done.returncode == 0, done.stderr
    results = json.loads(done.stdout)
    assert [cells for _, _, cells, _, _ in results] == [0] * len(BOXES_FULL)
    for samples, off_shore, _, size, water in results:
        assert off_shore == 0 and samples <= size
        assert 0 < water < size
    total_samples = sum(size for *_, size, _ in results) * 9  # at least 9 samples a cell here
    assert sum(samples for samples, *_ in results) <= total_samples / 10_000
