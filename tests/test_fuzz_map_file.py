"""Fuzzing the map file reader against a small reference reader of the file rules.

Every generated file either builds the map that the rules give or fails with the exception and the
message that the rules give; nothing else (no crash, no other exception, no map that differs).

The reference reader below is written from the rules, independently of the C++ reader:
  - lines end at '\\n'; a UTF-8 byte-order mark in front of the first line is skipped;
  - an integer is read as formatted input does: leading white space skipped, an optional sign, at
    least one decimal digit, and a value beyond 32 bits fails the read;
  - the delimiter is the first ',', ' ' or ';' found right after an integer of the first line,
    skipping one character after every integer not followed by one;
  - the first line's fields (split at the delimiter, a trailing delimiter adding none) give the columns;
    a carriage return ending the first line after a trailing delimiter is a field only when the first
    line holds a value for every field, that one included;
  - each line yields integers, each optionally followed by the delimiter, until a read fails; a line
    with more values than columns fails with IndexError "invalid vector subscript", a line with some
    values but fewer than columns fails with 'map line N, field I: "TEXT" is not an integer of 32
    bits' (or 'map line N, field I is empty') when something other than white space stopped the
    reading (the field holding the stop, printable ASCII kept, other bytes as \\xHH, at most 40
    characters and then "..."), followed for a line after the first by " (the line has K values
    where the first line has F)"; otherwise with "map line N has K values where the first line has
    F" ("map line 1 has K values in its F fields" for the first);
    lines that yield no value add no row.

What the simulator shows of the map is compared with the reference: its extents, its water cells
(one particle per cell, read through the plain normalized density), and which cells have a non-zero
value (one particle at a time in the cells the smoothing window reaches, read through the smoothed
density, where a neighbour counts exactly when its value is not 0). A short seeded run from the
file must also equal the same run from the reference map handed over as a matrix.
"""

import numpy as np
import pytest
from hypothesis import example, given
from hypothesis import strategies as st

import marlinth
from hypothesis_profile import fuzz_settings

BOM = b"\xef\xbb\xbf"
WHITE_SPACE = b" \t\n\v\f\r"
DIGITS = b"0123456789"
DELIMITERS = b", ;"
NO_DELIMITER = (RuntimeError, "Could not recognise delimiter in map")
TOO_MANY_VALUES = (IndexError, "invalid vector subscript")


def read_int(line, pos):
    """The integer read from pos on, and the position after its last digit; None when the read fails."""
    at = pos
    while at < len(line) and line[at] in WHITE_SPACE:
        at += 1
    negative = at < len(line) and line[at] == ord("-")
    if at < len(line) and line[at] in b"+-":
        at += 1
    start = at
    while at < len(line) and line[at] in DIGITS:
        at += 1
    if at == start:
        return None
    value = -int(line[start:at]) if negative else int(line[start:at])
    if not -(2**31) <= value < 2**31:
        return None
    return value, at


def detect_delimiter(line):
    pos = 0
    while (read := read_int(line, pos)) is not None:
        pos = read[1]
        if pos < len(line) and line[pos] in DELIMITERS:
            return line[pos]
        pos += 1
    return None


def count_fields(line, delimiter):
    if not line:
        return 0
    parts = line.split(bytes([delimiter]))
    return len(parts) - 1 if line.endswith(bytes([delimiter])) else len(parts)


def stopped_reading(line, delimiter, pos):
    """(field, text as shown) where the reading of a short line stopped at `pos`, or None when only
    white space follows."""
    if not line[pos:].strip(WHITE_SPACE):
        return None
    fields = line[:pos].split(bytes([delimiter]))
    start = pos - len(fields[-1])
    end = line.find(bytes([delimiter]), pos)
    text = line[start:end if end >= 0 else len(line)]
    cut = "..." if len(text) > 40 else ""
    return len(fields), shown_prefix(text) + cut


def short_line(number, found, fields, stop):
    """The message of a short line: the field at which its reading stopped, when one did, and the
    count (the first line's against its own fields)."""
    values = f"{found} value" + ("" if found == 1 else "s")
    count = f"{values} where the first line has {fields}"
    if stop is None:
        return f"map line 1 has {values} in its {fields} fields" if number == 1 else f"map line {number} has {count}"
    field, text = stop
    message = (f"map line {number}, field {field} is empty" if not text
               else f'map line {number}, field {field}: "{text}" is not an integer of 32 bits')
    return message if number == 1 else f"{message} (the line has {count})"


def shown_prefix(text):
    """The field as the message shows it: characters are added while fewer than 40 are shown."""
    shown = ""
    for byte in text:
        if len(shown) >= 40:
            break
        shown += chr(byte) if 32 <= byte < 127 else "\\x%02X" % byte
    return shown


