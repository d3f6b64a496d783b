"""A map file's cell values, read by the same rules as the simulator's own reader.

The module does not hand its map back, and the pictures need it: so the tools read the file a
second time, here, rule for rule as the module does (the tests check the two against each other
on generated files). Lines end at '\\n'; a UTF-8 byte-order mark in front of the first line is
dropped; an integer is optional white space (space, tab, '\\n', '\\v', '\\f', '\\r'), an optional
sign and decimal digits within 32 bits. The delimiter is the first ',', ' ' or ';' met right after
an integer of the first line; the first line's fields (split at the delimiter, a delimiter at its
very end adding none) give the number of columns, where a carriage return ending the first line
right after a delimiter is a field only when the first line holds a value for it too. Each line
then yields its integers in order, each optionally followed by the delimiter, until one fails to
read; a line that yields any must yield one per column.

Most files are regular: lines of plain digits and one delimiter, every line blank or holding one
value per column. Those are read in a few whole-array passes (`regular_grid`, as fast as the
module reads the file); any other file, and every file that breaks the rules, is read value by
value as above, which gives the module's exact errors.
"""

from __future__ import annotations

from pathlib import Path

import numpy as np

INT32_MIN, INT32_MAX = -(2**31), 2**31 - 1
SPACES = b" \t\n\v\f\r"
DIGITS = b"0123456789"
BYTE_ORDER_MARK = b"\xef\xbb\xbf"
NO_DELIMITER = "Could not recognise delimiter in map"  # the simulator's message, which says no more
FIRST_LINE_LIMIT = 1 << 16  # bytes of the first line looked at to say why it shows no delimiter


class MapReadError(Exception):
    """The file breaks the rules; the message is the module's, `kind` the exception the module
    raises for it, and `detail` what the tools can add to it (the value and line at fault), or ""."""

    def __init__(self, message: str, kind: type[Exception] = RuntimeError, detail: str = ""):
        super().__init__(message)
        self.kind = kind
        self.detail = detail


def read_int(line: bytes, pos: int) -> tuple[int, int] | None:
    """(value, position after its last digit), or None when no integer of 32 bits starts at `pos`."""
    at = pos
    while at < len(line) and line[at] in SPACES:
        at += 1
    negative = False
    if at < len(line) and line[at] in b"+-":
        negative = line[at] == ord("-")
        at += 1
    start = at
    while at < len(line) and line[at] in DIGITS:
        at += 1
    if at == start:
        return None
    value = -int(line[start:at]) if negative else int(line[start:at])
    if not INT32_MIN <= value <= INT32_MAX:
        return None
    return value, at


def detect_delimiter(line: bytes) -> int | None:
    pos = 0
    while (found := read_int(line, pos)) is not None:
        pos = found[1]
        if pos < len(line) and line[pos] in b", ;":
            return line[pos]
        pos += 1
    return None


def count_fields(line: bytes, delimiter: int) -> int:
    if not line:
        return 0
    fields = line.count(delimiter) + 1
    return fields - 1 if line[-1] == delimiter else fields


def parse_data_line(line: bytes, delimiter: int, columns: int) -> list[int]:
    values, pos = [], 0
    while (found := read_int(line, pos)) is not None:
        value, pos = found
        if len(values) >= columns:
            raise MapReadError("invalid vector subscript", IndexError)
        values.append(value)
        if pos < len(line) and line[pos] == delimiter:
            pos += 1
    return values


def shown_text(field: bytes) -> str:
    """A field as printable text, as the messages show it: bytes outside printable ASCII as \\xHH, cut
    at 40 characters."""
    text = ""
    for byte in field:
        if len(text) >= 40:
            break
        text += chr(byte) if 0x20 <= byte < 0x7F else f"\\x{byte:02X}"
    return text + ("..." if len(field) > 40 else "")


