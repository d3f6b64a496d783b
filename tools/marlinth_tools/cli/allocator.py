"""The C library's allocator, set once per command: large buffers go straight back to the system.

A run whose forcing changes in time hands the simulator new current fields before every step, and
the simulator frees the old ones: buffers of megabytes on a large map, many threads at once in an
ensemble. glibc serves such buffers with mmap and returns them when freed, but raises that
threshold each time one is freed, after which they come from the heap and stay there: the peak
memory then climbs for the first hundred steps or so before it levels off. Fixing the threshold
keeps it flat from the first step. Elsewhere (another C library) nothing is done."""

from __future__ import annotations

import ctypes
import ctypes.util

M_MMAP_THRESHOLD = -3        # mallopt's parameter number in glibc's malloc.h
LARGE_BUFFER = 128 * 1024    # glibc's own default threshold, kept fixed


def return_large_buffers() -> bool:
    """True when the threshold was fixed (glibc), False when there is no such setting here."""
    name = ctypes.util.find_library("c")
    if not name:
        return False
    try:
        libc = ctypes.CDLL(name)
        mallopt = libc.mallopt
    except (OSError, AttributeError):
        return False
    mallopt.argtypes = (ctypes.c_int, ctypes.c_int)
    mallopt.restype = ctypes.c_int
    return bool(mallopt(M_MMAP_THRESHOLD, LARGE_BUFFER))
