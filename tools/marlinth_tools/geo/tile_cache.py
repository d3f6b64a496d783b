"""Files of arrays kept in the user's cache folder, built once and checked whenever they are read.

A land mask ships compressed for the whole globe, and unpacking it takes seconds and a gigabyte;
a map of a box needs a few tiles of it. So the mask is unpacked once into a cache file whose
arrays are read in place (memory-mapped), only the parts a box touches.

A cache file is a small JSON header (what it holds, what it was built from, where each array
lies and its CRC-32) followed by the arrays. It is written under a temporary name and renamed
into place once complete, so a reader never meets half a file; a lock file keeps two processes
from building the same cache at once (the second waits and then reads the first one's). Every
array is checked against its CRC-32 when read, and the header against the source it was built
from, so a damaged or outdated cache is built again instead of giving wrong water cells."""

from __future__ import annotations

import json
import os
import secrets
import struct
import zlib
from contextlib import contextmanager
from pathlib import Path
from typing import Callable

import numpy as np

MAGIC = b"MARLINTH-CACHE\n"
ALIGNMENT = 64
CACHE_DIR_VARIABLE = "MARLINTH_CACHE_DIR"


class CacheError(Exception):
    """A cache file that is missing, damaged or built from another source."""


def cache_dir() -> Path:
    """$MARLINTH_CACHE_DIR, else the user's cache folder for marlinth (e.g. ~/.cache/marlinth)."""
    chosen = os.environ.get(CACHE_DIR_VARIABLE)
    if chosen:
        return Path(chosen)
    import platformdirs

    return Path(platformdirs.user_cache_dir("marlinth", appauthor=False))


def write_cache(path: Path, source: dict, arrays: dict[str, np.ndarray]) -> None:
    """Writes the arrays and the identity of their source to `path`, whole or not at all."""
    layout, offset = {}, 0
    contiguous = {name: np.ascontiguousarray(array) for name, array in arrays.items()}
    for name, array in contiguous.items():
        layout[name] = {"offset": offset, "dtype": array.dtype.str, "shape": list(array.shape),
                        "crc32": zlib.crc32(array.data) if array.nbytes else 0}
        offset += -(-array.nbytes // ALIGNMENT) * ALIGNMENT
    header = json.dumps({"source": source, "arrays": layout}, sort_keys=True).encode()
    start = -(-(len(MAGIC) + 8 + len(header)) // ALIGNMENT) * ALIGNMENT
    path.parent.mkdir(parents=True, exist_ok=True)
    temporary = path.with_name(f".{path.name}.{os.getpid()}.{secrets.token_hex(4)}.part")
    try:
        with open(temporary, "wb") as out:
            out.write(MAGIC + struct.pack("<Q", len(header)) + header)
            for name, array in contiguous.items():
                out.seek(start + layout[name]["offset"])
                out.write(array.data)
            out.truncate(start + offset)
            out.flush()
            os.fsync(out.fileno())
        os.replace(temporary, path)
    finally:
        temporary.unlink(missing_ok=True)


class CacheFile:
    """A cache file opened for reading: `array(name)` maps an array in place after checking it."""

    def __init__(self, path: Path, source: dict):
        self.path = Path(path)
        try:
            with open(self.path, "rb") as stream:
                head = stream.read(len(MAGIC) + 8)
                if len(head) < len(MAGIC) + 8 or head[:len(MAGIC)] != MAGIC:
                    raise CacheError(f"{self.path} is not a marlinth cache file")
                (length,) = struct.unpack("<Q", head[len(MAGIC):])
                if length > 1 << 24:
                    raise CacheError(f"{self.path} has a damaged header")
                header = json.loads(stream.read(length))
            size = self.path.stat().st_size
        except FileNotFoundError:
            raise CacheError(f"{self.path} does not exist") from None
        except (OSError, ValueError) as error:
            raise CacheError(f"{self.path} cannot be read: {error}") from None
        if header.get("source") != source:
            raise CacheError(f"{self.path} was built from another source")
        self.layout = header["arrays"]
        self.start = -(-(len(MAGIC) + 8 + length) // ALIGNMENT) * ALIGNMENT
        ends = [self.start + entry["offset"] + np.dtype(entry["dtype"]).itemsize * int(np.prod(entry["shape"]))
                for entry in self.layout.values()]
        if max(ends, default=self.start) > size:
            raise CacheError(f"{self.path} is shorter than its header says")
        self._map = np.memmap(self.path, dtype=np.uint8, mode="r") if size else np.zeros(0, np.uint8)

    def raw(self, name: str) -> np.ndarray:
        """The array `name` mapped in place, unchecked (see `array` and `check`)."""
        entry = self.layout[name]
        dtype = np.dtype(entry["dtype"])
        count = int(np.prod(entry["shape"]))
        begin = self.start + entry["offset"]
        return self._map[begin:begin + count * dtype.itemsize].view(dtype).reshape(entry["shape"])

    def array(self, name: str) -> np.ndarray:
        """The array `name`, checked whole against its CRC-32 (for arrays read whole)."""
        values = self.raw(name)
        if (zlib.crc32(values.data) if values.nbytes else 0) != self.layout[name]["crc32"]:
            raise CacheError(f"{self.path}: {name} is damaged")
        return values


def check_crc(path: Path, what: str, data: np.ndarray, expected: int) -> None:
    """Fails (CacheError) when a piece of a cache file read on its own does not match its CRC-32."""
    if zlib.crc32(np.ascontiguousarray(data).data) != int(expected):
        raise CacheError(f"{path}: {what} is damaged")


@contextmanager
def _build_lock(path: Path):
    """Holds an exclusive lock on PATH.lock (where the system has file locks) for the block."""
    try:
        import fcntl
    except ImportError:  # no POSIX locks: two builders then both write, each file whole
        yield
        return
    path.parent.mkdir(parents=True, exist_ok=True)
    with open(path.with_name(path.name + ".lock"), "a+b") as lock:
        fcntl.flock(lock.fileno(), fcntl.LOCK_EX)
        try:
            yield
        finally:
            fcntl.flock(lock.fileno(), fcntl.LOCK_UN)


def open_or_build(path: Path, source: dict, build: Callable[[], dict[str, np.ndarray]],
                  on_build: Callable[[Path], None] | None = None, *, again: bool = False) -> CacheFile:
    """The cache file at `path` built from `source`; built first by `build()` (its arrays) when
    it is missing, damaged or from another source, or when `again` (a damaged piece was found
    in it). `on_build(path)` is told before a build."""
    if not again:
        try:
            return CacheFile(path, source)
        except CacheError:
            pass
    with _build_lock(path):
        if not again:
            try:  # another process may have built it while this one waited for the lock
                return CacheFile(path, source)
            except CacheError:
                pass
        if on_build is not None:
            on_build(path)
        write_cache(path, source, build())
    return CacheFile(path, source)
