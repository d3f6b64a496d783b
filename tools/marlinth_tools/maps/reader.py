"""A map file's cell values, read by the same rules as the simulator's own reader.

The module does not hand its map back, and the pictures need it: so the tools read the file a
second time, here, rule for rule as the module does (the tests check the two against each other
on generated files). Lines end at '\\n'; a UTF-8 byte-order mark in front of the first line is
dropped; an integer is optional white space (space, tab, '\\n', '\\v', '\\f', '\\r'), an optional
sign and decimal digits within 32 bits. The delimiter is the first ',', ' ' or ';' met right after
an integer of the first line; the first line's fields (split at the delimiter, a delimiter at its
very end adding none) give the number of columns. Each line then yields its integers in order,
each optionally followed by the delimiter, until one fails to read; a line that yields any must
yield one per column.
"""

from __future__ import annotations

from pathlib import Path

import numpy as np

INT32_MIN, INT32_MAX = -(2**31), 2**31 - 1
SPACES = b" \t\n\v\f\r"
DIGITS = b"0123456789"
BYTE_ORDER_MARK = b"\xef\xbb\xbf"


class MapReadError(Exception):
    """The file breaks the rules; `kind` is the exception the module raises for it."""

    def __init__(self, message: str, kind: type[Exception] = RuntimeError):
        super().__init__(message)
        self.kind = kind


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


def reading_stop(line: bytes, delimiter: int) -> str:
    """The end of the message for a short line: the field at which the reading stopped, when that
    is no integer."""
    pos = 0
    while (found := read_int(line, pos)) is not None:
        pos = found[1]
        if pos < len(line) and line[pos] == delimiter:
            pos += 1
    if not line[pos:].strip(SPACES):
        return ""
    start = line.rfind(delimiter, 0, pos) + 1 if pos > 0 else 0
    end = line.find(delimiter, pos)
    end = len(line) if end < 0 else end
    text = ""
    for byte in line[start:end]:
        if len(text) >= 40:
            break
        text += chr(byte) if 0x20 <= byte < 0x7F else f"\\x{byte:02X}"
    if end - start > 40:
        text += "..."
    field = line.count(delimiter, 0, start) + 1
    return f': reading stopped at field {field}, "{text}", not an integer of 32 bits'


def split_lines(data: bytes) -> list[bytes]:
    """Lines as a stream reads them one by one: a final newline ends the last line, adds none."""
    if not data:
        return []
    lines = data.split(b"\n")
    return lines[:-1] if data.endswith(b"\n") else lines


def parse_map(data: bytes) -> np.ndarray:
    """The cell values of a map file's bytes, (x_size, y_size) int32; MapReadError as the module
    fails."""
    lines = split_lines(data)
    if lines and lines[0].startswith(BYTE_ORDER_MARK):
        lines[0] = lines[0][len(BYTE_ORDER_MARK):]
    delimiter = detect_delimiter(lines[0]) if lines else None
    if delimiter is None:
        raise MapReadError("Could not recognise delimiter in map")
    columns = count_fields(lines[0], delimiter)
    if columns == 0:
        raise MapReadError("invalid vector subscript", IndexError)
    rows = []
    for number, line in enumerate(lines, start=1):
        values = parse_data_line(line, delimiter, columns)
        if 0 < len(values) < columns:
            raise MapReadError(f"map line {number} has {len(values)} values where the first line has {columns}"
                               + reading_stop(line, delimiter))
        if values:
            rows.append(values)
    return np.array(rows, dtype=np.int32).reshape(len(rows), columns)


def read_map_file(path: Path) -> np.ndarray:
    """The cell values of a map file (OSError when it cannot be read)."""
    return parse_map(Path(path).read_bytes())
