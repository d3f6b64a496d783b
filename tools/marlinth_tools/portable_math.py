"""exp, log and powers of NumPy arrays from additions, multiplications and divisions alone.

NumPy's own exp and log come from the C library or from SIMD kernels chosen by the CPU's features,
and the variants differ in the last bit (on one machine, np.exp with and without AVX-512 differed
in 9,181 of 200,001 values); a run must give the same bits on any machine, so whatever feeds its
positions or its oil (the fate's laws, the sample forcing's fields) uses these. IEEE 754 rounds +, -, *, / and sqrt exactly, and frexp, ldexp and floor are exact, so
these functions give the same bits everywhere. They are accurate to a few units in the last place
(tests compare them with mpmath), which is all the fate needs.
"""

from __future__ import annotations

import numpy as np

# ln 2 split in two: the high part has its low 32 bits zero, so k * LN2_HI is exact for |k| < 2**20.
LN2_HI = 6.93147180369123816490e-01
LN2_LO = 1.90821492927058770002e-10
INV_LN2 = 1.44269504088896338700e00
SQRT_HALF = 0.70710678118654752440
# exp overflows above this and is 0 (here, rather than subnormal) below EXP_MIN.
EXP_MAX = 709.0
EXP_MIN = -708.0

# Taylor coefficients 1/n! of exp on |r| <= ln2/2: the first term left out, r**14/14!, is below
# 1e-17 of the result.
_EXP_COEFFICIENTS = [1.0]
for _n in range(1, 14):
    _EXP_COEFFICIENTS.append(_EXP_COEFFICIENTS[-1] / _n)
_EXP_COEFFICIENTS.reverse()


def exp(x) -> np.ndarray:
    """e**x, elementwise, for float64 x; 0 below -708 and inf above 709."""
    x = np.asarray(x, dtype=np.float64)
    clipped = np.clip(np.where(np.isnan(x), 0.0, x), EXP_MIN, EXP_MAX)
    k = np.floor(clipped * INV_LN2 + 0.5)
    r = (clipped - k * LN2_HI) - k * LN2_LO
    p = np.full_like(r, _EXP_COEFFICIENTS[0])
    for coefficient in _EXP_COEFFICIENTS[1:]:
        p = p * r + coefficient
    result = np.ldexp(p, k.astype(np.int64))
    result = np.where(x > EXP_MAX, np.inf, result)
    result = np.where(x < EXP_MIN, 0.0, result)
    return np.where(np.isnan(x), np.nan, result)


def log(x) -> np.ndarray:
    """The natural logarithm, elementwise, for positive finite float64 x (-inf at 0, NaN below)."""
    x = np.asarray(x, dtype=np.float64)
    positive = np.where((x > 0) & np.isfinite(x), x, 1.0)
    mantissa, exponent = np.frexp(positive)  # positive = mantissa * 2**exponent, 0.5 <= mantissa < 1
    low = mantissa < SQRT_HALF
    mantissa = np.where(low, mantissa * 2.0, mantissa)
    k = (exponent - low).astype(np.float64)
    f = mantissa - 1.0  # exact: mantissa is within a factor of 2 of 1
    s = f / (2.0 + f)
    s2 = s * s
    # log(1 + f) = 2 atanh(s) = 2 (s + s**3/3 + s**5/5 + ...); |s| <= 0.1716, so terms past s**23 are
    # below 1e-18 of the sum.
    series = np.full_like(s, 1.0 / 23.0)
    for n in range(21, 0, -2):
        series = series * s2 + 1.0 / n
    result = k * LN2_HI + (2.0 * s * series + k * LN2_LO)
    result = np.where(x == 0, -np.inf, result)
    result = np.where(x == np.inf, np.inf, result)
    return np.where((x < 0) | np.isnan(x), np.nan, result)


def power(base, exponent) -> np.ndarray:
    """base**exponent for positive base (0 for a base of 0 and a positive exponent)."""
    base = np.asarray(base, dtype=np.float64)
    result = exp(np.asarray(exponent, dtype=np.float64) * log(np.where(base > 0, base, 1.0)))
    return np.where(base > 0, result, np.where(base == 0, 0.0, np.nan))


def row_sum(values: np.ndarray) -> np.ndarray:
    """The sum of each row of a 2-D array, its columns added left to right: the same order whatever
    the number of rows (NumPy's own reductions choose their order by the array's shape)."""
    total = values[:, 0].copy()
    for column in range(1, values.shape[1]):
        total += values[:, column]
    return total


def settled(value):
    """A value rounded to 12 significant digits (Python's correctly rounded decimal conversion): the
    constants adios-db fits with LAPACK, whose last bits may differ between machines, so that they
    do not carry into a run."""
    array = np.asarray(value, dtype=np.float64)
    rounded = np.array([float(f"{x:.12g}") for x in array.ravel()]).reshape(array.shape)
    return float(rounded) if array.ndim == 0 else rounded
