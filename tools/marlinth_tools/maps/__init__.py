"""Finding map files (bundled ones by name) and reading a map's grid for the pictures.

The simulator reads the map file itself; the tools read it a second time only to draw land and
water, because the module does not hand its map back (see reader)."""

from __future__ import annotations

import json
import os
from dataclasses import dataclass
from pathlib import Path

import numpy as np

from .reader import MapReadError, read_map_file, rejection_detail

# The bundled maps are data files of this package, so the same lookup works from a wheel and from the
# source tree.
BUNDLED_DIR = Path(__file__).resolve().parent
MAP_SUFFIX = ".csv"


class MapError(Exception):
    """A map that cannot be found or read; the message is meant for the user as it is."""


@dataclass(frozen=True)
class MapSource:
    path: Path
    name: str          # the bundled name, or the file name of a user's map
    description: str   # empty for a user's map


def bundled_map_names() -> list[str]:
    return sorted(p.stem for p in BUNDLED_DIR.glob(f"*{MAP_SUFFIX}"))


def bundled_catalog() -> dict[str, dict]:
    catalog = BUNDLED_DIR / "catalog.json"
    return json.loads(catalog.read_text(encoding="utf-8")) if catalog.exists() else {}


def printable_name(path: Path) -> str:
    """The file name as text that can be printed and drawn: bytes that are not UTF-8 (which Python
    keeps as lone surrogates, and a font cannot draw) shown as \\xNN."""
    return os.fsencode(path.name).decode("utf-8", "backslashreplace")


def resolve_map(name_or_path: str) -> MapSource:
    """A path to an existing file wins over a bundled name, so a local file called like a bundled
    map is never shadowed."""
    path = Path(name_or_path)
    if path.is_file():
        return MapSource(path=path, name=printable_name(path), description="")
    if path.exists():
        raise MapError(f"map {name_or_path!r} is not a file")
    if name_or_path in bundled_map_names():
        entry = bundled_catalog().get(name_or_path, {})
        return MapSource(path=BUNDLED_DIR / f"{name_or_path}{MAP_SUFFIX}", name=name_or_path,
                         description=entry.get("description", ""))
    raise MapError(f"map {name_or_path!r} is neither a file nor a bundled map "
                   f"(bundled: {', '.join(bundled_map_names())})")


def read_map_grid(path: Path) -> np.ndarray:
    """The map's cell values as an int32 array of shape (x_size, y_size): row x is line x, read by
    the simulator's own rules (see reader). MapError, with the simulator's message, for a file the
    simulator rejects."""
    try:
        return read_map_file(path)
    except OSError as error:
        raise MapError(f"cannot read map {str(path)!r}: {error.strerror or error}") from None
    except MapReadError as error:
        detail = f" ({error.detail})" if error.detail else ""
        raise MapError(f"map {str(path)!r} rejected: {error}{detail}") from None


def rejected_map_message(name: str, path: Path, error: Exception) -> str:
    """The line for a map file the simulator refused with `error`: its message, and the value and
    line at fault when the simulator's message does not say them."""
    return f"map {name!r} rejected: {error}{rejection_detail(path, str(error))}"
