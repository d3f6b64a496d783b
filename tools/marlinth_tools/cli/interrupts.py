"""Ctrl-C that always stops a command, and leaves its output as it was.

While a command runs, SIGINT raises KeyboardInterrupt, so that the command cleans up (the output
folder is left as it was) before `main` ends the process (see interrupted_exit).

Python turns SIGINT into KeyboardInterrupt in whatever code the main thread runs at that moment;
when that is a finaliser (`__del__`, a callback run as an object is freed), the interpreter
swallows it and goes on, and a long run would finish as if nothing had been pressed. So the
handler also notes every interrupt, and the loops of the command (each step, each frame, each
finished ensemble member) raise it again if it was swallowed."""

from __future__ import annotations

import signal
import threading
from contextlib import contextmanager
from typing import Iterable, Iterator, TypeVar

from .interrupted_exit import Noted, end_at_once, settle_as_command

T = TypeVar("T")


def _note_and_interrupt(signum, frame):
    Noted.received = True
    if Noted.holding or Noted.settled:  # held: raised when the block that holds interrupts back ends
        return
    raise KeyboardInterrupt


@contextmanager
def interrupts_noted() -> Iterator[None]:
    """Notes SIGINT for the block, where Python's own handler (or the command's) is in place and only
    in the main thread; an interrupt raises KeyboardInterrupt there, until `outputs_in_place`."""
    Noted.received = False
    Noted.settled = False
    previous = signal.getsignal(signal.SIGINT)
    if (threading.current_thread() is not threading.main_thread()
            or previous not in (signal.default_int_handler, end_at_once)):
        yield
        return
    signal.signal(signal.SIGINT, _note_and_interrupt)
    try:
        yield
    finally:
        if Noted.settled and Noted.as_command:
            settle_as_command()
        else:
            signal.signal(signal.SIGINT, previous)


def outputs_in_place() -> None:
    """The command's outputs are complete and in place: from now on Ctrl-C no longer stops it (it
    would say "interrupted" over a finished job) and the command ends with its own exit code. An
    interrupt that came while the outputs were moved into place is dropped."""
    Noted.settled = True
    Noted.received = False
    if threading.current_thread() is threading.main_thread():
        settle_as_command()


def raise_if_interrupted() -> None:
    if Noted.received and not Noted.settled:
        raise KeyboardInterrupt


def checked(iterable: Iterable[T]) -> Iterator[T]:
    """The items of `iterable`, stopping with KeyboardInterrupt before any item once SIGINT came."""
    for item in iterable:
        raise_if_interrupted()
        yield item


@contextmanager
def interrupts_held() -> Iterator[None]:
    """Holds Ctrl-C back for the block (moving files into place, cleaning up, which a second Ctrl-C
    must not cut short); one that came meanwhile is raised as the block ends.

    The signal is blocked in the main thread, and the command's handler also notes it and returns:
    blocked in one thread, the operating system hands it to another (tqdm's monitor, a pool's
    worker), and Python runs its handler in the main thread all the same."""
    if threading.current_thread() is not threading.main_thread() or Noted.holding:
        yield
        return
    blocking = hasattr(signal, "pthread_sigmask")
    previous = signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGINT}) if blocking else None
    Noted.holding = True
    try:
        yield
    finally:
        Noted.holding = False
        if blocking:
            signal.pthread_sigmask(signal.SIG_SETMASK, previous)  # one pending is delivered now
    raise_if_interrupted()
