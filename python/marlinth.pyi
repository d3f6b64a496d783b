"""A fast grid-based oil-spill simulator: the class `marlinth` and the module's version.

Build a simulator from a map (a map file or an int32 matrix), lay out a scenario with `reset`, advance
it with `step` and read NumPy arrays back: the particle positions, the particles per cell and a
normalised, optionally smoothed density map. One seed reproduces a whole run, bit for bit.

All arrays use the simulator's orientation: x is the row index (the line of a map file, the first
index of `density`) and y the column index. A position is (x, y) in cell units; its cell is
(trunc(x), trunc(y)). A cell whose value is 1 is water; any other value is land.
"""

import os
from collections.abc import Callable
from typing import SupportsFloat, SupportsIndex, TypeAlias, final, overload, type_check_only

import numpy as np
from numpy.typing import ArrayLike, NDArray

__version__: str
"""The package version."""

# The scalar parameters take what the module's argument conversion takes: a real parameter any
# object with __float__ or __index__, an integer parameter only an integer (a float is refused).
_Real: TypeAlias = SupportsFloat | SupportsIndex
_Integer: TypeAlias = SupportsIndex

@type_check_only
class _pybind11_type(type):
    """The metaclass of the classes of the extension module (pybind11's own)."""

@final
class marlinth(metaclass=_pybind11_type):
    """A simulator of one sea area: its map, its parameters, its random engine and its scenario.

    After construction the simulator holds its map and parameters; `reset` lays out a scenario
    (required before the first `step`), `step` advances it. Instances carry no attribute dictionary,
    and every attribute is a read-only view of the simulator's own arrays.
    """

    @overload
    def __init__(
        self,
        _filepath: str | bytes | os.PathLike[str] | os.PathLike[bytes],
        _dt: _Real = 10.0,
        _kw: _Real = 0.5,
        _kc: _Real = 1.0,
        _gamma: _Real = 1.0,
        _flow: _Real = 50.0,
        _number_of_sources: _Integer = 3,
        _max_contamination_value: _Integer = 5,
        _source_fuel: _Integer = 1000,
        _random_seed: _Integer = -1,
        _triangular: bool = False,
    ) -> None:
        """Builds a simulator from a map file, read once here.

        Args:
            _filepath: path of the map file, any path open() takes (str, bytes or os.PathLike such
                as pathlib.Path): lines of integers separated by ',', ' ' or ';' (the separator is
                detected from the first line); line x holds the cells (x, 0), (x, 1), ...
            _dt: length of a step (float); scales every drift and the release threshold.
            _kw: wind factor (float).
            _kc: sea-current factor (float).
            _gamma: jitter scale (float): every move and every release adds gamma * r per
                coordinate, r uniform in [-2, 2).
            _flow: release rate of each source (float).
            _number_of_sources: number of spill sources (32-bit int).
            _max_contamination_value: particles a cell holds before it is full (32-bit int).
            _source_fuel: particles the sources may release in all (32-bit int).
            _random_seed: seed of the simulator's random engine (32-bit int); -1 draws a fresh one.
            _triangular: reset generates triangular instead of sinusoidal sea currents.

        Raises:
            RuntimeError: the file cannot be opened or is a directory ("Could not open file"), its
                first line has no separator ("Could not recognise delimiter in map") or a line has
                fewer values than the first (the message names the line and, when a field that is no
                integer of 32 bits stopped its reading, that field).
            IndexError: a line has more values than the first ("invalid vector subscript").
            MemoryError: a negative `_number_of_sources`.
            TypeError: an argument of the wrong type (a float for an integer parameter, say).
        """

    @overload
    def __init__(
        self,
        base_matrix: ArrayLike,
        _dt: _Real = 10.0,
        _kw: _Real = 0.5,
        _kc: _Real = 1.0,
        _gamma: _Real = 1.0,
        _flow: _Real = 50.0,
        _number_of_sources: _Integer = 3,
        _max_contamination_value: _Integer = 5,
        _source_fuel: _Integer = 1000,
        _random_seed: _Integer = -1,
        _triangular: bool = False,
    ) -> None:
        """Builds a simulator from a map matrix, copied here.

        The other parameters (`_dt` to `_triangular`) are those of the constructor from a map file.

        Args:
            base_matrix: int32, shape (x_size, y_size): the map; element [x, y] is the value of
                cell (x, y), 1 for water. Other numeric arrays and nested lists are converted
                element by element to int32.

        Raises:
            ValueError: an element of `base_matrix` does not fit in int32 (the message names it).
            MemoryError: a negative `_number_of_sources`.
            TypeError: an argument of the wrong type or shape (a 3-D array, say).
        """

    def step(self) -> None:
        """Advances the scenario by one step, without the interpreter lock.

        Every particle moves by the wind, the sea current at its cell and a random jitter; particles
        that leave the map disappear, none enters land, and a particle headed for a full cell goes
        to a random free water cell nearby. Then the sources release new particles while fuel lasts.

        Raises:
            RuntimeError: "Environment not initiated!" before the first `reset`.
            OverflowError: the step count, a 32-bit number, is at its largest (2147483647) and the
                step would carry it past; nothing changes, and a `reset` counts from 0 again.
            KeyboardInterrupt: Ctrl-C during the step, when called from the main thread (or what
                another Python signal handler raises). The particles moved until then stay moved,
                the others stay where they were, the step's releases are taken back and it does not
                count as a step; counts and particles agree, and the next call works.
        """

    def reset(
        self,
        _seed: _Integer = -1,
        _source_points_pos: ArrayLike = ...,
        _v: ArrayLike = ...,
        _u: ArrayLike = ...,
        _wind_speed: ArrayLike = ...,
        _contamination_position: ArrayLike = ...,
    ) -> None:
        """Lays out a scenario, without the interpreter lock; every input left empty is generated.

        The array defaults are empty arrays (shape (0, 0), and (0,) for `_wind_speed`): an empty
        input counts as not given. Fuel and the sources' release budget are kept, not restored.

        Args:
            _seed: reseeds the random engine first (32-bit int); -1 keeps the engine as it is.
            _source_points_pos: int32, shape (2, number_of_sources): the sources, row 0 holding x
                and row 1 holding y, each on a water cell.
            _v: float64, shape (y_size, x_size): the current along x; element [y, x] acts at cell
                (x, y). Given together with `_u`.
            _u: float64, shape (y_size, x_size): the current along y, laid out as `_v`.
            _wind_speed: float64, shape (2,) (or (2, 1)): the wind along x and along y.
            _contamination_position: float64, shape (2, N): the initial particles, row 0 holding x
                and row 1 holding y, each inside the map.

        Raises:
            RuntimeError: an input is rejected (a source on land or off the map, a particle outside
                the map, arrays of the wrong shape); the message, also printed to standard output,
                says which.
            ValueError: an element of `_source_points_pos` does not fit in int32 (the message names
                it); nothing is changed.
            TypeError: an argument of the wrong type or number of dimensions.
            KeyboardInterrupt: Ctrl-C while the reset checks the given sources or particles or
                draws the sources, when called from the main thread. The reset stops as a failing
                check would there: the particles, currents and counts are those of before.
        """

    def get_normalized_density(self, gaussian: bool = True) -> NDArray[np.float64]:
        """The particles per cell as a fraction of a cell's capacity, without the interpreter lock.

        Args:
            gaussian: smooth the map with the simulator's 5 x 5 Gaussian kernel (False or None
                gives the plain fractions).

        Returns:
            A new writeable float64 array of shape (x_size, y_size), owned by the caller.
        """

    def __getstate__(self) -> bytes:
        """The simulator's whole state as bytes, for copy and pickle.

        Everything a run depends on: the map, the parameters, the random engine's position, the
        fuel and release budget, the scenario and the step count. A simulator given this state goes
        on exactly as this one would, in any process on any machine. The bytes start with a
        format version; the state is taken between two calls on the instance, never in the middle
        of one.
        """

    def __setstate__(self, state: bytes, /) -> None:
        """Makes this instance the simulator that `__getstate__` described.

        A new instance (made with `__new__`, as pickle and copy make it) becomes that simulator; a
        live one has its whole state replaced by it, once no other call runs on it. Views read
        before keep showing the arrays they showed. A state that is refused changes nothing.

        Raises:
            ValueError: the state is not one (another format version, cut short, damaged), or it
                describes a simulator that no run could produce (particles off the map, counts that
                do not match them, a source on land, ...); the message says which.
            TypeError: the state is not bytes.
        """

    def __reduce__(self) -> tuple[Callable[..., marlinth], tuple[type[marlinth]], bytes]:
        """For pickle and copy: a new instance given the state of `__getstate__`, at every protocol."""

    @property
    def source_points(self) -> NDArray[np.int32]:
        """int32, shape (2, number_of_sources): the sources, row 0 holding x and row 1 holding y.

        A read-only view of the simulator's own array, as every attribute is.
        """

    @property
    def contamination_position(self) -> NDArray[np.float64]:
        """float64, shape (2, N): the N particles afloat, row 0 holding x and row 1 holding y.

        Empty (shape (0, 0)) before the first `reset`.
        """

    @property
    def density(self) -> NDArray[np.int32]:
        """int32, shape (x_size, y_size): element [x, y] counts the particles in cell (x, y).

        Empty (shape (0, 0)) before the first `reset`; a view read earlier shows later counts.
        """

    @property
    def x(self) -> NDArray[np.int32]:
        """int32, shape (y_size, x_size): element [y, x] is the x coordinate of cell (x, y)."""

    @property
    def y(self) -> NDArray[np.int32]:
        """int32, shape (y_size, x_size): element [y, x] is the y coordinate of cell (x, y)."""

    @property
    def u(self) -> NDArray[np.float64]:
        """float64, shape (y_size, x_size): the sea current along y; element [y, x] acts at cell (x, y).

        Empty (shape (0, 0)) before the first `reset`.
        """

    @property
    def v(self) -> NDArray[np.float64]:
        """float64, shape (y_size, x_size): the sea current along x; element [y, x] acts at cell (x, y).

        Empty (shape (0, 0)) before the first `reset`.
        """

    @property
    def wind_speed(self) -> NDArray[np.float64]:
        """float64, shape (2,): the wind along x and along y.

        Empty (shape (0,)) before the first `reset`.
        """
