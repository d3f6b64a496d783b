"""The interactive map: one HTML file that needs no network, whose frames hold the run's oil, and
which a real browser (headless Chromium) opens offline without a console error, plays to the last
frame and shows with the oil where the run put it."""

import os
import re
import shutil

import numpy as np
import pytest

from cli_runner import run_command
from marlinth_tools import drawing
from model_fixtures import sea_with_coast

pytest.importorskip("plotly")

BROWSERS = ("chromium", "chromium-browser", "google-chrome")


@pytest.fixture(scope="module")
def drift_run():
    """Oil carried east by the current for 6 hours, partly onto a coast at longitude 10.7."""
    from marlinth_tools.model import SpillModel

    model = SpillModel(sea_with_coast(70))
    model.add_currents(ms=(0.25, 0.0))
    model.seed(lon=10.64, lat=40.3, radius_m=600, number=300, tonnes=50, start="2024-03-01T06:00")
    return model.run(hours=6, step_minutes=15, seed=5, output_minutes=30)


@pytest.fixture(scope="module")
def page(drift_run, tmp_path_factory):
    path = tmp_path_factory.mktemp("html") / "spill.html"
    drawing.html_map(drift_run, path)
    return path


def test_the_page_needs_no_network_and_holds_every_frame(drift_run, page):
    from marlinth_tools.drawing.interactive_map import html_figure

    text = page.read_text(encoding="utf-8")
    # plotly's own script inlined, nothing fetched: no script, style or image from elsewhere.
    assert "Plotly.newPlot" in text and len(text) > 1_000_000
    assert not re.search(r"<(script|link|img)\b[^>]*\b(src|href)\s*=", text)
    frames = drawing.spill_frames(drift_run)
    figure = html_figure(frames)
    assert [f.name for f in figure.frames] == [str(k) for k in range(frames.frames)]
    slider = figure.layout.sliders[0]
    assert [s.label for s in slider.steps][-1] == "2024-03-01 12:00"
    for k in (0, frames.frames - 1):
        oil, particles, stranded = figure.frames[k].data
        shown = np.asarray(oil.z, dtype=np.float64)
        # The frame's oil is the run's, cell for cell, in the box where there is oil.
        assert np.nansum(shown) == pytest.approx(float(drift_run.oil_mass_density[k].sum()), rel=1e-5)
        assert len(particles.x) == int(drift_run.particles_afloat[k])
        assert len(stranded.x) == int(drift_run.particles_stranded[k])
        assert "UTC" in figure.frames[k].layout.title.text
    assert int(drift_run.particles_stranded[-1]) > 0  # the coast is reached: stranded particles are drawn


def browser_path():
    found = next((shutil.which(name) for name in BROWSERS if shutil.which(name)), None)
    if found is not None:
        return found
    reason = "no Chromium found (Debian's chromium package) to open the interactive map in"
    if os.environ.get("CI") == "true":
        pytest.fail(reason + ": CI installs it in .ci/run")
    pytest.skip(reason)


def _pixel_of(page_handle, lon, lat):
    """Where a longitude and latitude are on the screen, by the figure's own axes."""
    return page_handle.evaluate(
        """([lon, lat]) => {
            const layout = document.getElementById('spill-map')._fullLayout;
            const box = document.querySelector('#spill-map .main-svg').getBoundingClientRect();
            return [box.left + layout.xaxis._offset + layout.xaxis.l2p(lon),
                    box.top + layout.yaxis._offset + layout.yaxis.l2p(lat)];
        }""", [lon, lat])


def _colour_at(screenshot, point, around=1):
    x, y = (int(round(v)) for v in point)
    return screenshot[y - around:y + around + 1, x - around:x + around + 1].reshape(-1, 3).mean(axis=0)


