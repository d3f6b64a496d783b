"""A large map is drawn from blocks of its cells, at most one a pixel: the largest oil of a block's water
shows, where the oil is; maps that fit the picture are drawn cell by cell as before."""

import numpy as np
import pytest

from marlinth_tools.drawing import spill
from marlinth_tools.drawing.image_blocks import ImageBlocks, block_size
from marlinth_tools.drawing.palette import WATER
from marlinth_tools.drawing.run_pictures import pictures_of_result
from marlinth_tools.geo import Georeference
from marlinth_tools.maps import MapSource, resolve_map
from marlinth_tools.scenario import Parameters, ResetInputs, run_scenario


@pytest.mark.parametrize("shape, pixels, size", [
    ((216, 192), (560, 560), 1),     # the bundled maps: cell by cell
    ((4000, 4000), (560, 560), 8),
    ((4000, 300), (100, 1300), 4),   # a tall map: its rows decide
    ((1, 1), (0, 0), 1),
])
def test_blocks_are_the_fewest_cells_that_leave_no_more_blocks_than_pixels(shape, pixels, size):
    assert block_size(shape, *pixels) == size


def test_a_block_shows_the_largest_oil_of_its_water_cells():
    grid = np.ones((7, 10), dtype=np.int32)
    grid[0:3, 0:3] = 0
    grid[6, 9] = 0
    frame = np.zeros((7, 10), dtype=np.float32)
    frame[0, 0], frame[1, 2] = 9.0, 0.5  # on land: not drawn
    frame[2, 3] = 0.25
    frame[4, 4], frame[5, 5] = np.nan, 0.125
    frame[6, 8], frame[6, 9] = 0.75, 5.0  # a block cut by the map's edge; 5.0 on land
    blocks = ImageBlocks(grid, 3)
    expected = np.array([[0, 0.25, 0, 0], [0, 0.125, 0, 0], [0, 0, 0.75, 0]], dtype=np.float32)
    region = blocks.region()
    assert np.array_equal(region.of_frame(frame), expected)
    cells = np.flatnonzero(frame)
    assert np.array_equal(region.of_cells(cells, frame.ravel()[cells]), expected)
    # A region around oil in some cells: its blocks and one more each way, within the map.
    part = blocks.region((slice(6, 7), slice(8, 9)))
    assert (part.rows, part.columns) == (slice(1, 3), slice(1, 4))
    assert np.array_equal(part.of_cells(cells, frame.ravel()[cells]), expected[1:3, 1:4])
    # A block is water where most of its cells are: the last one, cut by the edge, is one cell of land.
    assert blocks.land_and_water.tolist() == [[0, 1, 1, 1], [1, 1, 1, 1], [1, 1, 1, 0]]


def test_at_one_cell_a_block_the_frame_is_drawn_as_it_is():
    grid = np.ones((4, 5), dtype=np.int32)
    frame = np.arange(20, dtype=np.float32).reshape(4, 5)
    region = ImageBlocks(grid).region()
    assert region.of_frame(frame) is frame and region.extent(None) is None


def large_map(tmp_path, rows, columns):
    grid = np.ones((rows, columns), dtype=np.int32)
    grid[:, columns - columns // 5:] = 0
    text = np.full((rows, 2 * columns), ord(","), dtype=np.uint8)
    text[:, 0::2] = grid + ord("0")
    text[:, -1] = ord("\n")
    path = tmp_path / "large.csv"
    path.write_bytes(text.tobytes())
    return MapSource(path=path, name="large", description="")


def pixel_colour(axes, canvas, point):
    """The colour drawn at a point of the axes' data (horizontal, vertical)."""
    horizontal, vertical = axes.transData.transform(point)
    pixels = np.asarray(canvas.buffer_rgba())
    return pixels[int(pixels.shape[0] - vertical), int(horizontal), :3] / 255.0


@pytest.mark.parametrize("georeferenced", [False, True], ids=["cells", "lon-lat"])
@pytest.mark.parametrize("spills", [1, 2], ids=["one-spill", "spills-apart"])
def test_one_cell_of_oil_on_a_large_map_is_drawn_where_it_is(tmp_path, georeferenced, spills):
    rows, columns = 1500, 2400
    source = large_map(tmp_path, rows, columns)
    places = np.array([[700.5, 1400.5][:spills], [1300.5, 200.5][:spills]])
    result = run_scenario(source, Parameters(number_of_sources=0, source_fuel=0, gamma=0.0, kc=0.0, random_seed=1),
                          ResetInputs(sources=np.empty((2, 0), np.int32), wind=np.zeros(2), particles=places,
                                      u=np.zeros((columns, rows)), v=np.zeros((columns, rows))), 1, 2, plain=True)
    geo = (Georeference(west=-20.0, south=30.0, east=4.0, north=45.0, cell_deg=0.01, x_size=rows, y_size=columns)
           if georeferenced else None)
    pictures = pictures_of_result(result, geo)
    figure, axes, image, region = spill._figure_of(pictures, pictures.frames - 1)
    figure.canvas.draw()
    assert region.blocks.size > 1 and not region.whole  # the oil's image covers the blocks around it alone
    for x, y in places.T:
        point = geo.lonlat_of_positions(np.array([[x], [y]]))[:, 0] if geo else (y - 0.5, x - 0.5)
        assert not np.allclose(pixel_colour(axes, figure.canvas, point), WATER, atol=0.02)
    open_water = geo.lonlat_of_positions(np.array([[300.5], [700.5]]))[:, 0] if geo else (700.0, 300.0)
    assert np.allclose(pixel_colour(axes, figure.canvas, open_water), WATER, atol=0.02)
    # The axes show the whole map, not the blocks' image past its edges.
    assert axes.get_xlim() == ((geo.west, geo.east) if geo else (-0.5, columns - 0.5))


def test_the_bundled_maps_are_drawn_cell_by_cell():
    source = resolve_map("cyclades")
    result = run_scenario(source, Parameters(random_seed=2), ResetInputs(), 3, 2)
    figure, _, _, region = spill._figure_of(pictures_of_result(result), 1)
    assert region.blocks.size == 1 and region.whole
