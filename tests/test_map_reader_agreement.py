"""The tools' reading of a map file (marlinth_tools.maps.reader) agrees with the module's on every
file: both accept it or both reject it with the same error, and when they accept it the module built
from the file behaves as the module built from the tools' grid."""

import numpy as np
import pytest
from hypothesis import given
from hypothesis import strategies as st

import marlinth
from hypothesis_profile import fuzz_settings
from marlinth_tools.maps import MapError, read_map_grid
from marlinth_tools.maps.reader import MapReadError, parse_map

TOKENS = ["0", "1", "1", "1", "2", "-1", "+1", "007", "1.0", "x", "#", "# depth 40", "99999999999",
          "2147483647", "-2147483648", "", " ", "\t", "\r", "\u00e9"]
SEPARATORS = [",", ";", " ", ",,", ", ", " ,", "  ", ";,"]


@st.composite
def well_formed(draw):
    """A regular map, sometimes with the extras the reader allows (CRLF, blank lines, a BOM, a
    trailing delimiter or comment)."""
    rows = draw(st.integers(1, 5))
    cols = draw(st.integers(1, 5))
    values = draw(st.lists(st.lists(st.sampled_from([0, 1, 1, 2, -3]), min_size=cols, max_size=cols),
                           min_size=rows, max_size=rows))
    delimiter = draw(st.sampled_from([",", ";", " "]))
    trailing = draw(st.sampled_from(["", delimiter, delimiter + " # note"])) if cols > 1 else delimiter
    end = draw(st.sampled_from(["\n", "\r\n"]))
    lines = [delimiter.join(str(v) for v in row) + trailing for row in values]
    if draw(st.booleans()):
        lines.insert(draw(st.integers(1, len(lines))), "")
    text = end.join(lines) + draw(st.sampled_from(["", end]))
    return (b"\xef\xbb\xbf" if draw(st.booleans()) else b"") + text.encode()


@st.composite
def noisy(draw):
    lines = draw(st.lists(st.lists(st.sampled_from(TOKENS), max_size=5), min_size=1, max_size=4))
    text = "\n".join(draw(st.sampled_from(SEPARATORS)).join(tokens) for tokens in lines)
    return text.encode()


def module_outcome(path):
    try:
        sim = marlinth.marlinth(path, _number_of_sources=0)
    except (RuntimeError, IndexError, MemoryError) as error:
        return type(error), str(error), None
    return None, None, sim


def behaviour(sim):
    """The water cells and how the smoothing weighs the cells (which depends on the land of value
    0): the plain and smoothed densities with one particle in every cell."""
    y_size, x_size = sim.x.shape
    xs, ys = np.meshgrid(np.arange(x_size), np.arange(y_size), indexing="ij")
    sim.reset(_seed=1, _contamination_position=np.vstack([xs.ravel(), ys.ravel()]).astype(np.float64) + 0.5)
    return (x_size, y_size), sim.get_normalized_density(False), sim.get_normalized_density(True)


@fuzz_settings(400)
@given(content=st.one_of(well_formed(), noisy()))
def test_the_tools_read_every_file_as_the_module_does(tmp_path, capfd, content):
    path = tmp_path / "map.csv"
    path.write_bytes(content)
    kind, message, from_file = module_outcome(str(path))
    capfd.readouterr()
    try:
        grid = parse_map(content)
    except MapReadError as error:
        assert (error.kind, str(error)) == (kind, message), content
        return
    assert from_file is not None, f"the module rejected {content!r}: {message}"
    assert grid.shape == (from_file.x.shape[1], from_file.x.shape[0])
    if grid.size == 0:
        return
    from_grid = marlinth.marlinth(grid, _number_of_sources=0)
    for read_by_module, read_by_tools in zip(behaviour(from_file), behaviour(from_grid)):
        np.testing.assert_array_equal(read_by_module, read_by_tools, err_msg=repr(content))


@pytest.mark.parametrize("content, expected", [
    # a comment line holding a number too large for 32 bits adds nothing
    (b"1,\n1,\n# id 99999999999\n1,\n", [[1], [1], [1]]),
    # a comment after the values of a line
    (b"1,1,1 # depth 40\n1,0,1\n", [[1, 1, 1], [1, 0, 1]]),
    (b"\xef\xbb\xbf1;0\r\n0;-7\r\n", [[1, 0], [0, -7]]),
])
def test_files_the_old_reader_got_wrong(write_map, content, expected):
    np.testing.assert_array_equal(read_map_grid(write_map(content)), expected)


@pytest.mark.parametrize("content, message", [
    ("1.0,0.0,1.0\n", 'rejected: map line 1, field 1: "1.0" is not an integer of 32 bits$'),
    ("1,1,1\n1,1,a\n", 'rejected: map line 2, field 3: "a" is not an integer of 32 bits '
                       r"\(the line has 2 values where the first line has 3\)$"),
    # the simulator's own message says only that it found no delimiter: the tools say what is there
    ("a,b,c\n1,0,1\n", r'rejected: Could not recognise delimiter in map \(line 1 starts with "a", not an '
                       r"integer of 32 bits\)$"),
    ("1\n0\n", r"rejected: Could not recognise delimiter in map \(no ',', ';' or space follows a value on "
               r'line 1: a map of one column needs one after each value, as in "1,"\)$'),
    ("1\t0\n", r"rejected: Could not recognise delimiter in map \(line 1 separates its values by tabs"),
    ("\n1,0\n", r"rejected: Could not recognise delimiter in map \(line 1 is blank"),
    ("", r"rejected: Could not recognise delimiter in map \(the file is empty\)$"),
])
def test_a_rejected_file_gives_the_modules_message_and_names_the_value_at_fault(write_map, content, message):
    with pytest.raises(MapError, match=message):
        read_map_grid(write_map(content))


def test_the_value_at_fault_is_named_beside_the_simulators_refusal(write_map):
    """What a caller that built the simulator first adds to its refusal; the first line of a file
    that never ends is read no further than a bound."""
    from marlinth_tools.maps import rejected_map_message

    path = write_map("x;y\n1;1\n")
    with pytest.raises(RuntimeError) as refused:
        marlinth.marlinth(str(path))
    assert rejected_map_message("m", path, refused.value) == (
        'map \'m\' rejected: Could not recognise delimiter in map (line 1 starts with "x", not an integer of '
        '32 bits)')
    assert rejected_map_message("m", path, RuntimeError("map line 2 has 1 value where the first line has 3")) \
        == "map 'm' rejected: map line 2 has 1 value where the first line has 3"
    endless = rejected_map_message("zero", "/dev/zero", RuntimeError("Could not recognise delimiter in map"))
    assert endless.startswith('map \'zero\' rejected: Could not recognise delimiter in map (line 1 starts with '
                              '"\\x00\\x00')
