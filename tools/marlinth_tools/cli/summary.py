"""The summary a command prints on standard output when it is done."""

from __future__ import annotations

import sys


def print_summary(lines: list[str]) -> None:
    """Prints the lines, unless the program was started without a standard output."""
    if sys.stdout is not None:
        print("\n".join(lines), flush=True)
