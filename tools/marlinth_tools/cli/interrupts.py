"""Ctrl-C that always stops a command, with one line and exit code 130, whenever it comes.

As a command (`marlinth-sim`, `python -m marlinth_tools`) the process takes SIGINT over before it
imports anything heavy (`start_as_command`, called first thing by `marlinth_tools.cli`): until a
command runs, nothing has been written, so an interrupt ends the process at once. While a command
runs, SIGINT raises KeyboardInterrupt, so that the command cleans up (the output folder is left as
it was), and `main` then ends the process the same way. Ending means: SIGINT ignored from then on,
the line "marlinth-sim: interrupted" on stderr, both streams flushed and `os._exit(130)`, so that no
interrupt can land in the interpreter's own finalisation, which may then abort.

Python turns SIGINT into KeyboardInterrupt in whatever code the main thread runs at that moment;
when that is a finaliser (`__del__`, a callback run as an object is freed, such as matplotlib's
weakref callbacks), the interpreter swallows it as "Exception ignored" and goes on, and a long run
would finish as if nothing had been pressed. So the handler also notes every interrupt; a command
notes one swallowed in a finaliser silently (no "Exception ignored" report), and the loops of the
command (each step, each frame, each finished ensemble member) raise it again."""

from __future__ import annotations

import os
import signal
import sys
import threading
from contextlib import contextmanager
from typing import Iterable, Iterator, TypeVar

T = TypeVar("T")
PROGRAM = "marlinth-sim"
INTERRUPTED_EXIT_CODE = 130


class _Noted:
    received = False
    as_command = False  # the process is the command, and ends itself on an interrupt


def _note_and_interrupt(signum, frame):
    _Noted.received = True
    raise KeyboardInterrupt


def _end_at_once(signum, frame):
    end_interrupted()


def _run_as_command() -> bool:
    """Whether this process is `marlinth-sim` or `python -m marlinth_tools` (and not a program
    that imports the package, whose Ctrl-C stays its own)."""
    main = sys.modules.get("__main__")
    spec = getattr(main, "__spec__", None)
    if spec is not None and spec.name == "marlinth_tools.__main__":
        return True
    script = os.path.basename(getattr(main, "__file__", None) or "")
    return script == PROGRAM or script.startswith((f"{PROGRAM}.", f"{PROGRAM}-script"))


def start_as_command() -> None:
    """Takes SIGINT over when this process is the command and Python's own handler is still in place
    (so an embedding program that ignores or handles SIGINT itself keeps its choice)."""
    if _Noted.as_command or not _run_as_command():
        return
    if threading.current_thread() is not threading.main_thread():
        return
    if signal.getsignal(signal.SIGINT) is not signal.default_int_handler:
        return
    _Noted.as_command = True
    signal.signal(signal.SIGINT, _end_at_once)
    previous_hook = sys.unraisablehook

    def note_swallowed_interrupts(report):
        if report.exc_type is not None and issubclass(report.exc_type, KeyboardInterrupt):
            _Noted.received = True  # raised again by the command's next check
            return
        previous_hook(report)

    sys.unraisablehook = note_swallowed_interrupts


def end_interrupted() -> int:
    """As the command: ends the process with the one line and exit code 130. Otherwise (main called
    from a program or a test): prints the line and returns 130."""
    if not _Noted.as_command:
        print(f"{PROGRAM}: interrupted", file=sys.stderr)
        return INTERRUPTED_EXIT_CODE
    signal.signal(signal.SIGINT, signal.SIG_IGN)  # the decision is made: a second Ctrl-C changes nothing
    for stream in (sys.stdout, sys.stderr):
        try:
            stream.flush()
        except BaseException:  # a closed or broken stream: nothing more can be said there
            pass
    try:
        os.write(2, f"{PROGRAM}: interrupted\n".encode())
    except OSError:
        pass
    os._exit(INTERRUPTED_EXIT_CODE)


@contextmanager
def interrupts_noted() -> Iterator[None]:
    """Notes SIGINT for the block, where Python's own handler (or the command's) is in place and only
    in the main thread; an interrupt raises KeyboardInterrupt there."""
    _Noted.received = False
    previous = signal.getsignal(signal.SIGINT)
    if (threading.current_thread() is not threading.main_thread()
            or previous not in (signal.default_int_handler, _end_at_once)):
        yield
        return
    signal.signal(signal.SIGINT, _note_and_interrupt)
    try:
        yield
    finally:
        signal.signal(signal.SIGINT, previous)


def raise_if_interrupted() -> None:
    if _Noted.received:
        raise KeyboardInterrupt


def checked(iterable: Iterable[T]) -> Iterator[T]:
    """The items of `iterable`, stopping with KeyboardInterrupt before any item once SIGINT came."""
    for item in iterable:
        raise_if_interrupted()
        yield item


@contextmanager
def interrupts_held() -> Iterator[None]:
    """Holds SIGINT back for the block (in the main thread, where Python handles signals): for
    cleanup that a second Ctrl-C must not cut short. A SIGINT that arrived meanwhile is delivered on
    leaving."""
    if not hasattr(signal, "pthread_sigmask") or threading.current_thread() is not threading.main_thread():
        yield
        return
    previous = signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGINT})
    try:
        yield
    finally:
        signal.pthread_sigmask(signal.SIG_SETMASK, previous)
