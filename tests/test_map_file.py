"""Reading a map from a delimited text file: delimiter detection, values, and every way a file fails."""

import os
import pathlib
import subprocess
import sys

import numpy as np
import pytest

import marlinth

RED = "\x1b[1;31m"
PLAIN = "\x1b[0m"


def build(path, **kwargs):
    # A fixed seed keeps the seed notice out of the captured output.
    kwargs.setdefault("_random_seed", 1)
    return marlinth.marlinth(path, **kwargs)


@pytest.mark.parametrize(
    "content, expected",
    [
        # one delimiter each
        ("1,0,1\n0,1,1\n", [[1, 0, 1], [0, 1, 1]]),
        ("1 0 1\n0 1 1\n", [[1, 0, 1], [0, 1, 1]]),
        ("1;0;1\n0;1;1\n", [[1, 0, 1], [0, 1, 1]]),
        # the first of ',', ' ', ';' right after an integer wins: ';' here, so "0,1" is one field
        # and reading a line stops at the ','
        ("1;0,1\n1;1,0\n", [[1, 0], [1, 1]]),
        # a trailing delimiter adds no column
        ("1,0,1,\n0,1,1,\n", [[1, 0, 1], [0, 1, 1]]),
        ("1 0 1 \n0 1 1 \n", [[1, 0, 1], [0, 1, 1]]),
        # single-column maps: the first line needs its trailing delimiter
        ("1,\n0,\n1,\n", [[1], [0], [1]]),
        ("0 \n1 \n", [[0], [1]]),
        ("1;\n1;\n0;\n", [[1], [1], [0]]),
        # white space (tabs included) in front of a value is skipped
        ("1, 0,\t1\n0,\t1,  1\n", [[1, 0, 1], [0, 1, 1]]),
        ("1;\t0\n\t0;\t1\n", [[1, 0], [0, 1]]),
        ("1 0\n\t0 \t 1\n", [[1, 0], [0, 1]]),
        # blank lines, white-space lines and lines not starting with an integer add no row
        ("1,0\n\n   \n0,1\n\n\n", [[1, 0], [0, 1]]),
        ("1,0\nnote,here\n0,1\n# end\n", [[1, 0], [0, 1]]),
        # no newline at the end of the file
        ("1,0\n0,1", [[1, 0], [0, 1]]),
        # CRLF line ends: the carriage return is white space
        ("1,0,1\r\n0,1,1\r\n", [[1, 0, 1], [0, 1, 1]]),
        ("1 0\r\n0 1\r\n", [[1, 0], [0, 1]]),
        # and it adds no field after a trailing delimiter, at the end of the file too
        ("1,0,\r\n0,1,\r\n", [[1, 0], [0, 1]]),
        ("1 0 1 \r\n0 1 1 \r\n", [[1, 0, 1], [0, 1, 1]]),
        ("1;\r\n0;\r\n1;\r\n", [[1], [0], [1]]),
        ("1,0,\r\n0,1,\r", [[1, 0], [0, 1]]),
        ("1,1,\r", [[1, 1]]),
        # unless the first line holds a value for it (a space inside a field holds a second value)
        ("1;0 1;\r\n1;1 0;\r\n", [[1, 0, 1], [1, 1, 0]]),
        # a UTF-8 byte-order mark is skipped
        ("\ufeff1,0\n0,1\n", [[1, 0], [0, 1]]),
        ("\ufeff1;\n0;\n", [[1], [0]]),
        # signs and leading zeros: only a value of exactly 1 is water
        ("+1,-1,01\n-0,+0,0001\n", [[1, 0, 1], [0, 0, 1]]),
        # any other value is stored but is land, the 32-bit extremes included
        ("2,-1,7\n1,2147483647,-2147483648\n", [[0, 0, 0], [1, 0, 0]]),
        # a value beyond 32 bits ends the read of its line: at the start of a line, the line adds no row
        ("1,1\n2147483648,1\n-2147483649,1\n0,1\n", [[1, 1], [0, 1]]),
    ],
)
def test_file_gives_the_map(write_map, water_mask, content, expected):
    expected = np.array(expected)
    sim = build(write_map(content))
    assert sim.x.shape == (expected.shape[1], expected.shape[0])
    np.testing.assert_array_equal(water_mask(sim), expected)


