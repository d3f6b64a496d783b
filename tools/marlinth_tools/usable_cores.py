"""The number of cores this process may run on, on every supported Python."""

from __future__ import annotations

import os


def usable_cores() -> int | None:
    """The cores this process may use (its CPU affinity, not the machine's count), or None when
    unknown. os.process_cpu_count() says exactly this from Python 3.13 on; before, the affinity
    mask gives it where the system has one, and the machine's count is the last resort."""
    if hasattr(os, "process_cpu_count"):
        return os.process_cpu_count()
    if hasattr(os, "sched_getaffinity"):
        return len(os.sched_getaffinity(0))
    return os.cpu_count()
