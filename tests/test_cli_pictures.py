"""The pictures of a run show all the oil there is, on one scale, with wind, currents and a legend,
and in longitude and latitude when the map has a georeference."""

import dataclasses
import json
import shutil

import numpy as np
import pytest
from matplotlib.backends.backend_agg import FigureCanvasAgg
from matplotlib.figure import Figure
from PIL import Image

from cli_runner import run_command
from marlinth_tools.drawing.spill import SpillScene, draw_spill, model_time
from marlinth_tools.geo import Georeference
from marlinth_tools.maps import resolve_map

BAY = "synthetic_bay"
# One particle, no sources, nothing that moves it: the pictures show just where it sits.
STILL = ["--sources", "0", "--wind", "0", "0", "--kc", "0", "--gamma", "0", "--steps", "1", "--frames", "2",
         "--seed", "4", "--no-progress"]


def picture(tmp_path, name, *options):
    code, _, stderr = run_command("run", BAY, *STILL, *options, "--out", tmp_path / name)
    assert code == 0, stderr
    with Image.open(tmp_path / name / "final_density.png") as png:
        return np.asarray(png.convert("RGB"))


@pytest.mark.parametrize("plain", [False, True])
def test_oil_in_the_outer_band_is_drawn(tmp_path, plain):
    # Row 23 is the map's last row, which the smoothed density leaves out: two runs whose only particle
    # sits at two places of that row must give two different pictures.
    options = ["--plain"] if plain else []
    west = picture(tmp_path, "west", "--particle", "23.5,12.5", *options)
    east = picture(tmp_path, "east", "--particle", "23.5,26.5", *options)
    assert west.shape == east.shape and (west != east).any()
    with np.load(tmp_path / "west" / "final_state.npz") as saved:
        assert saved["frames"][-1][23, 12] == pytest.approx(0.2)  # one particle, capacity 5
        assert bool(saved["plain"]) == plain


def test_the_animation_is_readable_at_a_glance(tmp_path):
    code, _, stderr = run_command("run", BAY, "--steps", 4, "--frames", 3, "--seed", 1, "--no-progress",
                                  "--out", tmp_path)
    assert code == 0, stderr
    with Image.open(tmp_path / "spill.gif") as gif:
        assert gif.width >= 640 and gif.height >= 400 and gif.n_frames == 3
        assert gif.info["duration"] == 100  # --fps 10


def drawn(scene):
    figure = Figure()
    FigureCanvasAgg(figure)
    axes = figure.add_subplot()
    density = np.zeros(scene.grid.shape)
    density[5, 7] = 0.4
    image = draw_spill(axes, scene, density, top=0.8)
    figure.canvas.draw()
    return axes, image


def test_a_georeferenced_map_is_drawn_in_longitude_and_latitude():
    grid = np.ones((10, 20), dtype=np.int32)
    geo = Georeference(west=-10.0, south=40.0, east=-8.0, north=41.0, cell_deg=0.1, x_size=10, y_size=20)
    u = np.full((20, 10), 0.5)
    v = np.zeros((20, 10))
    scene = SpillScene(grid=grid, source_points=np.array([[5], [7]]), wind=np.array([0.0, 1.0]), u=u, v=v,
                       georeference=geo)
    axes, image = drawn(scene)
    assert axes.get_xlabel().startswith("longitude") and axes.get_ylabel().startswith("latitude")
    assert tuple(image.get_extent()) == (-10.0, -8.0, 40.0, 41.0)
    # The source at cell (5, 7) is drawn at its centre: longitude -10 + 7.5 * 0.1, latitude 41 - 5.5 * 0.1.
    sources = [c for c in axes.collections if c.get_label() == "source"][0]
    np.testing.assert_allclose(sources.get_offsets()[0], [-9.25, 40.45])
    # Currents along y (east) point east; the legend names land, water and the source.
    quiver = [c for c in axes.collections if c.__class__.__name__ == "Quiver"][0]
    assert (quiver.U > 0).all() and (quiver.V == 0).all()
    assert [t.get_text() for t in axes.get_legend().get_texts()] == ["water", "land", "source"]
    assert any(t.get_text().startswith("wind") for t in axes.texts)


