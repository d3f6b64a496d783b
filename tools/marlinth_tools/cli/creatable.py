"""Whether anything can be created at an output path, found out before a command spends its time.

Permissions do not tell it all: a file system may refuse a new entry whatever they say (/proc and
/sys refuse one even to root, a read-only mount refuses one to everybody), and the error it gives
then ("No such file or directory") points away from the cause. So the one sure test is made: a
hidden temporary folder is created in the deepest folder that exists on the way, and removed again."""

from __future__ import annotations

import os
import tempfile
from pathlib import Path


def creation_problem(path: Path) -> str | None:
    """Why no folder (and so nothing of a command's output) can be created at `path` or in it, as
    words to follow "cannot write ...: "; None when one can, or when a file stands in the way (the
    callers say so in their own words)."""
    existing = next((p for p in [path, *path.parents] if p.exists()), None)
    if existing is None or not existing.is_dir():
        return None
    try:
        probe = tempfile.mkdtemp(prefix=".marlinth-probe-", dir=existing)
    except OSError as error:
        return f"cannot create a folder in {str(existing)!r} ({error.strerror or error})"
    os.rmdir(probe)
    return None