def reading_stop(line: bytes, delimiter: int) -> tuple[int, str] | None:
    """Where the reading of a short line stopped, when something other than white space stopped it:
    the field (counted from 1) and its text as shown."""
    pos = 0
    while (found := read_int(line, pos)) is not None:
        pos = found[1]
        if pos < len(line) and line[pos] == delimiter:
            pos += 1
    if not line[pos:].strip(SPACES):
        return None
    start = line.rfind(delimiter, 0, pos) + 1 if pos > 0 else 0
    end = line.find(delimiter, pos)
    end = len(line) if end < 0 else end
    return line.count(delimiter, 0, start) + 1, shown_text(line[start:end])


def short_line_message(number: int, found: int, columns: int, stop: tuple[int, str] | None) -> str:
    """The error of a line with fewer values than the first line has fields: the field that stopped
    its reading, when one did, and the count (for the first line, against its own fields)."""
    values = f"{found} value{'' if found == 1 else 's'}"
    if stop is None:
        if number == 1:
            return f"map line 1 has {values} in its {columns} fields"
        return f"map line {number} has {values} where the first line has {columns}"
    field, text = stop
    message = (f"map line {number}, field {field} is empty" if not text
               else f'map line {number}, field {field}: "{text}" is not an integer of 32 bits')
    if number > 1:
        message += f" (the line has {values} where the first line has {columns})"
    return message


def delimiter_problem(lines: list[bytes]) -> str:
    """What keeps the first line from showing a delimiter, naming what it holds instead: the
    simulator says only that it found none."""
    if not lines:
        return "the file is empty"
    line = lines[0]
    if not line.strip(SPACES):
        return "line 1 is blank, where the first row of the map must be"
    pos, values = 0, 0
    while (found := read_int(line, pos)) is not None:
        pos, values = found[1] + 1, values + 1
    while pos < len(line) and line[pos] in SPACES:
        pos += 1
    end = pos
    while end < len(line) and line[end] not in SPACES and line[end] not in b",;":
        end += 1
    if values > 0 and b"\t" in line:
        return "line 1 separates its values by tabs, which a map does not: use ',', ';' or a space"
    if end > pos:
        where = "starts with" if values == 0 else "holds"
        return f'line 1 {where} "{shown_text(line[pos:end])}", not an integer of 32 bits'
    return ("no ',', ';' or space follows a value on line 1: a map of one column needs one after each "
            "value, as in \"1,\"")


def split_lines(data: bytes) -> list[bytes]:
    """Lines as a stream reads them one by one: a final newline ends the last line, adds none."""
    if not data:
        return []
    lines = data.split(b"\n")
    return lines[:-1] if data.endswith(b"\n") else lines


# A value of at most this many digits is within 32 bits whatever its digits.
REGULAR_DIGITS = 9


def regular_grid(data: bytes, delimiter: int, columns: int) -> np.ndarray | None:
    """The grid of a regular file (the byte-order mark taken off), or None when the file is not
    regular: when it holds any byte but digits, the delimiter and '\n', an empty field, a line
    starting with the delimiter, a value of more than REGULAR_DIGITS digits, or a line that is
    neither blank nor `columns` values (each followed by the delimiter, the last one optionally).
    On a regular file the value-by-value reading yields exactly these values."""
    text = np.frombuffer(data, dtype=np.uint8)
    if text.size == 0:
        return None
    grid = _one_digit_lines(text, delimiter, columns)
    if grid is not None:
        return grid
    digit = (text >= ord("0")) & (text <= ord("9"))
    separator = text == delimiter
    newline = text == ord("\n")
    if not (digit | separator | newline).all():
        return None
    after_break = np.empty_like(separator)  # the byte follows a line break or a delimiter (or starts the file)
    after_break[0] = True
    after_break[1:] = separator[:-1] | newline[:-1]
    if (separator & after_break).any():  # an empty field, or a delimiter starting a line
        return None
    starts = np.flatnonzero(digit & after_break)
    ends = np.flatnonzero(digit & ~np.append(digit[1:], False)) + 1
    if starts.size == 0 or (ends - starts).max() > REGULAR_DIGITS:
        return None
    line_of_start = np.cumsum(newline)[starts]  # the line each value is on
    values_per_line = np.bincount(line_of_start)
    if not np.isin(values_per_line, (0, columns)).all():
        return None
    if (ends - starts).max() == 1:
        values = text[starts].astype(np.int32) - ord("0")
    else:
        run = np.repeat(np.arange(starts.size), ends - starts)
        positions = np.flatnonzero(digit)
        weights = 10 ** (ends[run] - 1 - positions)
        values = np.bincount(run, weights=(text[positions] - ord("0")) * weights, minlength=starts.size)
        values = values.astype(np.int32)  # exact: below 10**9
    return values.reshape(-1, columns)


