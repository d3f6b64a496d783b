"""Option types: every value is checked when the command line is read, so a bad option ends in
argparse's one-line error. Nothing here imports more than the standard library, so that any
command can use them without loading the simulator."""

from __future__ import annotations

import argparse
import math
import re
from pathlib import Path

INT32_MIN, INT32_MAX = -(2**31), 2**31 - 1


class OneLineErrorParser(argparse.ArgumentParser):
    """argparse with a one-line error, and every word that starts like a negative number (-1,
    -0.5,10, -5e-2, -.5) read as a value rather than an option: no option of ours starts that way."""

    def __init__(self, *args, **kwargs):
        # No option is abbreviated: "--seed" must not quietly mean "--seed-radius" (or, once an
        # option is added, silently change meaning).
        kwargs.setdefault("allow_abbrev", False)
        super().__init__(*args, **kwargs)
        self._negative_number_matcher = re.compile(r"^-\.?\d")

    def error(self, message: str):
        self.exit(2, f"{self.prog}: error: {message} (see --help)\n")


def finite_float(text: str) -> float:
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"expected a number, got {text!r}") from None
    if not math.isfinite(value):
        raise argparse.ArgumentTypeError(f"expected a finite number, got {text!r}")
    return value


def nonnegative_float(text: str) -> float:
    value = finite_float(text)
    if value < 0:
        raise argparse.ArgumentTypeError(f"expected a number of at least 0, got {text!r}")
    return value


def positive_float(text: str) -> float:
    value = finite_float(text)
    if value <= 0:
        raise argparse.ArgumentTypeError(f"expected a number above 0, got {text!r}")
    return value


def step_length(unit_seconds: float):
    """A time step in hours or minutes, above 0 and finite in seconds too (1e306 hours is not)."""
    def parse(text: str) -> float:
        value = positive_float(text)
        if not math.isfinite(value * unit_seconds):
            raise argparse.ArgumentTypeError(f"expected a time step that is finite in seconds, got {text!r}")
        return value
    parse.__name__ = "number"
    return parse


def float_in(low: float, high: float):
    def parse(text: str) -> float:
        value = finite_float(text)
        if not low <= value <= high:
            raise argparse.ArgumentTypeError(f"expected a number from {low:g} to {high:g}, got {text!r}")
        return value
    parse.__name__ = "number"
    return parse


def folder(text: str) -> Path:
    if not text.strip():
        raise argparse.ArgumentTypeError("expected a folder name, got an empty one")
    return Path(text)


def int_in(low: int, high: int):
    def parse(text: str) -> int:
        try:
            value = int(text)
        except ValueError:
            raise argparse.ArgumentTypeError(f"expected a whole number, got {text!r}") from None
        if not low <= value <= high:
            raise argparse.ArgumentTypeError(f"expected a whole number from {low} to {high}, got {value}")
        return value
    parse.__name__ = "integer"
    return parse


def pair_of(kind):
    def parse(text: str) -> tuple:
        parts = text.split(",")
        if len(parts) != 2:
            raise argparse.ArgumentTypeError(f"expected two numbers as X,Y, got {text!r}")
        return tuple(kind(part.strip()) for part in parts)
    parse.__name__ = "X,Y pair"
    return parse