def reference_map(content):
    """The map (an int64 array of x_size rows) or the (exception type, message) the rules give."""
    lines = content.split(b"\n")
    if lines[-1] == b"":
        lines.pop()
    if not lines:
        return NO_DELIMITER
    if lines[0].startswith(BOM):
        lines[0] = lines[0][len(BOM):]
    delimiter = detect_delimiter(lines[0])
    if delimiter is None:
        return NO_DELIMITER
    fields = count_fields(lines[0], delimiter)
    carriage_return_field = lines[0].endswith(bytes([delimiter]) + b"\r")
    rows = []
    for number, line in enumerate(lines, start=1):
        values, pos = [], 0
        while (read := read_int(line, pos)) is not None:
            value, pos = read
            if len(values) >= fields:
                return TOO_MANY_VALUES
            values.append(value)
            if pos < len(line) and line[pos] == delimiter:
                pos += 1
        if number == 1 and carriage_return_field and len(values) < fields:
            fields -= 1
        if 0 < len(values) < fields:
            return (RuntimeError, short_line(number, len(values), fields, stopped_reading(line, delimiter, pos)))
        if values:
            rows.append(values)
    return np.array(rows, dtype=np.int64).reshape(len(rows), fields)


# --- inputs ---------------------------------------------------------------------------------------

GOOD_VALUES = st.sampled_from(["0", "1", "1", "1", "2", "-1", "7", "+1", "-0", "+0", "001",
                               "2147483647", "-2147483648"])
# beyond 32 bits, or not an integer at all
BAD_VALUES = st.sampled_from(["2147483648", "-2147483649", "99999999999999999999", "+-1", "-", "+", "1.5", "x", ""])
PADDING = st.sampled_from(["", "", "", " ", "\t", "  ", "\r", "\v"])


@st.composite
def structured_maps(draw):
    """Maps close to well-formed ones: a grid of values with padding, signs, blank lines, CRLF, a
    byte-order mark and trailing delimiters; a dirty map also has overflowing or broken values and
    lines with a value too many or too few."""
    dirty = draw(st.integers(0, 2)) == 0
    delimiter = draw(st.sampled_from([",", " ", ";"]))
    columns = draw(st.integers(1, 6))
    rows = draw(st.integers(1, 7))
    line_end = draw(st.sampled_from(["\n", "\n", "\r\n"]))
    trailing = draw(st.sampled_from(["", "", delimiter]))
    text = []
    if draw(st.booleans()):
        text.append("\ufeff")
    for _ in range(rows):
        if draw(st.integers(0, 5)) == 0:  # a blank or white-space line
            text.append(draw(st.sampled_from(["", " ", "\r", "\t "])) + line_end)
        count = columns + (draw(st.sampled_from([0, 0, 0, -1, 1])) if dirty else 0)
        cells = []
        for _ in range(max(count, 1)):
            bad = dirty and draw(st.integers(0, 7)) == 0
            cells.append(draw(PADDING) + draw(BAD_VALUES if bad else GOOD_VALUES))
        text.append(delimiter.join(cells) + trailing + line_end)
    if draw(st.booleans()):  # no line end after the last line
        text[-1] = text[-1].rstrip("\r\n")
    return "".join(text).encode("utf-8")


# Short texts over the characters that matter to the reader, the byte-order mark anywhere.
TOKEN_SOUP = st.text(alphabet="0112-+ ,;\t\r\n9\ufeffa.", max_size=40).map(lambda text: text.encode("utf-8"))
RANDOM_BYTES = st.binary(max_size=48)
MAP_FILES = st.one_of(structured_maps(), structured_maps(), structured_maps(), TOKEN_SOUP, RANDOM_BYTES)


# --- observing the map through the simulator ------------------------------------------------------


def build(source, **kwargs):
    return marlinth.marlinth(source, _number_of_sources=0, _max_contamination_value=1, _random_seed=1, **kwargs)


def water_cells(sim, x_size, y_size):
    """1 where the cell is water: one particle in every cell, read back by the plain density."""
    xs, ys = np.meshgrid(np.arange(x_size), np.arange(y_size), indexing="ij")
    particles = np.vstack([xs.ravel(), ys.ravel()]).astype(np.float64) + 0.5
    sim.reset(_seed=1, _contamination_position=particles)
    return sim.get_normalized_density(False)