def test_a_browser_opens_the_page_offline_plays_it_and_shows_the_oil(drift_run, page, tmp_path):
    playwright = pytest.importorskip("playwright.sync_api", reason="playwright (the test extra) drives the browser")
    from io import BytesIO

    from PIL import Image

    from marlinth_tools.drawing.palette import STRANDED_COLOUR, WATER

    executable = browser_path()
    frames = drawing.spill_frames(drift_run)
    last = frames.frames - 1
    geo = frames.georeference
    # The cell with the most oil at the end: none there at the start.
    x, y = np.unravel_index(np.argmax(frames.oil[last]), frames.oil[last].shape)
    oil_lon, oil_lat = geo.cell_lon()[y], geo.cell_lat()[x]
    assert frames.oil[0][geo.cell_of_lonlat(oil_lon, oil_lat)] == 0
    water = np.array(WATER) * 255
    with playwright.sync_playwright() as driver:
        browser = driver.chromium.launch(executable_path=executable, args=["--no-sandbox"])
        try:
            context = browser.new_context(offline=True, viewport={"width": 1200, "height": 900})
            fetched = []
            context.route(re.compile(r"^(?!file:).*"), lambda route: (fetched.append(route.request.url), route.abort()))
            tab = context.new_page()
            problems = []
            tab.on("console", lambda message: message.type == "error" and problems.append(message.text))
            tab.on("pageerror", lambda error: problems.append(str(error)))
            tab.goto(page.as_uri())
            tab.wait_for_selector("#spill-map .main-svg")

            def shot():
                return np.asarray(Image.open(BytesIO(tab.screenshot())).convert("RGB"), dtype=np.float64)

            start = shot()
            assert tab.evaluate("document.getElementById('spill-map').layout.sliders[0].active") == 0
            tab.get_by_text("▶ play").click()
            tab.wait_for_function(f"document.getElementById('spill-map').layout.sliders[0].active === {last}",
                                  timeout=60_000)
            tab.wait_for_function("document.querySelector('#spill-map .gtitle').textContent.includes('12:00 UTC')")
            end = shot()
            oil_pixel = _pixel_of(tab, oil_lon, oil_lat)
            stranded_pixel = _pixel_of(tab, *geo.lonlat_of_positions(frames.stranded_by(last)[:, :1])[:, 0])
            # The slider's grip dragged back to its start shows the first frame again.
            grip = tab.locator("#spill-map .slider-grip-rect").bounding_box()
            rail = tab.locator("#spill-map .slider-rail-rect").bounding_box()
            tab.mouse.move(grip["x"] + grip["width"] / 2, grip["y"] + grip["height"] / 2)
            tab.mouse.down()
            tab.mouse.move(rail["x"], rail["y"] + rail["height"] / 2, steps=10)
            tab.mouse.up()
            tab.wait_for_function("document.querySelector('#spill-map .gtitle').textContent.includes('06:00 UTC')")
            assert tab.evaluate("document.getElementById('spill-map').layout.sliders[0].active") == 0
            again = shot()
            assert problems == [] and fetched == []
        finally:
            browser.close()
    # Where the run put the most oil: water at the start, oil's dark colour at the end.
    assert np.abs(_colour_at(start, oil_pixel) - water).max() < 12
    assert _colour_at(end, oil_pixel).sum() < water.sum() - 200
    assert np.abs(_colour_at(again, oil_pixel) - water).max() < 12
    # A particle stranded by the end: water at the start, the stranded oil's colour at the end.
    assert np.abs(_colour_at(start, stranded_pixel) - water).max() < 12
    # (its hue: the markers' dark edges, where many overlap, darken it)
    seen, drawn = _colour_at(end, stranded_pixel, around=0), np.array(STRANDED_COLOUR)
    assert seen @ drawn / (np.linalg.norm(seen) * np.linalg.norm(drawn)) > 0.995


@pytest.mark.parametrize("mode", ["cells", "real units"])
def test_run_writes_the_interactive_map_with_html(tmp_path, mode):
    common = ["--steps", 6, "--frames", 4, "--seed", 2, "--no-progress", "--html", "--out", tmp_path]
    extra = ["--source", "105,156"] if mode == "cells" else ["--step-minutes", 15, "--source-lonlat=-88.75,29.05"]
    code, out, stderr = run_command("run", "gulf_of_mexico", *common, *extra)
    assert code == 0, stderr
    text = (tmp_path / "spill.html").read_text(encoding="utf-8")
    assert "spill.html" in out and "Plotly.newPlot" in text
    for layer in ("map", "oil", "particles afloat", "source"):
        assert f'"name":"{layer}"' in text
    # The time of the last frame in the run's own terms: step × dt in cells, UTC in real units.
    assert ("step 6 \\u00d7 dt" in text) == (mode == "cells")
    assert ("UTC, 1:30 h after the start" in text) == (mode == "real units")
