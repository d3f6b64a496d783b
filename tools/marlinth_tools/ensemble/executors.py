"""Where the members of an ensemble run: in the calling thread, on a thread pool, or on a Dask cluster.

Each executor splits the members into blocks (see partials: any power-of-two block size
gives the same bits) and yields (block index, block partial) as blocks finish, in whatever order
they finish; the caller adds them up in block order. `on_members(n)` reports n more members done,
in the calling thread.
"""

from __future__ import annotations

import gc
import time
import uuid
from concurrent.futures import FIRST_COMPLETED, ThreadPoolExecutor, wait
from contextlib import contextmanager
from typing import Callable, Iterator

from .members import run_block
from .partials import Partial
from .scheduler_probe import ProbeError, probe_scheduler
from .setup import EnsembleError, EnsembleSetup

Finished = Iterator[tuple[int, Partial]]
# Automatic block sizes stop here: larger blocks would gain little and balance worse.
MAX_AUTO_BLOCK = 64
MAX_CONNECT_WAIT = 24 * 3600.0  # seconds


def choose_block_size(members: int, workers: int) -> int:
    """Members per task: the largest power of two that still gives every worker a task (a task's
    set-up, such as opening the forcing, is paid once for all its members), at most MAX_AUTO_BLOCK."""
    size = 1
    while size * 2 <= MAX_AUTO_BLOCK and members // (size * 2) >= max(1, workers):
        size *= 2
    return size


def run_sequential(setup: EnsembleSetup, on_members: Callable[[int], None], runner=run_block) -> Finished:
    yield 0, runner(setup, range(setup.members), lambda: on_members(1))


def run_threads(setup: EnsembleSetup, workers: int, on_members: Callable[[int], None], block_size: int = 1,
                runner=run_block) -> Finished:
    """Blocks of `block_size` members a task (one by default, so the threads end together); a few
    tasks per thread are queued at a time, so that a large ensemble does not hold a future per
    member. The simulator's calls release the interpreter lock."""
    blocks = enumerate(setup.blocks(block_size))
    pool = ThreadPoolExecutor(max_workers=workers, thread_name_prefix="marlinth-ensemble")
    running = {}

    def submit_next() -> None:
        block = next(blocks, None)
        if block is not None:
            running[pool.submit(runner, setup, block[1])] = block[0]

    try:
        for _ in range(4 * workers):
            submit_next()
        while running:
            done, _ = wait(running, return_when=FIRST_COMPLETED)
            for future in done:
                block_index = running.pop(future)
                partial = future.result()
                submit_next()
                on_members(partial.count)
                yield block_index, partial
    finally:
        # On an error (or an interrupt) nothing new starts; the members running finish.
        pool.shutdown(wait=True, cancel_futures=True)


def connect(address: str, timeout: float):
    """A client of the scheduler at `address`, or one clear error when there is none within `timeout`.

    The scheduler's greeting is checked first (see scheduler_probe), within the timeout; only then
    is Dask's client built, with what is left of it."""
    try:
        from distributed import Client
    except ModuleNotFoundError:
        raise EnsembleError("running on a Dask cluster needs dask.distributed: install the ensemble extra "
                            "(pip install 'marlinth[ensemble]')") from None
    scheme, host, port = check_address(address)

    def unreachable(reason: str) -> EnsembleError:
        return EnsembleError(f"cannot reach the Dask scheduler at {address!r} within {timeout:g} s: {reason}")

    # Longer waits are a day: sockets and event-loop timers overflow on absurd ones (1e12 s).
    wait = min(timeout, MAX_CONNECT_WAIT)
    deadline = time.monotonic() + wait
    if scheme in ("tcp", "tls"):
        ssl_context = None
        if scheme == "tls":
            from distributed.security import Security

            ssl_context = Security().get_connection_args("client").get("ssl_context")
            if ssl_context is None:
                raise unreachable("tls:// needs Dask's TLS settings (distributed.comm.tls.ca-file, "
                                  "client.cert and client.key)")
        try:
            probe_scheduler(scheme, host, port, wait, ssl_context)
        except ProbeError as error:
            raise unreachable(str(error)) from None
    left = max(deadline - time.monotonic(), 0.001)
    # Made and initialised in two steps, so that a client whose construction fails is at hand to
    # be closed (otherwise it is closed only by its own finaliser, which may complain at exit).
    client = Client.__new__(Client)
    reason = None
    with _dask_logs_held():
        try:
            client.__init__(address, timeout=f"{left}s", set_as_default=False)
        except Exception as error:  # whatever a server that greets and then fails makes Dask raise
            reason = str(error).splitlines()[0] if str(error) else type(error).__name__
        if reason is not None:
            # The half-made client and the connection it was given are closed and collected now,
            # while Dask's complaints about them ("Closing dangling stream") are not shown.
            _discard(client)
            del client
            gc.collect()
    if reason is not None:
        raise unreachable(reason)
    return client


