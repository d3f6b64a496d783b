"""Threads that run a batch's work in shares, one share per thread, every step.

Each share has a worker thread of its own; the calling thread starts a step's round of work and
waits for it at a gate of the compiled kernels (`_batch_kernels.Gate`). A thread that waits there
(a worker for the next round, the caller for the workers to finish) first watches the gate for
SPIN_SECONDS without the interpreter lock and only then sleeps, and the calling thread holds no
interpreter lock while the workers run: on some machines a thread that sleeps, for the gate or for
the interpreter lock, takes tens of microseconds to wake, as long as a whole batch step on a small
map, so a pool that sleeps between steps (ThreadPoolExecutor), or whose caller works a share of its
own, loses more than its second thread gains. With one share the calling thread does it itself.

A worker holds no reference to the pool while it waits, so an unused pool is collected and its
workers end; `close()` ends them at once. A failure in a share is raised by `run` once every share
is done (the first one, by share). A process forked from the one that made the pool has none of its
workers: there `run` refuses to wait for them."""

from __future__ import annotations

import os
import threading
import weakref

from ._batch_kernels import Gate

# How long a waiting thread watches the gate before it sleeps: a few small-map batch steps.
SPIN_SECONDS = 2e-4


class ShareThreads:
    def __init__(self, shares: list):
        self.shares = shares
        self._gate = Gate(SPIN_SECONDS)
        self._work = None
        self._failures: list = [None] * len(shares)
        self._rounds = 0
        self._process = os.getpid()
        workers = len(shares) if len(shares) > 1 else 0
        self._threads = [threading.Thread(target=_worker, args=(self._gate, weakref.ref(self), k), daemon=True,
                                          name=f"spill-env-{k}") for k in range(workers)]
        for thread in self._threads:
            thread.start()
        # Not at exit: a worker woken while the interpreter shuts down could not take its lock back.
        weakref.finalize(self, self._gate.close).atexit = False

    def run(self, work) -> None:
        """work(share) for every share, at the same time; returns when all are done."""
        if not self._threads:
            work(self.shares[0])
            return
        if os.getpid() != self._process:
            raise RuntimeError("these environments' threads belong to the process that made them; make the "
                               "environments again in this process")
        self._work = work
        self._rounds += 1
        try:
            self._gate.run_round(self._rounds * len(self._threads))
        finally:
            self._work = None
        failures = [failure for failure in self._failures if failure is not None]
        self._failures = [None] * len(self.shares)
        if failures:
            raise failures[0]

    def close(self) -> None:
        self._gate.close()
        for thread in self._threads:
            thread.join()
        self._threads = []


def _worker(gate: Gate, pool_ref, k: int) -> None:
    seen = 0
    while True:
        seen = gate.finish_and_wait(seen)
        if seen < 0:
            return
        pool = pool_ref()
        try:
            if pool is not None:
                pool._work(pool.shares[k])
        except BaseException as failure:  # handed to the caller, which raises it
            pool._failures[k] = failure
        pool = None
