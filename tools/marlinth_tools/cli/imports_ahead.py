"""A module imported on a thread of its own while the run goes on.

Importing the drawing (matplotlib above all) takes about 0.4 s, as long as a whole run on a large
map; the steps run without the interpreter lock, so the import costs little beside them. The caller
imports the module again where it needs it: that waits for this import if it is still going, and
raises its error, if any, there (here the error is dropped)."""

from __future__ import annotations

import importlib
import threading


def import_ahead(name: str) -> threading.Thread:
    def run() -> None:
        try:
            importlib.import_module(name)
        except BaseException:  # imported again, with its error, where it is needed
            pass

    thread = threading.Thread(target=run, name=f"import-{name}", daemon=True)
    thread.start()
    return thread
