"""The pictures of a run show all the oil there is, on one scale, with wind, currents and a legend,
and in longitude and latitude when the map has a georeference."""

import dataclasses
import json
import shutil
import subprocess
import sys

import numpy as np
import pytest
from matplotlib.backends.backend_agg import FigureCanvasAgg
from matplotlib.figure import Figure
from PIL import Image, ImageSequence

from cli_runner import run_command
from marlinth_tools.drawing.run_pictures import model_time
from marlinth_tools.drawing.spill import RunPictures, SpillScene, draw_spill, save_gif, wind_words
from marlinth_tools.frames import dense_frames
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
        assert dense_frames(saved)[-1][23, 12] == pytest.approx(0.2)  # one particle, capacity 5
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
    assert [t.get_text() for t in axes.figure.legends[0].get_texts()] == ["water", "land", "source"]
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
    assert "stranded" in [t.get_text() for t in axes.figure.legends[0].get_texts()]
    assert model_time(scene, 8) == "2024-03-01 08:00 UTC, 2:00 h after the start"
    assert model_time(dataclasses.replace(scene, start=None), 9) == "2:15 h after the start"
    assert model_time(dataclasses.replace(scene, step_seconds=-900.0), 8) == "2024-03-01 04:00 UTC, 2:00 h before the start"


def test_the_gif_is_cropped_like_the_png(tmp_path):
    code, _, stderr = run_command("run", "gulf_of_mexico", "--steps", 3, "--frames", 2, "--seed", 1,
                                  "--no-progress", "--out", tmp_path)
    assert code == 0, stderr
    with Image.open(tmp_path / "spill.gif") as gif, Image.open(tmp_path / "final_density.png") as png:
        # The same drawing and margin, not a canvas with wide white margins.
        assert gif.size == png.size
        last = gif.n_frames - 1
        gif.seek(last)
        # The last frame is the PNG, but for the GIF's palette of 255 colours.
        difference = np.abs(np.asarray(gif.convert("RGB"), dtype=int) - np.asarray(png.convert("RGB"), dtype=int))
        assert (difference.max(axis=2) <= 16).mean() > 0.99


def still_pictures(winds):
    """Two frames of the same oil on a small georeferenced map, with the given wind (east, north) of each."""
    grid = np.ones((10, 20), dtype=np.int32)
    geo = Georeference(west=-2.0, south=43.5, east=0.0, north=44.5, cell_deg=0.1, x_size=10, y_size=20)
    scene = SpillScene(grid=grid, source_points=None, wind=None, georeference=geo, wind_ms=winds[0],
                       step_seconds=600.0)
    oil = np.zeros(grid.shape)
    oil[4, 8] = 3.0
    return RunPictures(scene=scene, oil=lambda k: oil, frames=2, label="oil, particles per km²",
                       titles=["t", "t"], top=3.0, winds=winds)


def test_each_gif_frame_shows_the_wind_of_its_own_time(tmp_path):
    save_gif(still_pictures([(5.0, 0.0), (-5.0, 0.0)]), tmp_path / "turning.gif", fps=10)
    save_gif(still_pictures([(5.0, 0.0), (5.0, 0.0)]), tmp_path / "steady.gif", fps=10)

    def frames(name):
        with Image.open(tmp_path / name) as gif:
            return [np.asarray(gif.convert("RGB")) for _ in ImageSequence.Iterator(gif)]
    turning, steady = frames("turning.gif"), frames("steady.gif")
    assert len(turning) == 2 and (steady[0] == steady[1]).all()
    # Each frame has its own palette, so colours move a little everywhere; the wind's arrow and text,
    # in the lower left corner, change, and nothing else.
    changed = np.argwhere((np.abs(turning[0].astype(int) - turning[1]) > 32).any(axis=2))
    height, width = turning[0].shape[:2]
    assert changed.size and changed[:, 0].min() > height / 2 and changed[:, 1].max() < width / 2


@pytest.mark.parametrize("wind, kw, dt, georeference, expected", [
    ((-0.8, -0.8), 0.5, 3.0, True, "wind: drifts the oil 1.7 cells a step toward NW"),
    ((0.0, 2.0), 0.5, 1.0, False, "wind: drifts the oil 1 cells a step to the right"),
    ((1.0, 0.0), None, None, False, "wind 1 (model units) down"),
    ((0.0, 0.0), 0.5, 3.0, True, "wind: drifts the oil 0 cells a step"),
])
def test_the_wind_in_cell_units_says_how_far_it_drifts_the_oil_and_where(wind, kw, dt, georeference, expected):
    geo = Georeference(west=-2.0, south=43.5, east=0.0, north=44.5, cell_deg=0.1, x_size=10, y_size=20)
    scene = SpillScene(grid=np.ones((10, 20), dtype=np.int32), source_points=None, wind=np.array(wind),
                       georeference=geo if georeference else None, kw=kw, dt=dt)
    assert wind_words(scene, wind)[1] == expected


MATPLOTLIB_WATCH = (
    "import sys, threading\n"
    "from marlinth_tools.cli import main\n"
    "seen = []\n"
    "def watch(event, arguments):\n"  # an import, not a look (find_spec) whether it is there
    "    if event == 'import' and arguments[0] == 'matplotlib':\n"
    "        seen.append(threading.current_thread().name)\n"
    "sys.addaudithook(watch)\n"
    "try:\n"
    "    code = main(sys.argv[1:])\n"
    "except SystemExit as refusal:\n"
    "    code = refusal.code\n"
    "print('matplotlib imported by:', seen, code)\n")


def test_run_imports_matplotlib_only_to_draw_on_a_thread_of_its_own_while_it_steps(tmp_path):
    # matplotlib (about a second) is imported for the pictures alone, beside the steps (which let go
    # of the interpreter lock) on a thread of its own, once the options are checked: a refused run
    # never imports it.
    run = [sys.executable, "-c", MATPLOTLIB_WATCH, "run", "synthetic_bay", "--steps", "2", "--seed", "1",
           "--no-progress", "--out", str(tmp_path / "out")]
    done = subprocess.run(run, capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert "matplotlib imported by: ['import-marlinth_tools.drawing.spill'] 0" in done.stdout
    refused = subprocess.run(run[:4] + ["--steps", "-1", "--out", str(tmp_path / "refused")], capture_output=True,
                             text=True, timeout=120)
    assert "matplotlib imported by: [] 2" in refused.stdout, refused.stdout + refused.stderr


def test_the_png_drawn_on_the_animation_s_figure_is_the_png_drawn_alone(tmp_path):
    from marlinth_tools.drawing.run_pictures import pictures_of_result
    from marlinth_tools.drawing.spill import save_png
    from marlinth_tools.scenario import Parameters, ResetInputs, run_scenario

    result = run_scenario(resolve_map("gulf_of_mexico"), Parameters(random_seed=3), ResetInputs(), 20, 5)
    pictures = pictures_of_result(result)
    save_png(pictures, tmp_path / "alone.png")
    save_gif(pictures, tmp_path / "spill.gif", fps=10, png=tmp_path / "with_gif.png")
    assert (tmp_path / "alone.png").read_bytes() == (tmp_path / "with_gif.png").read_bytes()
    with Image.open(tmp_path / "spill.gif") as gif:
        assert gif.n_frames == 5