def _one_digit_lines(text: np.ndarray, delimiter: int, columns: int) -> np.ndarray | None:
    """The common file, read as one strided view: every line the same length, a one-digit value
    per column with the delimiter between (and optionally after the last), each line ended by
    '\n' (the last one optionally). None for any other file."""
    width = 2 * columns  # "d,d,...,d," and its line break; one byte less without a trailing delimiter
    for length in (width - 1, width):
        lines, rest = divmod(text.size + 1, length + 1)
        if rest == 1 and text[-1] == ord("\n"):  # the last line ends with a line break too
            lines, rest = lines, 0
            body = text
        elif rest == 0:
            body = np.append(text, np.uint8(ord("\n")))  # a copy, the file's end without its break
        else:
            continue
        if lines == 0:
            continue
        rows = body[:lines * (length + 1)].reshape(lines, length + 1)
        digits = rows[:, 0:2 * columns - 1:2]
        if not ((rows[:, length] == ord("\n")).all() and (rows[:, 1:length:2] == delimiter).all()
                and ((digits >= ord("0")) & (digits <= ord("9"))).all()):
            continue
        return digits.astype(np.int32) - ord("0")
    return None


def parse_map(data: bytes) -> np.ndarray:
    """The cell values of a map file's bytes, (x_size, y_size) int32; MapReadError as the module
    fails."""
    if data.startswith(BYTE_ORDER_MARK):
        data = data[len(BYTE_ORDER_MARK):]
    first_end = data.find(b"\n")
    first = data if first_end < 0 else data[:first_end]
    delimiter = detect_delimiter(first)
    if delimiter is not None and count_fields(first, delimiter) > 0:
        grid = regular_grid(data, delimiter, count_fields(first, delimiter))
        if grid is not None:
            return grid
    return parse_values(data)


def parse_values(data: bytes) -> np.ndarray:
    """`parse_map` value by value, for every file (the byte-order mark taken off)."""
    lines = split_lines(data)
    delimiter = detect_delimiter(lines[0]) if lines else None
    if delimiter is None:
        raise MapReadError(NO_DELIMITER, detail=delimiter_problem(lines))
    columns = count_fields(lines[0], delimiter)
    if columns == 0:
        raise MapReadError("invalid vector subscript", IndexError)
    rows = []
    for number, line in enumerate(lines, start=1):
        values = parse_data_line(line, delimiter, columns)
        if number == 1 and line.endswith(bytes([delimiter]) + b"\r") and len(values) < columns:
            columns -= 1  # the carriage return of a CRLF file after a trailing delimiter
        if 0 < len(values) < columns:
            raise MapReadError(short_line_message(number, len(values), columns, reading_stop(line, delimiter)))
        if values:
            rows.append(values)
    return np.array(rows, dtype=np.int32).reshape(len(rows), columns)


def rejection_detail(path: Path, message: str) -> str:
    """What the tools can add to the simulator's message `message` refusing the map file at `path`:
    the value and line at fault, as " (...)", or "" when its message says it already (a short line
    names its field) or the file cannot be read. Only the first line is read, and at most
    FIRST_LINE_LIMIT bytes of it: a file may be a device that never ends."""
    if message != NO_DELIMITER:
        return ""
    try:
        with open(path, "rb") as file:
            first = file.readline(FIRST_LINE_LIMIT)
    except OSError:
        return ""
    if first.startswith(BYTE_ORDER_MARK):
        first = first[len(BYTE_ORDER_MARK):]
    lines = split_lines(first)
    return f" ({delimiter_problem(lines[:1])})"


def read_map_file(path: Path) -> np.ndarray:
    """The cell values of a map file (OSError when it cannot be read)."""
    return parse_map(Path(path).read_bytes())