def test_three_lines_of_four_values(write_map, water_mask):
    # Cell (x, y) is the y-th value of the x-th line: the only water is the fourth value of the third line.
    sim = build(write_map("0,0,0,0\n0,0,0,0\n0,0,0,1\n"))
    assert sim.x.shape == (4, 3)
    assert sim.y.shape == (4, 3)
    mask = water_mask(sim)
    assert mask.shape == (3, 4)
    assert list(zip(*np.nonzero(mask))) == [(2, 3)]
    np.testing.assert_array_equal(sim.source_points, [[2, 2, 2], [3, 3, 3]])


@pytest.mark.parametrize(
    "content",
    [
        "",  # empty file
        "\n1,0\n",  # blank first line
        "1\n0\n1\n",  # a single value per line without a trailing delimiter
        "1\t0\t1\n0\t1\t1\n",  # tabs are not delimiters
        "a,b,c\n1,0,1\n",  # a header of names
        ",1,0\n1,0,1\n",  # first line not starting with an integer
        "1|0|1\n",  # no known delimiter at all
        "x1,0,1\n",  # a letter before the first integer
        "2147483648,1\n1,1\n",  # the first integer overflows: no integer is read on the first line
        "\ufeff\n1,0\n",  # a byte-order mark on an otherwise blank first line
    ],
)
def test_delimiter_not_recognised(write_map, capfd, content):
    path = write_map(content)
    with pytest.raises(RuntimeError) as error:
        build(path)
    assert str(error.value) == "Could not recognise delimiter in map"
    assert capfd.readouterr().out == ""


@pytest.mark.parametrize(
    "content",
    [
        "1,0,1\n1,0,1,1\n",
        "1,0,1,\n1,1,1,1,\n",
        "1 0\n1 0 1\n",
        "1;0\n1;0;1;1\n",
        "1,\n0,\n1,0,\n",  # single-column map
        "1,0,1 1\n",  # a space inside a field of the first line holds a fourth value
        "1,0 1;1\n",  # ' ' and ';' are not delimiters here, but the values behind them are read
        "1,0,1\n\n\n1,0,1,1,1,1\n",
    ],
)
def test_too_many_values_on_a_line(write_map, content):
    with pytest.raises(IndexError) as error:
        build(write_map(content))
    assert str(error.value) == "invalid vector subscript"


