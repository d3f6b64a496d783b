"""A file written on a thread of its own while the caller goes on with other work.

The .npz of a large map is hundreds of megabytes, and writing it (the checksum and the system's
writes) runs without the interpreter lock, and so does a PNG's compression: so they cost little
beside the pictures drawn meanwhile.

    with written_aside(outputs.save_arrays, result, staging / "final_state.npz", given):
        draw the pictures

The block ends once the file is written; an error of the writer is raised there, as if it had been
written in the block. A Ctrl-C while the block waits for the writer waits on until the writer is done
(the staging folder must not be removed under it) and is then raised."""

from __future__ import annotations

import threading
from contextlib import contextmanager
from typing import Callable, Iterator


@contextmanager
def written_aside(write: Callable[..., None], *args, **kwargs) -> Iterator[None]:
    failures: list[BaseException] = []

    def run() -> None:
        try:
            write(*args, **kwargs)
        except BaseException as failure:  # raised again in the calling thread
            failures.append(failure)

    writer = threading.Thread(target=run, name="file-writer", daemon=True)
    writer.start()
    try:
        yield
    finally:
        interrupted = None
        while writer.is_alive():
            try:
                writer.join()
            except KeyboardInterrupt as interrupt:
                interrupted = interrupt
        if interrupted is not None:
            raise interrupted
    if failures:
        raise failures[0]
