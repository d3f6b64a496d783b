"""Each command loads only what it uses: the modules a command imports, read as `python -X
importtime` reports them, in a process of its own (no timing: what is loaded, not how fast)."""

import subprocess
import sys

import numpy as np
import pytest

from cf_files import OPEN_SEA, write_cf_vector, write_georeferenced_map
from command_env import command_environment

HEAVY_FOR_NETCDF = {"xarray", "pandas", "netCDF4", "pint", "cf_xarray", "scipy", "pyproj"}
DASK = {"dask", "distributed"}
ENV = command_environment()


def imported_modules(args, tmp_path, packages_only: bool = True) -> set[str]:
    """The top-level packages imported (or with `packages_only` false, every module's full name)."""
    done = subprocess.run([sys.executable, "-X", "importtime", "-m", "marlinth_tools", *map(str, args)],
                          cwd=tmp_path, env=ENV, capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr[-3000:]
    names = set()
    for line in done.stderr.splitlines():
        if line.startswith("import time:") and "|" in line:
            name = line.rsplit("|", 1)[1].strip()
            names.add(name.split(".")[0] if packages_only else name)
    assert "marlinth_tools" in {name.split(".")[0] for name in names}
    return names


@pytest.fixture(scope="module")
def forcing(tmp_path_factory):
    folder = tmp_path_factory.mktemp("forcing")
    sea = write_georeferenced_map(folder, np.ones((OPEN_SEA.x_size, OPEN_SEA.y_size), dtype=np.int32))
    currents = write_cf_vector(folder / "currents.nc", 0.2, 0.1, hours=[0, 6, 12])
    return sea, currents


def test_map_loads_neither_the_simulator_nor_netcdf_nor_dask(tmp_path):
    pytest.importorskip("global_land_mask")
    names = imported_modules(["map", "--bbox", -9.6, 38.4, -8.9, 38.9, "--cell-km", 0.5, "--out", "m.csv"], tmp_path)
    assert not names & ({"marlinth", "matplotlib", "global_land_mask", "roaring_landmask"} | HEAVY_FOR_NETCDF | DASK)


@pytest.mark.parametrize("case", ["cells", "real units without files", "interactive map", "forcing file"])
def test_run_loads_no_dask_and_netcdf_only_for_a_netcdf_option(tmp_path, forcing, case):
    sea, currents = forcing
    common = ["--steps", 3, "--frames", 2, "--seed", 1, "--no-progress", "--out", "out"]
    if case == "cells":
        args = ["run", "synthetic_bay", *common]
    elif case == "real units without files":
        args = ["run", sea, "--source-lonlat=10.5,40.3", "--step-minutes", 30, "--current-ms", 0.2, 0.1, *common]
    elif case == "interactive map":
        pytest.importorskip("plotly")
        args = ["run", sea, "--source-lonlat=10.5,40.3", "--step-minutes", 30, "--html", *common]
    else:
        for module in ("xarray", "netCDF4", "pint", "cf_xarray", "scipy", "pyproj"):  # the geo extra
            pytest.importorskip(module)
        args = ["run", sea, "--source-lonlat=10.5,40.3", "--step-minutes", 30, "--currents-nc", currents, *common]
    names = imported_modules(args, tmp_path)
    assert not names & DASK
    if case == "forcing file":
        assert {"xarray", "netCDF4"} <= names
    else:
        assert not names & HEAVY_FOR_NETCDF


def test_an_ensemble_on_threads_loads_neither_dask_nor_netcdf(tmp_path):
    names = imported_modules(["ensemble", "synthetic_bay", "--members", 4, "--steps", 3, "--workers", 2,
                              "--no-progress", "--out", "out"], tmp_path)
    assert not names & (DASK | HEAVY_FOR_NETCDF)


def test_a_run_in_cells_loads_no_part_of_the_model_layer(tmp_path):
    names = imported_modules(["run", "synthetic_bay", "--steps", 3, "--frames", 2, "--seed", 1, "--no-progress",
                              "--out", "out"], tmp_path, packages_only=False)
    assert "marlinth_tools.scenario" in names
    assert not {name for name in names if name.startswith("marlinth_tools.model")}