@pytest.mark.parametrize(
    "content, message",
    [
        ("1,0,1\n1,0\n", "map line 2 has 2 values where the first line has 3"),
        # the line number counts every physical line, blank ones included
        ("1,0,1\n\n1,1\n", "map line 3 has 2 values where the first line has 3"),
        ("1,0,1\n0,1,1\nnote\n\n1\n", "map line 5 has 1 value where the first line has 3"),
        # empty fields in the first line count as fields
        ("1,,1\n1,1,1\n", "map line 1, field 2 is empty"),
        ("1  0\n1 0\n", "map line 1 has 2 values in its 3 fields"),
        (" 1 0\n1 0\n", "map line 1 has 2 values in its 3 fields"),
        # white space in front of a delimiter ends the line: only the very next character is skipped
        ("1,0\n0 ,1\n", 'map line 2, field 1: "0 " is not an integer of 32 bits'
         ' (the line has 1 value where the first line has 2)'),
        # a field that holds no integer
        ("1,0,x\n1,0,1\n", 'map line 1, field 3: "x" is not an integer of 32 bits'),
        # a value beyond 32 bits ends the read of its line
        ("1,0,1\n1,0,2147483648\n", 'map line 2, field 3: "2147483648" is not an integer of 32 bits'
         ' (the line has 2 values where the first line has 3)'),
        ("1,0,1\n1,-2147483649,1\n", 'map line 2, field 2: "-2147483649" is not an integer of 32 bits'
         ' (the line has 1 value where the first line has 3)'),
        ("1,0,99999999999\n", 'map line 1, field 3: "99999999999" is not an integer of 32 bits'),
        # NumPy's default savetxt format: the message names the field that is no integer
        ("1.0e+00,0.0e+00\n", 'map line 1, field 1: "1.0e+00" is not an integer of 32 bits'),
        # bytes beyond printable ASCII are shown as escapes, a long field is cut
        ("1;1\n1;\u00e9\n", 'map line 2, field 2: "\\xC3\\xA9" is not an integer of 32 bits'
         ' (the line has 1 value where the first line has 2)'),
        ("1,1\n1," + "x" * 50 + "\n", 'map line 2, field 2: "' + "x" * 40 + "..." + '" is not an integer of 32 bits'
         ' (the line has 1 value where the first line has 2)'),
        # the field starts after the last delimiter before the stop, even one skipped as white space
        ("1 0 1\n1 2  x\n", "map line 2, field 3 is empty (the line has 2 values where the first line has 3)"),
        ("1 0 1\n1  x 1\n", "map line 2, field 2 is empty (the line has 1 value where the first line has 3)"),
        # the stop is found again in the file: after a byte-order mark, far into the file, and in a
        # field that straddles the reader's 64 KiB buffer
        ("\ufeff1,0,x\n", 'map line 1, field 3: "x" is not an integer of 32 bits'),
        ("1,1\n" * 20000 + "1,x\n", 'map line 20001, field 2: "x" is not an integer of 32 bits'
         ' (the line has 1 value where the first line has 2)'),
        ("1,1\n" * 16383 + "1," + "x" * 10 + "\n",
         'map line 16384, field 2: "' + "x" * 10 + '" is not an integer of 32 bits'
         ' (the line has 1 value where the first line has 2)'),
        # with CRLF the '\r' after a trailing delimiter is not a field
        ("1,0,\r\n0,\r\n", "map line 2 has 1 value where the first line has 2"),
        ("1,0\r\n0\r\n", "map line 2 has 1 value where the first line has 2"),
    ],
)
def test_too_few_values_on_a_line(write_map, capfd, content, message):
    with pytest.raises(RuntimeError) as error:
        build(write_map(content))
    assert str(error.value) == message
    assert capfd.readouterr().out == ""


@pytest.mark.parametrize(
    "path, name",
    [
        ("maps/gulf/bay.csv", "bay.csv"),
        ("bay.csv", "bay.csv"),
        ("./bay", "bay"),
        # only the forward slash separates directories
        ("maps\\bay.csv", "maps\\bay.csv"),
        ("maps\\gulf/bay.csv", "bay.csv"),
        ("maps/gulf\\bay.csv", "gulf\\bay.csv"),
        ("missing/", ""),
        ("sea map.csv", "sea map.csv"),
    ],
)
def test_missing_file(tmp_path, monkeypatch, capfd, path, name):
    monkeypatch.chdir(tmp_path)
    # The default seed (-1) would print a notice, but seeding comes after the map.
    with pytest.raises(RuntimeError) as error:
        marlinth.marlinth(path)
    assert str(error.value) == "Could not open file"
    captured = capfd.readouterr()
    assert captured.out == f'{RED}map "{name}" does not exist{PLAIN}\n'
    assert captured.err == ""


def test_missing_file_by_absolute_and_bytes_path(tmp_path, capfd):
    path = tmp_path / "gulf" / "bay.csv"
    for given in (str(path), bytes(path)):
        with pytest.raises(RuntimeError, match="^Could not open file$"):
            marlinth.marlinth(given, _random_seed=-1)
        assert capfd.readouterr().out == f'{RED}map "bay.csv" does not exist{PLAIN}\n'


def test_path_with_a_nul_character_names_no_file(tmp_path, monkeypatch, capfd):
    # The file before the NUL exists; opening it instead would read the wrong map.
    monkeypatch.chdir(tmp_path)
    (tmp_path / "bay.csv").write_text("1,1\n1,1\n")
    with pytest.raises(RuntimeError, match="^Could not open file$"):
        marlinth.marlinth("bay.csv\0tail", _random_seed=1)
    assert capfd.readouterr().out == f'{RED}map "bay.csv\0tail" does not exist{PLAIN}\n'


def test_relative_path_is_read_from_the_working_directory(tmp_path, monkeypatch, water_mask, capfd):
    (tmp_path / "maps").mkdir()
    (tmp_path / "maps" / "bay.csv").write_text("0,1\n1,1\n")
    monkeypatch.chdir(tmp_path)
    sim = build("maps/bay.csv")
    # An existing file prints nothing.
    assert capfd.readouterr().out == ""
    np.testing.assert_array_equal(water_mask(sim), [[0, 1], [1, 1]])


