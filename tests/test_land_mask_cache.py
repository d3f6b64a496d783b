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
