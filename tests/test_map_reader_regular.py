"""The whole-array reading of regular map files gives what the value-by-value reading gives, on
files that are regular and on files that are regular but for one thing (which the value-by-value
reading then handles, errors included)."""

import pytest
from hypothesis import given
from hypothesis import strategies as st

from hypothesis_profile import fuzz_settings
from marlinth_tools.maps.reader import MapReadError, parse_map, parse_values, regular_grid


def outcome(read, data):
    try:
        return read(data).tolist()
    except MapReadError as error:
        return error.kind, str(error)


@st.composite
def nearly_regular(draw):
    """Lines of values and one delimiter; sometimes multi-digit values (up to 12 digits, past 32
    bits), blank lines, a trailing delimiter, no final line break, or one flaw: an empty field, a
    short or long line, a space, a carriage return, a sign."""
    rows, cols = draw(st.integers(1, 6)), draw(st.integers(1, 6))
    digits = draw(st.sampled_from([1, 1, 3, 12]))
    value = st.integers(0, 10**digits - 1).map(str) | st.sampled_from(["0", "1", "007"])
    delimiter = draw(st.sampled_from([",", ";", " "]))
    trailing = draw(st.booleans()) or cols == 1
    lines = [delimiter.join(draw(st.lists(value, min_size=cols, max_size=cols))) + (delimiter if trailing else "")
             for _ in range(rows)]
    if draw(st.booleans()):
        lines.insert(draw(st.integers(1, len(lines))), "")
    text = "\n".join(lines) + draw(st.sampled_from(["", "\n", "\n\n"]))
    if draw(st.booleans()):
        flaw = draw(st.sampled_from([delimiter * 2, "\r", " ", "-", "+", "\n" + delimiter, "\n1", delimiter + "1"]))
        at = draw(st.integers(0, len(text)))
        text = text[:at] + flaw + text[at:]
    return text.encode()


@fuzz_settings(600)
@given(data=nearly_regular())
def test_whole_array_reading_agrees_with_reading_value_by_value(data):
    assert outcome(parse_map, data) == outcome(parse_values, data), data


@pytest.mark.parametrize("data, delimiter, columns, regular", [
    (b"1,0,1\n0,1,1\n", ",", 3, True),
    (b"1,0,1,\n0,1,1,", ",", 3, True),                # trailing delimiters, no final line break
    (b"10;200;3\n\n4;5;6\n", ";", 3, True),           # several digits, a blank line
    (b"1 0\n0 1\n", " ", 2, True),
    (b"1,0\n0,1\r\n", ",", 2, False),                 # a carriage return
    (b"1,,0\n0,1,1\n", ",", 3, False),                # an empty field
    (b"1,0\n0\n", ",", 2, False),                     # a short line
    (b"1234567890,1\n1,1\n", ",", 2, False),          # ten digits: maybe past 32 bits
])
def test_which_files_are_read_as_regular(data, delimiter, columns, regular):
    assert (regular_grid(data, ord(delimiter), columns) is not None) == regular
    assert outcome(parse_map, data) == outcome(parse_values, data)
