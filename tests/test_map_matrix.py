"""Maps built from a matrix: orientation, the order of the water cells, and agreement with the file reader."""

import numpy as np
import pytest

import marlinth


def visitable_order(matrix):
    # Water cells ordered by y, then by x.
    rows, cols = matrix.shape
    return [(x, y) for y in range(cols) for x in range(rows) if matrix[x, y] == 1]


def drawn_indices(count, sources, seed):
    """Indices into the water-cell list that a reset draws for its sources.

    The draws depend only on the seed and the number of water cells, so a column of `count` water cells,
    whose k-th water cell is (k, 0), shows them directly.
    """
    column = marlinth.marlinth(np.ones((count, 1), np.int32), _number_of_sources=sources, _random_seed=seed)
    column.reset()
    assert (column.source_points[1] == 0).all()
    return list(column.source_points[0])


def to_file_text(matrix):
    return "".join(",".join(str(value) for value in row) + "\n" for row in matrix)


# The example of three rows and two columns, and maps whose water cells come in a different order
# by (y, x) than by (x, y).
MAPS = {
    "three by two": [[1, 0], [1, 1], [0, 1]],
    "mixed values": [
        [1, 1, 0, 2, 1],
        [0, 1, -1, 1, 1],
        [7, 1, 1, 0, 0],
        [1, 0, 1, 1, 3],
    ],
    "wide": [[0, 1, 1, 1, 1, 1, 1, 0], [1, 1, 0, 0, 0, 0, 1, 1]],
}


@pytest.mark.parametrize("name", MAPS)
def test_sources_are_drawn_from_the_water_cells_in_y_then_x_order(name):
    matrix = np.array(MAPS[name], np.int32)
    order = visitable_order(matrix)
    sources, seed = 40, 11
    indices = drawn_indices(len(order), sources, seed)
    # The fixture only tells the orders apart if the draws reach cells that the other order puts elsewhere.
    assert len(set(indices)) > 1

    sim = marlinth.marlinth(matrix, _number_of_sources=sources, _random_seed=seed)
    sim.reset()
    drawn = list(zip(sim.source_points[0], sim.source_points[1]))
    assert drawn == [order[k] for k in indices]


def test_the_three_by_two_example_lists_its_water_cells_in_order():
    assert visitable_order(np.array(MAPS["three by two"])) == [(0, 0), (1, 0), (1, 1), (2, 1)]


def test_a_single_water_cell_receives_every_source(water_mask):
    matrix = np.zeros((4, 6), np.int32)
    matrix[2, 5] = 1
    matrix[0, 0] = 2
    matrix[3, 1] = -1
    sim = marlinth.marlinth(matrix, _number_of_sources=5, _random_seed=3)
    sim.reset()
    np.testing.assert_array_equal(sim.source_points, [[2] * 5, [5] * 5])
    expected = np.zeros((4, 6), np.int32)
    expected[2, 5] = 1
    np.testing.assert_array_equal(water_mask(sim), expected)


@pytest.mark.parametrize(
    "shape",
    [(5, 7), (7, 5), (1, 1), (1, 6), (6, 1), (3, 3)],
)
def test_rows_are_x_and_columns_are_y(shape, water_mask):
    rows, cols = shape
    # Water on the first row and the last column only: a transposed map would show them elsewhere.
    matrix = np.zeros(shape, np.int32)
    matrix[0, :] = 1
    matrix[:, cols - 1] = 1
    sim = marlinth.marlinth(matrix, _random_seed=1)
    assert sim.x.shape == (cols, rows)
    assert sim.y.shape == (cols, rows)
    np.testing.assert_array_equal(water_mask(sim), matrix)


@pytest.mark.parametrize(
    "shape, grid_shape",
    [((0, 0), (0, 0)), ((4, 0), (0, 4)), ((0, 3), (3, 0))],
)
def test_an_empty_matrix_gives_an_empty_map(shape, grid_shape):
    sim = marlinth.marlinth(np.zeros(shape, np.int32), _random_seed=1)
    assert sim.x.shape == grid_shape
    assert sim.y.shape == grid_shape
    # get_normalized_density has the map's own shape, x_size by y_size.
    assert sim.get_normalized_density(True).shape == shape
    assert sim.get_normalized_density(False).shape == shape


def test_a_map_without_water(water_mask):
    matrix = np.array([[0, 2], [-1, 0], [3, 0]], np.int32)
    sim = marlinth.marlinth(matrix, _number_of_sources=0, _random_seed=1)
    np.testing.assert_array_equal(water_mask(sim), np.zeros((3, 2)))


def test_the_matrix_is_copied(water_mask):
    matrix = np.array([[1, 0], [0, 1]], np.int32)
    sim = marlinth.marlinth(matrix, _random_seed=1)
    matrix[:] = 0
    np.testing.assert_array_equal(water_mask(sim), [[1, 0], [0, 1]])


SMOOTHING_MAP = [
    [1, 1, 1, 0, 1, 1, 1, 1],
    [1, 2, 1, 1, 1, 0, 1, 1],
    [1, 1, 1, 1, -1, 1, 1, 1],
    [0, 1, 1, 7, 1, 1, 0, 1],
    [1, 1, 1, 1, 1, 1, 1, 1],
    [1, 0, 1, 1, 1, 2, 1, 1],
    [1, 1, 1, 1, 0, 1, 1, 1],
]


@pytest.mark.parametrize("name", [*MAPS, "smoothing"])
def test_file_and_matrix_give_the_same_map(write_map, name):
    rows = SMOOTHING_MAP if name == "smoothing" else MAPS[name]
    matrix = np.array(rows, np.int32)
    from_matrix = marlinth.marlinth(matrix, _number_of_sources=25, _random_seed=4)
    from_file = marlinth.marlinth(write_map(to_file_text(rows)), _number_of_sources=25, _random_seed=4)

    np.testing.assert_array_equal(from_file.x, from_matrix.x)
    np.testing.assert_array_equal(from_file.y, from_matrix.y)

    # Same seed, same water cells in the same order: the same sources.
    from_matrix.reset()
    from_file.reset()
    np.testing.assert_array_equal(from_file.source_points, from_matrix.source_points)

    # A count in every cell: the plain density shows the water cells, the smoothed one also which land
    # cells hold a value other than 0.
    xs, ys = np.meshgrid(np.arange(matrix.shape[0]), np.arange(matrix.shape[1]), indexing="ij")
    particles = np.vstack([xs.ravel(), ys.ravel()]).astype(np.float64) + 0.25
    particles = np.hstack([particles, particles[:, ::3]])
    for sim in (from_matrix, from_file):
        sim.reset(_contamination_position=particles)
    for gaussian in (False, True):
        np.testing.assert_array_equal(
            from_file.get_normalized_density(gaussian), from_matrix.get_normalized_density(gaussian)
        )
    assert (from_file.get_normalized_density(False) != 0).sum() == (matrix == 1).sum()
