"""Forcing from every kind of source gives the same bits as from the local file: an xarray Dataset
(what the Copernicus Marine toolbox hands), a zarr store as a folder and over HTTP, and an OPeNDAP
URL, the last two served by servers the tests start on 127.0.0.1. A server that does not answer is
refused in one line within the timeout."""

import socket
import time

import numpy as np
import pytest

xarray = pytest.importorskip("xarray")  # the geo extra
pytest.importorskip("netCDF4")
pytest.importorskip("zarr")

import cf_layouts
from cf_files import OPEN_SEA, write_cf_vector
from drift_check import EAST, NORTH, analytic_km, km_drifted
from local_servers import serving_files, serving_opendap
from marlinth_tools.geo.forcing import ForcingError, NetcdfForcing

WATER = np.ones((OPEN_SEA.x_size, OPEN_SEA.y_size), dtype=np.int32)
WATER[20:30, 40:55] = 0  # an island, so that the map's land stays 0 whatever the source


def tidal(t, la, lo):
    return 0.3 * np.sin(t / 2.0 + lo) * np.cos(la) + 0.05 * la


LAYOUTS = {
    "regular": lambda folder: write_cf_vector(folder / "regular.nc", tidal, -0.2, hours=np.arange(7.0),
                                              fill_nan=lambda la, lo: (lo < 9.8) & (la > 40.5)),
    "curvilinear": lambda folder: cf_layouts.roms_staggered(folder / "curvilinear.nc", EAST, NORTH,
                                                            land_west_of=10.1)[0],
    "mesh": lambda folder: cf_layouts.ugrid_triangles(folder / "mesh.nc", EAST, NORTH)[0],
}


def records(forcing) -> list[tuple[np.ndarray, np.ndarray]]:
    return [forcing.record(k) for k in range(forcing.record_count)]


def assert_same_bits(forcing, reference):
    assert forcing.first_time == reference.first_time
    for (east, north), (east0, north0) in zip(records(forcing), records(reference), strict=True):
        assert east.tobytes() == east0.tobytes() and north.tobytes() == north0.tobytes()
    assert forcing.filled_cells == reference.filled_cells


@pytest.mark.filterwarnings("ignore:Consolidated metadata:UserWarning")  # zarr's own notice on writing
@pytest.mark.parametrize("layout", sorted(LAYOUTS))
def test_a_dataset_and_a_zarr_store_give_the_bits_of_the_file(tmp_path, layout):
    path = LAYOUTS[layout](tmp_path)
    reference = NetcdfForcing(path, "currents", OPEN_SEA, WATER)
    with xarray.open_dataset(path) as dataset:
        from_dataset = NetcdfForcing(dataset, "currents", OPEN_SEA, WATER)
        assert_same_bits(from_dataset, reference)
        from_dataset.close()  # the caller's Dataset stays open
        assert dataset[list(dataset.data_vars)[0]].values.size
        dataset.to_zarr(tmp_path / "store.zarr")
    store = NetcdfForcing(tmp_path / "store.zarr", "currents", OPEN_SEA, WATER)
    assert store.label == "currents store 'store.zarr'"
    assert_same_bits(store, reference)
    with serving_files(tmp_path) as base:
        remote = NetcdfForcing(f"{base}/store.zarr", "currents", OPEN_SEA, WATER)
        assert_same_bits(remote, reference)
        remote.close()


@pytest.mark.parametrize("layout", sorted(LAYOUTS))
def test_an_opendap_server_gives_the_bits_of_the_file(tmp_path, layout):
    pytest.importorskip("pydap.handlers.lib")
    path = LAYOUTS[layout](tmp_path)
    reference = NetcdfForcing(path, "currents", OPEN_SEA, WATER)
    with serving_opendap(path) as url:
        remote = NetcdfForcing(url, "currents", OPEN_SEA, WATER)
        assert_same_bits(remote, reference)
        if layout != "regular":
            np.testing.assert_allclose(km_drifted(remote, "currents"), analytic_km(EAST, NORTH), rtol=1e-3)
        remote.close()


def test_only_the_maps_window_of_a_global_file_crosses_the_network(tmp_path):
    """A 0.25-degree global file (1440 x 721 points a record): the data requests ask for the map's
    few points only, and the values are those of the local file."""
    import re
    import urllib.parse

    lon, lat = np.arange(0.0, 360.0, 0.25), np.arange(-90.0, 90.01, 0.25)
    path = write_cf_vector(tmp_path / "global.nc", tidal, 0.1, lon=lon, lat=lat, hours=[0.0, 1.0, 2.0])
    requests = []
    with serving_opendap(path, requests) as url:
        remote = NetcdfForcing(url, "currents", OPEN_SEA, WATER)
        assert_same_bits(remote, NetcdfForcing(path, "currents", OPEN_SEA, WATER))
        remote.close()
    data = [urllib.parse.unquote(r) for r in requests]
    data = [r for r in data if ".dods" in r and re.search(r"\b(uo|vo)\[", r)]
    assert data, requests
    for request in data:
        for first, step, last in re.findall(r"\[(\d+):(\d+):(\d+)\]", request)[1:]:  # the lat and lon ranges
            assert int(last) - int(first) < 10, request


def test_a_server_that_does_not_answer_is_refused_within_the_timeout():
    silent = socket.socket()
    silent.bind(("127.0.0.1", 0))
    silent.listen(8)  # connections wait in the backlog, and nothing ever answers them
    try:
        began = time.monotonic()
        with pytest.raises(ForcingError, match=r"^currents URL 'http://127\.0\.0\.1:\d+/ocean\.nc': the server did not "
                                               r"answer within 1 s; check the URL or try again later$"):
            NetcdfForcing(f"http://127.0.0.1:{silent.getsockname()[1]}/ocean.nc", "currents", OPEN_SEA, WATER,
                          timeout=1.0)
        assert time.monotonic() - began < 10
    finally:
        silent.close()


def test_a_server_that_is_not_there_or_says_no_is_refused_in_one_line(tmp_path):
    closed = socket.socket()
    closed.bind(("127.0.0.1", 0))
    port = closed.getsockname()[1]
    closed.close()
    with pytest.raises(ForcingError, match=r"cannot reach the server"):
        NetcdfForcing(f"http://127.0.0.1:{port}/ocean.nc", "currents", OPEN_SEA, WATER, timeout=2.0)
    write_cf_vector(tmp_path / "plain.nc", 0.1, 0.0, hours=[0.0, 1.0])
    with serving_files(tmp_path) as base:
        with pytest.raises(ForcingError, match=r"the server answers HTTP 404; check the URL"):
            NetcdfForcing(f"{base}/missing.nc", "currents", OPEN_SEA, WATER, timeout=5.0)
        with pytest.raises(ForcingError, match=r"the server holds a plain file there, not an OPeNDAP dataset"):
            NetcdfForcing(f"{base}/plain.nc", "currents", OPEN_SEA, WATER, timeout=5.0)
