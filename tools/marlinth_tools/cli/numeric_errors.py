"""NumPy's floating-point warnings as errors, around a whole command.

By default a NumPy operation that overflows, divides by zero or gives no number (NaN from numbers)
only warns, on stderr, and goes on with infinities or NaN: a run would carry on with fields or
positions that are not numbers, under a line of NumPy's that is easily missed among the command's.
Around a command they raise FloatingPointError instead, and so do NumPy's other RuntimeWarnings
(a mean of nothing, for one), which `main` turns into its one-line error. Underflow (a result too
small for a float, which becomes a subnormal or 0) stays quiet: it is harmless and common.

Code that expects such values (NaN on purpose, masked forcing) says so with np.errstate or
warnings.catch_warnings of its own, which take precedence inside it. Set-up code that knows which
input a computation comes from names it with `input_named`, so that the line says what to change."""

from __future__ import annotations

import warnings
from contextlib import contextmanager
from typing import Iterator

import numpy as np

NUMERIC_ERRORS = (FloatingPointError, RuntimeWarning)


@contextmanager
def numpy_warnings_raised() -> Iterator[None]:
    with np.errstate(over="raise", divide="raise", invalid="raise", under="ignore"), warnings.catch_warnings():
        warnings.simplefilter("error", RuntimeWarning)
        yield


def numeric_error_message(error: BaseException) -> str:
    """The line for an error no set-up code named an input for."""
    return (f"a computation went beyond the numbers a float holds ({error}): a value given is far out of "
            f"range, check the magnitudes of the numbers given")


@contextmanager
def input_named(what: str) -> Iterator[None]:
    """A computation from the input `what` (such as "--current-ms 1e308 0"): a value beyond the
    numbers inside it ends in ScenarioError naming that input."""
    from ..scenario import ScenarioError  # here: a command that names no input need not load the simulator

    try:
        yield
    except NUMERIC_ERRORS as error:
        raise ScenarioError(f"{what}: a computation from it went beyond the numbers a float holds ({error})") \
            from None
