"""The simulator's notices, captured from the process's standard output and counted by kind.

The simulator writes its notices ("something really bad happened with simulator, particle spawned
outside map" for a release attempt that fell off the map, "looked for too long" for a free-cell
search that gave up, the text of a rejected reset, ...) to file descriptor 1 from C++, not through
Python's `sys.stdout`. A run can print thousands of them. `capture_notices()` points descriptor 1 at
a temporary file for as long as it is active, so that they can be counted (and shown only on
request) instead of flooding the terminal.

Descriptor 1 belongs to the whole process, so the capture does too: it is shared by every thread,
started by the first user and ended by the last. A capture can therefore tell how many notices of a
kind were written, but not by which thread. Callers that need a count per simulator either run
alone, or arrange that only one thread at a time can write the kind of notice they count (see
`exclusive_window`).

While a capture is active, Python's own `sys.stdout` is pointed at the original standard output, so
nothing the program prints is captured by accident. The C library buffers descriptor 1 on its own;
it is flushed before every read of the file and before the descriptor is restored.
"""

from __future__ import annotations

import ctypes
import io
import os
import sys
import tempfile
import threading
from collections import Counter
from contextlib import contextmanager
from dataclasses import dataclass
from typing import Iterator

SPAWNED_OUTSIDE = "something really bad happened with simulator, particle spawned outside map"
LOOKED_TOO_LONG = "looked for too long"
SEED_NOTICE = "no seed specified (-1), using random seed"

# Kinds the tools count, by the text that identifies them. Other lines (a rejected reset prints its
# message before raising it; a missing map file its red notice) are counted as "other".
KINDS = {
    "spawned_outside": SPAWNED_OUTSIDE,
    "looked_too_long": LOOKED_TOO_LONG,
    "consistency": "something weird happened, erased particle where should be none",
    "seed": SEED_NOTICE,
}

_libc = ctypes.CDLL(None)


def flush_c_stdout() -> None:
    """Writes out what the C library (and the C++ streams synchronised with it) still buffers."""
    _libc.fflush(None)


def count_kinds(text: bytes) -> Counter:
    """Notices of each kind in `text`. Kinds are counted by occurrence, not by line: two threads
    writing at once may interleave a notice with another's newline."""
    counts = Counter()
    decoded = text.decode("utf-8", errors="replace")
    for kind, marker in KINDS.items():
        found = decoded.count(marker)
        if found:
            counts[kind] = found
    known = sum(counts.values())
    lines = decoded.count("\n")
    if lines > known:
        counts["other"] = lines - known
    return counts


@dataclass
class _Shared:
    users: int
    saved_fd: int | None       # the original descriptor 1 (None: there was none)
    file_fd: int               # the temporary file descriptor 1 now writes to (appending)
    python_stdout: object      # sys.stdout as it was, restored at the end (None: left alone)
    passthrough: int           # users that want the raw notices shown as well


