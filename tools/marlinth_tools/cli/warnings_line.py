"""Warnings on stderr, one line each: the run goes on.

The model layer warns through Python's `warnings` (a ModelWarning); `model_warnings_shown()` prints
each as "marlinth-sim: warning: ..." while a command runs, instead of Python's two-line form."""

from __future__ import annotations

import sys
import warnings
from contextlib import contextmanager


def warn(message: str) -> None:
    if sys.stderr is not None:
        print(f"marlinth-sim: warning: {message}", file=sys.stderr, flush=True)


@contextmanager
def model_warnings_shown():
    from ..model import ModelWarning

    def show(message, category, filename, lineno, file=None, line=None):
        if issubclass(category, ModelWarning):
            warn(str(message))
        else:
            previous(message, category, filename, lineno, file, line)

    with warnings.catch_warnings():
        warnings.simplefilter("always", ModelWarning)
        previous = warnings.showwarning
        warnings.showwarning = show
        yield
