"""What an ensemble is: one map, one set of parameters and reset inputs, and how many members.

An `EnsembleSetup` is all a worker needs to run any member, so it is what travels to threads and to
Dask workers; simulators never do. It is checked once, in the process that starts the ensemble.
"""

from __future__ import annotations

import contextlib
import tempfile
from dataclasses import dataclass, field, replace
from pathlib import Path
from typing import Iterator

import numpy as np

from ..maps import MapError, MapSource, resolve_map
from ..scenario import Parameters, ResetInputs

# Member indices and the base seed are the two 32-bit words that seed a member's draws.
SEED_WORD_LIMIT = 2**32


class EnsembleError(RuntimeError):
    """The ensemble cannot run: a map or scenario the simulator rejects, an unreachable scheduler.
    The message is meant for the user as it is."""


@dataclass(frozen=True, eq=False)
class EnsembleMap:
    """The map as a worker can rebuild it: a file path (this machine), the bytes of the file (any
    machine), or the cell values as a matrix. The simulator reads a file itself, so a file is sent
    as its bytes rather than as the values another reader would make of it."""

    name: str
    path: Path | None = None
    text: bytes | None = None
    matrix: np.ndarray | None = None

    @classmethod
    def from_argument(cls, map_: "EnsembleMap | MapSource | str | Path | np.ndarray") -> "EnsembleMap":
        """A map file path or bundled name, a `MapSource`, or a 2-D array of cell values."""
        if isinstance(map_, EnsembleMap):
            return map_
        if isinstance(map_, MapSource):
            return cls(name=map_.name, path=map_.path)
        if isinstance(map_, (str, Path)):
            try:
                source = resolve_map(str(map_))
            except MapError as error:
                raise EnsembleError(str(error)) from None
            return cls(name=source.name, path=source.path)
        matrix = np.asarray(map_)
        if matrix.ndim != 2 or not (np.issubdtype(matrix.dtype, np.integer) or matrix.dtype == bool):
            raise ValueError(f"a map matrix must be a 2-D array of integers, got a {matrix.ndim}-D "
                             f"{matrix.dtype} array")
        return cls(name=f"{matrix.shape[0]} x {matrix.shape[1]} matrix", matrix=matrix.astype(np.int32))

    def portable(self) -> "EnsembleMap":
        """The same map without a reference to this machine's files, for workers elsewhere."""
        if self.path is None:
            return self
        try:
            text = self.path.read_bytes()
        except OSError as error:
            raise EnsembleError(f"cannot read map {str(self.path)!r}: {error.strerror or error}") from None
        return replace(self, path=None, text=text)

    @contextlib.contextmanager
    def opened(self) -> Iterator[str | np.ndarray]:
        """The first argument of the simulator's constructor: a path or the matrix. Bytes are written
        to a temporary file under the map's own name, so the simulator's messages name it."""
        if self.path is not None:
            yield str(self.path)
        elif self.matrix is not None:
            yield self.matrix
        else:
            with tempfile.TemporaryDirectory(prefix="marlinth-map-") as folder:
                path = Path(folder) / (Path(self.name).name or "map.csv")
                path.write_bytes(self.text or b"")
                yield str(path)


@dataclass(frozen=True, eq=False)
class EnsembleSetup:
    """`params.random_seed` is not used: every member gets its own seed from (base_seed, index).
    `inputs.wind`, when given, is the centre the members' winds are drawn around."""

    map: EnsembleMap
    members: int
    steps: int
    params: Parameters = field(default_factory=Parameters)
    inputs: ResetInputs = field(default_factory=ResetInputs)
    base_seed: int = 0
    wind_spread: float = 0.0
    gaussian: bool = True                # which normalized density the end-of-run statistics use
    # Current fields that change in time: (v, u), each steps x y_size x x_size, handed to every member
    # before each step (by a reset that draws nothing); None keeps the fields of the reset.
    step_fields: tuple[np.ndarray, np.ndarray] | None = None

    def check(self) -> None:
        """ValueError with a message for the user when a number is out of its range."""
        _whole_number("members", self.members, 1, SEED_WORD_LIMIT)
        _whole_number("steps", self.steps, 0, 2**31 - 1)
        _whole_number("base seed", self.base_seed, 0, SEED_WORD_LIMIT - 1)
        spread = float(self.wind_spread)
        if not np.isfinite(spread) or spread < 0:
            raise ValueError(f"the wind spread must be a finite number of at least 0, got {self.wind_spread}")
        if spread > 0 and self.inputs.wind is None:
            raise ValueError("a wind spread needs a wind to spread around (give the wind)")
        if self.inputs.wind is not None and np.shape(self.inputs.wind) != (2,):
            raise ValueError(f"the wind must be 2 numbers (along x, along y), got shape {np.shape(self.inputs.wind)}")
        if self.step_fields is not None:
            v, u = self.step_fields
            if np.ndim(v) != 3 or np.shape(v) != np.shape(u) or np.shape(v)[0] != self.steps:
                raise ValueError(f"the fields per step must be two arrays of {self.steps} fields each, "
                                 f"got shapes {np.shape(v)} and {np.shape(u)}")

    def portable(self) -> "EnsembleSetup":
        """The setup as it travels to workers elsewhere: the map as the file's bytes."""
        return replace(self, map=self.map.portable())

    def blocks(self, size: int) -> Iterator[range]:
        """Member indices in blocks of `size`, a power of two, in index order: blocks whose sums add
        up along the same tree whatever the size (see partials)."""
        _whole_number("block size", size, 1, 2**30)
        if size & (size - 1):
            raise ValueError(f"the block size must be a power of two, got {size}")
        return (range(start, min(start + size, self.members)) for start in range(0, self.members, size))


def _whole_number(what: str, value, low: int, high: int) -> None:
    if isinstance(value, bool) or not isinstance(value, (int, np.integer)):
        raise ValueError(f"the {what} must be a whole number, got {value!r}")
    if not low <= value <= high:
        raise ValueError(f"the {what} must be from {low} to {high}, got {value}")