def test_a_bundled_map_draws_on_its_georeference(tmp_path):
    # Beside a copy of the bay, a georeference turns the run's axes into degrees: the picture changes.
    plain_copy = tmp_path / "bay.csv"
    shutil.copy(resolve_map(BAY).path, plain_copy)
    code, _, stderr = run_command("run", plain_copy, *STILL, "--out", tmp_path / "cells")
    assert code == 0, stderr
    (tmp_path / "bay.geo.json").write_text(json.dumps(
        {"west": 10.0, "south": 50.0, "east": 13.2, "north": 52.4, "cell_deg": 0.1, "x_size": 24, "y_size": 32}))
    code, _, stderr = run_command("run", plain_copy, *STILL, "--out", tmp_path / "degrees")
    assert code == 0, stderr
    with Image.open(tmp_path / "cells" / "final_density.png") as cells, \
            Image.open(tmp_path / "degrees" / "final_density.png") as degrees:
        assert np.asarray(cells.convert("RGB")).tobytes() != np.asarray(degrees.convert("RGB")).tobytes()

    (tmp_path / "bay.geo.json").write_text(json.dumps(
        {"west": 10.0, "south": 50.0, "east": 13.2, "north": 52.4, "cell_deg": 0.1, "x_size": 20, "y_size": 32}))
    code, _, stderr = run_command("run", plain_copy, *STILL, "--out", tmp_path / "mismatch")
    assert code == 1 and "georeference" in stderr and stderr.count("\n") == 1


def test_a_real_unit_picture_keeps_true_proportions_and_says_what_it_shows():
    # 44 N: with the aspect lost, east-west would be stretched 1.39 times.
    grid = np.ones((10, 20), dtype=np.int32)
    geo = Georeference(west=-2.0, south=43.5, east=0.0, north=44.5, cell_deg=0.1, x_size=10, y_size=20)
    east, north = np.full(grid.shape, 0.3), np.zeros(grid.shape)
    scene = SpillScene(grid=grid, source_points=np.array([[5], [7]]), wind=np.zeros(2), u=np.zeros((20, 10)),
                       v=np.zeros((20, 10)), georeference=geo, wind_ms=(5.0, 0.0), current_ms=(east, north),
                       start=np.datetime64("2024-03-01T06:00"), step_seconds=900.0)
    figure = Figure()
    FigureCanvasAgg(figure)
    axes = figure.add_subplot()
    draw_spill(axes, scene, np.zeros(grid.shape), top=1.0, visible=0.0, stranded=np.array([[4.0], [3.0]]))
    figure.canvas.draw()
    assert axes.get_aspect() == pytest.approx(1 / np.cos(np.radians(44.0)))
    assert axes.xaxis.get_major_formatter()(-1.5) == "1.5°W" and axes.yaxis.get_major_formatter()(44) == "44°N"
    texts = [t.get_text() for t in axes.texts]
    assert any(t.startswith("wind 5 m/s toward E") for t in texts)  # the wind given, not the module's (0, 0)
    keys = [c for c in axes.get_children() if c.__class__.__name__ == "QuiverKey"]
    assert [k.text.get_text() for k in keys] == ["current 0.2 m/s"]  # a scale arrow for the currents
    stranded = [c for c in axes.collections if c.get_label() == "stranded"][0]
    np.testing.assert_allclose(stranded.get_offsets()[0], [-2.0 + 3.0 * 0.1, 44.5 - 4.0 * 0.1])
    assert "stranded" in [t.get_text() for t in axes.get_legend().get_texts()]
    assert model_time(scene, 8) == "2024-03-01 08:00 UTC, step 8"
    assert model_time(dataclasses.replace(scene, start=None), 9) == "T+2:15 h, step 9"