class _StdoutCapture:
    """The one capture of descriptor 1 of this process; see the module's description."""

    def __init__(self) -> None:
        self._lock = threading.Lock()
        self._shared: _Shared | None = None
        # Held by a caller that must be the only writer of the notices it counts (see exclusive_window).
        self.exclusive = threading.Lock()

    def start(self, passthrough: bool) -> None:
        with self._lock:
            if self._shared is None:
                self._shared = self._redirect()
            self._shared.users += 1
            self._shared.passthrough += passthrough

    def stop(self, passthrough: bool) -> None:
        with self._lock:
            shared = self._shared
            shared.users -= 1
            shared.passthrough -= passthrough
            if shared.users == 0:
                self._restore(shared)
                self._shared = None

    def end_offset(self) -> int:
        flush_c_stdout()
        return os.fstat(self._shared.file_fd).st_size

    def read(self, start: int, end: int) -> bytes:
        """The bytes written between two offsets; passed through to the original standard output
        when a user asked for the raw notices."""
        shared = self._shared
        chunks = []
        while start < end:
            chunk = os.pread(shared.file_fd, min(end - start, 1 << 20), start)
            if not chunk:
                break
            chunks.append(chunk)
            start += len(chunk)
        text = b"".join(chunks)
        if shared.passthrough and text and shared.saved_fd is not None:
            os.write(shared.saved_fd, text)
        return text

    def count(self, start: int, end: int) -> Counter:
        """Counts kinds between two offsets, a megabyte at a time (a run may write many): each
        block is counted up to its last newline, the rest carried over to the next block."""
        counts = Counter()
        carry = b""
        while start < end:
            stop = min(end, start + (1 << 20))
            data = carry + self.read(start, stop)
            start = stop
            cut = data.rfind(b"\n") + 1 if start < end and len(data) < (1 << 22) else len(data)
            counts.update(count_kinds(data[:cut]))
            carry = data[cut:]
        if carry:
            counts.update(count_kinds(carry))
        return counts

    @staticmethod
    def _redirect() -> _Shared:
        python_stdout = None
        try:
            if sys.stdout is not None and sys.stdout.fileno() == 1:
                python_stdout = sys.stdout
        except (AttributeError, ValueError, io.UnsupportedOperation):
            pass  # sys.stdout is no file (a test's StringIO): it does not write to descriptor 1
        if python_stdout is not None:
            python_stdout.flush()
        flush_c_stdout()
        # Appending, so that every thread's write lands after the others'; the name goes at once.
        handle, name = tempfile.mkstemp(prefix="marlinth-notices-")
        os.close(handle)
        file_fd = os.open(name, os.O_RDWR | os.O_APPEND)
        os.unlink(name)
        try:
            saved_fd = os.dup(1)
        except OSError:
            saved_fd = None  # no standard output at all (closed by the caller): nothing to go back to
        os.dup2(file_fd, 1)
        if saved_fd is None:
            python_stdout = None
        if python_stdout is not None:
            # Python's prints go on to the terminal (or wherever descriptor 1 pointed).
            sys.stdout = io.TextIOWrapper(os.fdopen(os.dup(saved_fd), "wb", buffering=0),
                                          encoding=python_stdout.encoding, errors=python_stdout.errors,
                                          line_buffering=True)
        return _Shared(users=0, saved_fd=saved_fd, file_fd=file_fd, python_stdout=python_stdout, passthrough=0)

    @staticmethod
    def _restore(shared: _Shared) -> None:
        flush_c_stdout()
        if shared.python_stdout is not None:
            sys.stdout.flush()
            replacement = sys.stdout
            sys.stdout = shared.python_stdout
            replacement.close()
        if shared.saved_fd is None:
            os.close(1)
        else:
            os.dup2(shared.saved_fd, 1)
            os.close(shared.saved_fd)
        os.close(shared.file_fd)


_CAPTURE = _StdoutCapture()


class NoticeCapture:
    """A user's view of the shared capture: the notices written since it started, or since the
    last `take`."""

    def __init__(self) -> None:
        self._offset = _CAPTURE.end_offset()
        self._start = self._offset
        self.totals = Counter()  # kinds counted by `take` so far

    def take(self) -> Counter:
        """Notices written (by any thread) since the last take; adds them to `totals`."""
        end = _CAPTURE.end_offset()
        counts = _CAPTURE.count(self._offset, end)
        self._offset = end
        self.totals.update(counts)
        return counts

    def all_since_start(self) -> Counter:
        """Every notice written by any thread since this capture started, without moving `take`."""
        return _CAPTURE.count(self._start, _CAPTURE.end_offset())

    @contextmanager
    def exclusive_window(self) -> Iterator[Counter]:
        """For a caller that counts notices only it can write while it holds the window (say, the
        off-map release notices of the one simulator whose sources reach the map's edge): the
        returned counter is filled, on leaving, with the notices written during the window. Other
        threads keep running; only callers of this method wait for each other."""
        counts = Counter()
        with _CAPTURE.exclusive:
            start = _CAPTURE.end_offset()
            try:
                yield counts
            finally:
                end = _CAPTURE.end_offset()
                counts.update(_CAPTURE.count(start, end))


@contextmanager
def capture_notices(passthrough: bool = False) -> Iterator[NoticeCapture]:
    """Captures the process's standard output while the block runs. With `passthrough`, what is
    read from the capture is also written to the original standard output (a `--verbose` view)."""
    _CAPTURE.start(passthrough)
    try:
        yield NoticeCapture()
    finally:
        _CAPTURE.stop(passthrough)
