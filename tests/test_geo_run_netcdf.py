"""A run written as CF-1.8 NetCDF: read back by xarray with the density on lat/lon (cells without a
georeference), particle positions in longitude/latitude and the settings as attributes."""

import marlinth
import numpy as np
import pytest

xarray = pytest.importorskip("xarray")  # the geo extra
pytest.importorskip("netCDF4")

from cf_files import OPEN_SEA
from marlinth_tools.geo.run_netcdf import RunFrames, write_run_netcdf


def short_run(grid: np.ndarray) -> RunFrames:
    sim = marlinth.marlinth(grid, 1.0, 0.5, 1.0, 1.0, 3.0, 2, 5, 40, 4, False)
    sim.reset(_seed=4)
    frames = RunFrames(grid=grid, steps=[], density=[], positions=[])
    for step in range(0, 13):
        if step:
            sim.step()
        if step % 4 == 0:
            frames.steps.append(step)
            frames.density.append(sim.get_normalized_density(True))
            frames.positions.append(np.array(sim.contamination_position))
    return frames


@pytest.mark.parametrize("georeferenced", [True, False], ids=["lonlat", "cells"])
def test_a_run_reads_back_with_its_coordinates_positions_and_settings(tmp_path, georeferenced):
    grid = np.ones((OPEN_SEA.x_size, OPEN_SEA.y_size), dtype=np.int32)
    grid[:5] = 0
    frames = short_run(grid)
    path = tmp_path / "run.nc"
    geo = OPEN_SEA if georeferenced else None
    start = np.datetime64("2024-03-01T06:00:00") if georeferenced else None
    write_run_netcdf(path, frames, geo, {"seed": 4, "triangular": False, "currents": None},
                     step_seconds=600.0 if georeferenced else None, start=start)
    with xarray.open_dataset(path) as run:
        assert run.attrs["Conventions"] == "CF-1.8"
        assert run.attrs["setting_seed"] == 4 and run.attrs["setting_triangular"] == 0
        assert list(run["step"].values) == [0, 4, 8, 12]
        counts = [p.shape[1] for p in frames.positions]
        assert list(run["particles_afloat"].values) == counts
        assert run["particle_count"].sum(dim=run["density"].dims[1:]).values.tolist() == counts
        np.testing.assert_allclose(run["density"].values[-1], frames.density[-1], rtol=1e-6)
        last = frames.positions[-1]
        np.testing.assert_array_equal(run["particle_x"].values[-1, :counts[-1]], last[0])
        assert np.isnan(run["particle_x"].values[0, counts[0]:]).all()
        if georeferenced:
            assert run["density"].dims == ("time", "lat", "lon")
            assert run["lat"].attrs["units"] == "degrees_north" and run["lat"].values[0] > run["lat"].values[-1]
            assert run["time"].values[1] == np.datetime64("2024-03-01T06:40:00")
            np.testing.assert_allclose(run["particle_lon"].values[-1, :counts[-1]],
                                       OPEN_SEA.lonlat_of_positions(last)[0])
            # The map's land rows are the northernmost: the top five latitudes.
            assert (run["cell_value"].sel(lat=slice(40.6, 40.55)).values == 0).all()
            assert "map" not in run.variables  # it would hide behind Dataset.map
        else:
            assert run["density"].dims == ("time", "x", "y") and "particle_lon" not in run
    assert [p.name for p in tmp_path.iterdir()] == ["run.nc"]  # no temporary left behind


def test_a_run_that_cannot_be_written_leaves_no_file(tmp_path):
    from marlinth_tools.geo.run_netcdf import RunNetcdfError

    frames = short_run(np.ones((20, 20), dtype=np.int32))
    with pytest.raises(RunNetcdfError, match="cannot write NetCDF"):
        write_run_netcdf(tmp_path / "missing" / "run.nc", frames, None, {})
    assert list(tmp_path.iterdir()) == []
