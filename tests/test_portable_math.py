"""The fate's exp, log and powers, made of IEEE arithmetic alone, against mpmath's exact values."""

import mpmath
import numpy as np
import pytest

from marlinth_tools import portable_math

mpmath.mp.prec = 120
ULP = np.finfo(np.float64).eps


def relative_errors(values, computed, exact_function):
    exact = np.array([float(exact_function(mpmath.mpf(float(v)))) for v in values])
    return np.abs(computed - exact) / np.abs(exact)


@pytest.mark.parametrize("low, high", [(-1.0, 1.0), (-50.0, 50.0), (-700.0, 700.0), (-1e-8, 1e-8)])
def test_exp_is_within_two_units_in_the_last_place(low, high):
    x = np.random.default_rng(7).uniform(low, high, 2000)
    assert relative_errors(x, portable_math.exp(x), mpmath.exp).max() <= 2 * ULP


@pytest.mark.parametrize("log_low, log_high", [(-0.5, 0.5), (-30.0, 30.0), (-700.0, 700.0)])
def test_log_is_within_two_units_in_the_last_place(log_low, log_high):
    x = np.exp(np.random.default_rng(11).uniform(log_low, log_high, 2000))
    x = x[np.abs(x - 1.0) > 1e-3]  # log near 1 is checked in absolute terms below
    assert relative_errors(x, portable_math.log(x), mpmath.log).max() <= 2 * ULP


def test_log_near_one_and_power():
    x = 1.0 + np.random.default_rng(3).uniform(-1e-3, 1e-3, 500)
    exact = np.array([float(mpmath.log(mpmath.mpf(v))) for v in x])
    assert np.abs(portable_math.log(x) - exact).max() <= 2 * ULP * 1e-3
    base = np.random.default_rng(5).uniform(1e-3, 1e4, 500)
    exact = np.array([float(mpmath.power(mpmath.mpf(b), mpmath.mpf(0.78))) for b in base])
    assert (np.abs(portable_math.power(base, 0.78) - exact) / exact).max() <= 8 * ULP


def test_edges():
    assert portable_math.exp(np.array([0.0]))[0] == 1.0
    assert list(portable_math.exp(np.array([-800.0, 800.0]))) == [0.0, np.inf]
    assert np.isnan(portable_math.exp(np.array([np.nan]))[0])
    logs = portable_math.log(np.array([1.0, 0.0, np.inf, -1.0]))
    assert logs[0] == 0.0 and logs[1] == -np.inf and logs[2] == np.inf and np.isnan(logs[3])
    assert portable_math.power(np.array([0.0]), 0.5)[0] == 0.0