def test_file_is_read_once_at_construction(write_map, water_mask):
    path = write_map("1,0\n0,1\n")
    sim = build(path)
    write_map("0,0,0\n0,0,0\n0,0,0\n")
    assert sim.x.shape == (2, 2)
    np.testing.assert_array_equal(water_mask(sim), [[1, 0], [0, 1]])


class BytesPath:
    """An os.PathLike whose path is bytes."""

    def __init__(self, path):
        self.path = path

    def __fspath__(self):
        return self.path


@pytest.mark.parametrize(
    "file_name, given",
    [
        ("bay.csv", str),
        ("bay.csv", os.fsencode),
        ("bay.csv", pathlib.Path),
        ("bay.csv", lambda path: BytesPath(os.fsencode(path))),
        # a name that is not UTF-8: as str it holds the bytes the file system decoding escaped
        (b"bay\xff.csv", str),
        (b"bay\xff.csv", os.fsencode),
        (b"bay\xff.csv", pathlib.Path),
        ("bahía.csv", str),
        ("bahía.csv", pathlib.Path),
    ],
)
def test_every_path_open_accepts(tmp_path, water_mask, capfd, file_name, given):
    path = os.path.join(os.fsdecode(tmp_path), os.fsdecode(file_name))
    with open(path, "w") as file:
        file.write("1,0\n0,1\n")
    sim = build(given(path))
    np.testing.assert_array_equal(water_mask(sim), [[1, 0], [0, 1]])
    assert capfd.readouterr().out == ""


def test_a_missing_path_of_any_kind_is_reported(tmp_path, capfd):
    missing = os.path.join(os.fsdecode(tmp_path), os.fsdecode(b"gone\xff.csv"))
    for given in (missing, os.fsencode(missing), pathlib.Path(missing)):
        with pytest.raises(RuntimeError, match="^Could not open file$"):
            build(given)
        out = capfd.readouterr().out
        assert out.startswith(f'{RED}map "gone') and out.endswith(f'.csv" does not exist{PLAIN}\n')


@pytest.mark.parametrize("given", [3, None, BytesPath(3), object()])
def test_what_is_no_path_is_refused(given):
    with pytest.raises(TypeError):
        build(given)


@pytest.mark.parametrize("suffix, name", [("", "maps"), ("/", "")])
def test_a_directory_cannot_be_opened(tmp_path, capfd, suffix, name):
    (tmp_path / "maps").mkdir()
    with pytest.raises(RuntimeError, match="^Could not open file$"):
        build(str(tmp_path / "maps") + suffix)
    assert capfd.readouterr().out == f'{RED}map "{name}" does not exist{PLAIN}\n'


ENDLESS_LINE = """
import resource, sys
import marlinth

def address_space(field):
    with open("/proc/self/status") as status:
        return next(int(line.split()[1]) * 1024 for line in status if line.startswith(field + ":"))

limited = sys.argv[1] == "limited"
start = address_space("VmSize")
if limited:
    resource.setrlimit(resource.RLIMIT_AS, (start + 256 * 2**20, resource.getrlimit(resource.RLIMIT_AS)[1]))
try:
    marlinth.marlinth("/dev/zero", _random_seed=1)
except RuntimeError as error:
    print(error)
# The reader holds what the map holds, not the line: its address space hardly grows.
print(not limited or address_space("VmPeak") - start < 32 * 2**20)
"""


def running_under_address_sanitizer():
    with open("/proc/self/maps") as maps:
        return "libasan" in maps.read()


@pytest.mark.skipif(not os.path.exists("/dev/zero"), reason="needs /dev/zero")
def test_an_endless_first_line_ends_in_the_readers_error():
    # /dev/zero is one line of NUL characters that never ends. The limit stops a reader that keeps
    # the line long before it has taken the machine's memory. AddressSanitizer reserves more address
    # space than the limit allows; there the read runs without it.
    limit = "unlimited" if running_under_address_sanitizer() else "limited"
    result = subprocess.run([sys.executable, "-c", ENDLESS_LINE, limit], capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    assert result.stdout == "Could not recognise delimiter in map\nTrue\n"
