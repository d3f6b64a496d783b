"""Where the chunks of an ensemble run: in the calling thread, on a thread pool, or on a Dask cluster.

Each executor yields (chunk index, chunk partial) as chunks finish, in whatever order they finish;
the caller merges them in chunk order, so the executor never changes the result. `on_members(n)`
reports n more members done, from any thread.
"""

from __future__ import annotations

import uuid
from concurrent.futures import ThreadPoolExecutor, as_completed
from dataclasses import replace
from typing import Callable, Iterator

from .ensemble_members import run_chunk
from .ensemble_partials import ChunkPartial
from .ensemble_spec import EnsembleError, EnsembleSpec

Finished = Iterator[tuple[int, ChunkPartial]]


def run_sequential(spec: EnsembleSpec, on_members: Callable[[int], None]) -> Finished:
    for chunk_index, members in enumerate(spec.chunks()):
        yield chunk_index, run_chunk(spec, members, lambda: on_members(1))


def run_threads(spec: EnsembleSpec, workers: int, on_members: Callable[[int], None]) -> Finished:
    """One simulator per thread at a time: a chunk builds its members' simulators in its thread.
    The simulator's calls release the interpreter lock, so the threads step in parallel."""
    pool = ThreadPoolExecutor(max_workers=workers, thread_name_prefix="marlinth-ensemble")
    try:
        futures = {pool.submit(run_chunk, spec, members, lambda: on_members(1)): chunk_index
                   for chunk_index, members in enumerate(spec.chunks())}
        for future in as_completed(futures):
            yield futures[future], future.result()
    finally:
        # On an error (or an interrupt) the chunks not started yet are dropped; running ones finish.
        pool.shutdown(wait=True, cancel_futures=True)


def connect(address: str, timeout: float):
    """A client of the scheduler at `address`, or one clear error when there is none within `timeout`."""
    try:
        from distributed import Client
    except ModuleNotFoundError:
        raise EnsembleError("running on a Dask cluster needs dask.distributed: install the ensemble extra "
                            "(pip install 'marlinth[ensemble]')") from None
    try:
        return Client(address, timeout=f"{timeout}s", set_as_default=False)
    except (OSError, TimeoutError, ValueError, TypeError) as error:
        reason = str(error).splitlines()[0] if str(error) else type(error).__name__
        raise EnsembleError(f"cannot reach the Dask scheduler at {address!r} within {timeout:g} s: {reason}") from None


def run_dask(spec: EnsembleSpec, scheduler, on_members: Callable[[int], None], connect_timeout: float) -> Finished:
    """`scheduler` is an address (a client is opened and closed here) or a `distributed.Client`.

    The spec, with the map as the file's bytes so workers need no shared folder, goes to every
    worker once; each task then names only its chunk of member indices and returns the chunk's
    partial sums."""
    client = connect(scheduler, connect_timeout) if isinstance(scheduler, str) else scheduler
    from distributed import as_completed as completed_futures

    try:
        shared = client.scatter(replace(spec, map=spec.map.portable()), broadcast=True, hash=False)
        run_id = uuid.uuid4().hex
        futures = [client.submit(run_chunk, shared, members, key=f"marlinth-ensemble-{run_id}-{chunk_index}",
                                 pure=False)
                   for chunk_index, members in enumerate(spec.chunks())]
        chunk_of = {future.key: chunk_index for chunk_index, future in enumerate(futures)}
        try:
            for future in completed_futures(futures, loop=client.loop):
                partial = _result(future)
                future.release()
                on_members(partial.count)
                yield chunk_of[future.key], partial
        finally:
            client.cancel(futures)
    finally:
        if client is not scheduler:
            client.close()


def _result(future) -> ChunkPartial:
    try:
        return future.result()
    except EnsembleError:
        raise
    except Exception as error:  # a worker without the package, a lost worker, ...
        raise EnsembleError(f"a Dask worker failed: {type(error).__name__}: {error}") from None
