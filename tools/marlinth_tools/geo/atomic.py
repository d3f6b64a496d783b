"""Files written whole or not at all: a temporary file in the same folder, renamed over the target
once complete, so that a reader (or a failed run) never leaves half a file under the real name."""

from __future__ import annotations

import os
from contextlib import contextmanager
from pathlib import Path


@contextmanager
def replacing(path: Path):
    """Yields a temporary path beside `path`; renames it to `path` when the block succeeds and
    removes it when the block fails. The file gets the usual permissions (not a temp file's 0600)."""
    path = Path(path)
    temporary = path.with_name(f".{path.name}.{os.getpid()}.part")
    try:
        yield temporary
        os.replace(temporary, path)
    finally:
        temporary.unlink(missing_ok=True)


def write_text(path: Path, text: str) -> None:
    with replacing(path) as temporary:
        temporary.write_text(text, encoding="utf-8")
