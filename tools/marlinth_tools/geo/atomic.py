"""Files written whole or not at all: a temporary file in the same folder, renamed over the target
once complete, so that a reader (or a failed run) never leaves half a file under the real name."""

from __future__ import annotations

import os
import shutil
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


def write_texts_together(texts: dict[Path, str]) -> None:
    """Writes several files that belong together (a map and its georeference) whole or not at all.

    Every file is written under a temporary name first, so a full disk or any other failure while
    writing leaves the old files as they were and no new one. Then they are renamed into place with
    SIGINT held back; should a rename still fail, the files already renamed are put back as they
    were (the old file, kept by a hard link, or no file)."""
    paths = [Path(path) for path in texts]
    temporaries = [path.with_name(f".{path.name}.{os.getpid()}.part") for path in paths]
    backups = [path.with_name(f".{path.name}.{os.getpid()}.old") for path in paths]
    renamed: list[int] = []
    try:
        for temporary, text in zip(temporaries, texts.values()):
            temporary.write_text(text, encoding="utf-8")
        with _interrupts_held():
            for index, path in enumerate(paths):
                if path.is_file():
                    _keep(path, backups[index])
            try:
                for index, (temporary, path) in enumerate(zip(temporaries, paths)):
                    os.replace(temporary, path)
                    renamed.append(index)
            except BaseException:
                for index in reversed(renamed):
                    if backups[index].exists():
                        os.replace(backups[index], paths[index])
                    else:
                        paths[index].unlink(missing_ok=True)
                raise
    finally:
        with _interrupts_held():  # a second Ctrl-C must not leave temporaries behind
            for leftover in (*temporaries, *backups):
                leftover.unlink(missing_ok=True)


def _keep(path: Path, backup: Path) -> None:
    """A second name for the old file (a hard link, or a copy where links are not supported)."""
    backup.unlink(missing_ok=True)
    try:
        os.link(path, backup)
    except OSError:
        shutil.copy2(path, backup)


@contextmanager
def _interrupts_held():
    """Holds SIGINT back for the block (in the main thread, where Python handles signals); a SIGINT
    that arrived meanwhile is delivered on leaving."""
    import signal
    import threading

    if not hasattr(signal, "pthread_sigmask") or threading.current_thread() is not threading.main_thread():
        yield
        return
    previous = signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGINT})
    try:
        yield
    finally:
        signal.pthread_sigmask(signal.SIG_SETMASK, previous)