def check_non_zero_cells(sim, expected):
    """In the smoothing window, a neighbour counts exactly when its value is not 0: with a single
    particle in cell c, the smoothed density is positive exactly at the water cells within two cells of
    c, if c lies in the window's band and its value is not 0."""
    x_size, y_size = expected.shape
    water = expected == 1
    for i in range(2, x_size - 2):
        for j in range(2, y_size - 1):
            sim.reset(_seed=1, _contamination_position=np.array([[i + 0.5], [j + 0.5]]))
            positive = sim.get_normalized_density(True) > 0
            near = np.zeros_like(water)
            near[max(i - 2, 0) : i + 3, max(j - 2, 0) : j + 3] = True
            np.testing.assert_array_equal(positive, water & near & (expected[i, j] != 0), err_msg=f"cell {(i, j)}")


def seeded_run(source, steps=3):
    sim = marlinth.marlinth(source, _dt=1.0, _gamma=1.5, _flow=4.0, _number_of_sources=2, _max_contamination_value=2,
                            _source_fuel=30, _random_seed=3)
    sim.reset(_seed=3)
    for _ in range(steps):
        sim.step()
    return np.array(sim.contamination_position), np.array(sim.density)


@fuzz_settings(max_examples=250)
@given(content=MAP_FILES)
@example(content=b"\xef\xbb\xbf1,0,1\r\n0,1,1\r\n")
@example(content=b"0,\r\n")
@example(content=b"1;0 1;\r\n1;1 0;\r\n")  # three values fill the field of the carriage return
@example(content=b"1,1\n2147483648,1\n1,1\n")
@example(content=b"1 1  1\n1 1 1 1\n")  # adjacent spaces: an empty field, so one value is missing
@example(content=b"1;2;\n1;2\n\n0;\n")
@example(content=b"2,0,1,1,1\n1,1,1,1,1\n1,0,2,1,1\n1,1,1,1,1\n1,2,1,0,1\n1,1,1,1,1\n")
def test_file_builds_the_rules_map_or_fails_as_the_rules_say(tmp_path, capfd, content):
    path = tmp_path / "fuzz.csv"
    path.write_bytes(content)
    expected = reference_map(content)

    if isinstance(expected, tuple):
        error, message = expected
        with pytest.raises(error) as raised:
            build(str(path))
        assert type(raised.value) is error
        assert str(raised.value) == message
        capfd.readouterr()
        return

    sim = build(str(path))
    x_size, y_size = expected.shape
    assert sim.x.shape == (y_size, x_size)
    np.testing.assert_array_equal(water_cells(sim, x_size, y_size), (expected == 1).astype(np.float64))
    check_non_zero_cells(sim, expected)
    if (expected == 1).any():
        from_file = seeded_run(str(path))
        from_matrix = seeded_run(expected.astype(np.int32))
        np.testing.assert_array_equal(from_file[0], from_matrix[0])
        np.testing.assert_array_equal(from_file[1], from_matrix[1])
    capfd.readouterr()


@pytest.mark.parametrize(
    "content, expected",
    [
        (b"1,0\n1\n", (RuntimeError, "map line 2 has 1 value where the first line has 2")),
        (b"1,0\n\n\n1,1,1\n", TOO_MANY_VALUES),
        (b"\xef\xbb\xbf\xef\xbb\xbf1,0\n", NO_DELIMITER),
        (b"1,\xef\xbb\xbf1\n", (RuntimeError, 'map line 1, field 2: "\\xEF\\xBB\\xBF1" is not an integer of 32 bits')),
        (b"-2147483648;2147483647\r\n1;1\r\n", [[-(2**31), 2**31 - 1], [1, 1]]),
        # with CRLF the "\r" after a trailing delimiter is no field, unless the first line fills it
        (b"1;1;\r\n1;1;\r\n", [[1, 1], [1, 1]]),
        (b"1;1;\r\n1;1;1\r\n", TOO_MANY_VALUES),
        (b"1;1 1;\r\n1;1;1\r\n", [[1, 1, 1], [1, 1, 1]]),
        (b"1;;\r\n1;1\r\n", (RuntimeError, "map line 1, field 2 is empty")),
        (b"1,1\n1,99999999999\n", (RuntimeError, 'map line 2, field 2: "99999999999" is not an integer of 32 bits '
                                             "(the line has 1 value where the first line has 2)")),
        (b"1,1\n1," + b"x" * 45 + b"\n", (RuntimeError, 'map line 2, field 2: "' + "x" * 40 + '..." is not an integer '
                                                     "of 32 bits (the line has 1 value where the first line has 2)")),
        # values need no delimiter between them: white space alone separates 5 and 6
        (b"5\t6,7\n", TOO_MANY_VALUES),
        (b"1,0,2\n2 0\t1\n", [[1, 0, 2], [2, 0, 1]]),
    ],
)
def test_reference_reader_follows_the_rules(content, expected):
    """The reference reader itself, on cases worked out by hand from the rules."""
    result = reference_map(content)
    if isinstance(expected, tuple):
        assert result == expected
    else:
        np.testing.assert_array_equal(result, expected)