@contextmanager
def _dask_logs_held():
    """Dask logs what goes wrong while it connects (a greeting it cannot decode, with its traceback)
    and then raises it; the error it raises is reported in one line, so the log is not shown."""
    import logging

    dask_logger = logging.getLogger("distributed")
    level = dask_logger.level
    dask_logger.setLevel(logging.CRITICAL + 1)
    try:
        yield
    finally:
        dask_logger.setLevel(level)


def _discard(client) -> None:
    """Closes a client whose construction failed, so that nothing of it complains when it is
    collected: its `__del__` closes it again unless it counts as closed."""
    for close in (lambda: client.close(timeout=1), lambda: client._loop_runner.stop()):
        try:
            close()
        except Exception:  # noqa: BLE001  half-made: whatever is missing needs no closing
            pass
    client.status = "closed"


def check_address(address: str) -> tuple[str, str, int | None]:
    """(scheme, host, port) of a scheduler address. A malformed address fails here, with one clear
    error: given to `Client`, it fails half-way through the construction, and the half-built client
    then complains again when it is collected."""
    from distributed.comm.addressing import parse_address, parse_host_port
    from distributed.comm.registry import get_backend

    try:
        scheme, location = parse_address(address)
        get_backend(scheme)
        # Schemes of a scheduler in another process, at a host and port (inproc:// is this process's).
        if scheme not in ("tcp", "tls", "ws", "wss", "ucx"):
            raise ValueError(f"a scheduler of another process is reached over tcp, tls, ws, wss or ucx, "
                             f"not {scheme}")
        host, port = parse_host_port(location)
    except (ValueError, TypeError) as error:
        raise EnsembleError(f"{address!r} is not a Dask scheduler address such as tcp://HOST:8786: "
                            f"{str(error).splitlines()[0] if str(error) else type(error).__name__}") from None
    return scheme, host, port


def run_dask(setup: EnsembleSetup, scheduler, on_members: Callable[[int], None], connect_timeout: float,
             task_size: int | None = None, runner=run_block) -> Finished:
    """`scheduler` is an address (a client is opened and closed here) or a `distributed.Client`.

    The setup, with the map as the file's bytes so workers need no shared folder, goes to every
    worker once; each task then names only its block of member indices and returns the block's
    partial sums."""
    client = connect(scheduler, connect_timeout) if isinstance(scheduler, str) else scheduler
    from distributed import as_completed as completed_futures

    if task_size is None:  # enough tasks to keep every worker thread of the cluster busy
        task_size = choose_block_size(setup.members, sum(client.nthreads().values()) or 1)
    blocks = list(setup.blocks(task_size))

    try:
        shared = client.scatter(setup.portable(), broadcast=True, hash=False)
        run_id = uuid.uuid4().hex
        futures = [client.submit(runner, shared, members, key=f"marlinth-ensemble-{run_id}-{block_index}",
                                 pure=False)
                   for block_index, members in enumerate(blocks)]
        block_of = {future.key: block_index for block_index, future in enumerate(futures)}
        try:
            for future in completed_futures(futures, loop=client.loop):
                partial = _result(future)
                future.release()
                on_members(partial.count)
                yield block_of[future.key], partial
        finally:
            client.cancel(futures)
    finally:
        if client is not scheduler:
            client.close()


def _result(future) -> Partial:
    try:
        return future.result()
    except EnsembleError:
        raise
    except Exception as error:  # a worker without the package, a lost worker, ...
        raise EnsembleError(f"a Dask worker failed: {type(error).__name__}: {error}") from None
