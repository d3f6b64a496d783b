"""Ctrl-C that always stops a command.

Python turns SIGINT into KeyboardInterrupt in whatever code the main thread runs at that moment;
when that is a finaliser (`__del__`, a callback run as an object is freed), the interpreter prints
"Exception ignored" and goes on, and a long run would finish as if nothing had been pressed. So
while a command runs, the handler also notes the interrupt, and the loops of the command (each
step, each frame, each finished ensemble member) raise it again if it was swallowed."""

from __future__ import annotations

import signal
import threading
from contextlib import contextmanager
from typing import Iterable, Iterator, TypeVar

T = TypeVar("T")


class _Noted:
    received = False


def _note_and_interrupt(signum, frame):
    _Noted.received = True
    raise KeyboardInterrupt


@contextmanager
def interrupts_noted() -> Iterator[None]:
    """Notes SIGINT for the block, where Python's own handler is in place (so an embedding program
    that ignores or handles SIGINT itself keeps its choice) and only in the main thread."""
    _Noted.received = False
    if (threading.current_thread() is not threading.main_thread()
            or signal.getsignal(signal.SIGINT) is not signal.default_int_handler):
        yield
        return
    signal.signal(signal.SIGINT, _note_and_interrupt)
    try:
        yield
    finally:
        signal.signal(signal.SIGINT, signal.default_int_handler)


def raise_if_interrupted() -> None:
    if _Noted.received:
        raise KeyboardInterrupt


def checked(iterable: Iterable[T]) -> Iterator[T]:
    """The items of `iterable`, stopping with KeyboardInterrupt before any item once SIGINT came."""
    for item in iterable:
        raise_if_interrupted()
        yield item
