"""The core's sin, cos, exp and pow (simulator/exact_math.cpp) return correctly rounded doubles.

The functions are not part of the module's interface, so a small program (tests/exact_math_check.cpp)
is compiled with them and fed bit patterns. Each result must equal the exact value, computed by
mpmath at a few hundred bits, rounded to the nearest double with ties to even. The inputs cover the
ranges the simulator uses (sinusoidal current arguments (pi / L) X, the kernel's exp, |d|^1.2 of the
triangular field) and beyond: arguments near multiples of pi/2, huge arguments, subnormal results,
exact midpoints of pow, and the special values.
"""

import math
import os
import random
import shutil
import struct
import subprocess
from fractions import Fraction
from pathlib import Path

import mpmath
import numpy as np
import pytest
from mpmath import mpf

import marlinth

ROOT = Path(__file__).resolve().parent.parent
SOURCES = [ROOT / "tests" / "exact_math_check.cpp", ROOT / "simulator" / "exact_math.cpp"]
# The core's own flags, then other optimisation levels and instruction sets (FMA included where the
# machine has it): none may change a bit.
BUILDS = {"core": ["-O2"], "unoptimised": ["-O0"], "native": ["-O3", "-march=native"]}
PI = 3.141592653589793


def bits(value):
    return struct.pack(">d", value).hex()


def from_bits(text):
    return struct.unpack(">d", bytes.fromhex(text))[0]


@pytest.fixture(scope="module")
def programs(tmp_path_factory):
    compiler = os.environ.get("CXX") or shutil.which("g++") or shutil.which("c++")
    if compiler is None:
        pytest.skip("no C++ compiler to build the check program")
    built = {}
    for name, flags in BUILDS.items():
        program = tmp_path_factory.mktemp("exact_math") / f"check_{name}"
        command = [compiler, "-std=c++17", *flags, "-ffp-contract=off", "-fno-fast-math",
                   f"-I{ROOT / 'simulator'}", *map(str, SOURCES), "-o", str(program)]
        done = subprocess.run(command, capture_output=True, text=True)
        assert done.returncode == 0, done.stderr
        built[name] = program
    return built


def run(program, requests):
    """requests: (function, x) or (function, x, y) tuples; returns the results as doubles."""
    text = "".join(" ".join([name, *map(bits, args)]) + "\n" for name, *args in requests)
    done = subprocess.run([str(program)], input=text, capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    return [from_bits(line) for line in done.stdout.split()]


@pytest.fixture(scope="module")
def evaluate(programs):
    return lambda requests: run(programs["core"], requests)


def nearest_double(value):
    """The double nearest to an mpf, ties to even, subnormals included (finite results only)."""
    if value == 0:
        return 0.0
    if abs(value) < mpf(2) ** -1022:
        return float(mpmath.nint(mpmath.ldexp(value, 1074))) * 2.0**-1074
    with mpmath.workprec(53):
        return float(+value)


def reference(name, x, y=None):
    x = mpf(x)
    # Enough bits for the reduction modulo pi/2 of a huge argument, and 250 more for the result.
    precision = 250 + max(0, int(mpmath.mag(x))) if name in ("sin", "cos") else 300
    with mpmath.workprec(precision):
        if name == "sin":
            return nearest_double(mpmath.sin(x))
        if name == "cos":
            return nearest_double(mpmath.cos(x))
        if name == "exp":
            return nearest_double(mpmath.exp(x))
        return nearest_double(mpmath.power(x, mpf(y)))


def assert_correctly_rounded(evaluate, requests):
    results = evaluate(requests)
    wrong = []
    for request, got in zip(requests, results, strict=True):
        expected = reference(*request)
        if bits(got) != bits(expected):
            wrong.append(f"{request[0]}{tuple(float.hex(a) for a in request[1:])}: {got!r}, expected {expected!r}")
    assert not wrong, f"{len(wrong)} of {len(requests)} not correctly rounded:\n" + "\n".join(wrong[:20])


def nearest_multiples_of_half_pi(rng, count, largest_k):
    """Doubles nearest to k pi/2 and their neighbours a few ulps away: the hardest reductions."""
    values = []
    for _ in range(count):
        k = rng.randrange(1, largest_k)
        with mpmath.workprec(200):
            x = nearest_double(k * mpmath.pi / 2)
        values.append(x)
        values.append(math.nextafter(x, math.inf))
        values.append(math.nextafter(math.nextafter(x, 0.0), 0.0))
    return values


def sine_arguments():
    rng = random.Random(20240601)
    top = 2**31 * PI / 3
    values = [rng.uniform(0.0, top) for _ in range(3000)]
    # Magnitudes spread over every binade from the series' start to the Cody-Waite limit.
    values += [rng.uniform(1.0, 2.0) * 2.0 ** rng.randrange(-26, 32) for _ in range(800)]
    values += nearest_multiples_of_half_pi(rng, 200, 2**31 * 2 // 3)
    # The current fields' own arguments: (pi / L) X with L drawn in [3, 100) and X an integer offset.
    values += [(PI / rng.uniform(3.0, 100.0)) * rng.randrange(-20_000, 20_000) for _ in range(600)]
    values += [(PI / 3.0) * float(2**31 - 1), math.nextafter(PI / 4, 0.0), PI / 4, math.nextafter(PI / 4, 4.0)]
    return [v * rng.choice((1.0, -1.0)) for v in values]


def huge_arguments():
    """Beyond the Cody-Waite limit 2^32: Payne-Hanek reduction with the stored bits of 2/pi."""
    rng = random.Random(7)
    values = [rng.uniform(1.0, 2.0) * 2.0 ** rng.randrange(32, 1024) for _ in range(1000)]
    values += [2.0**32, math.nextafter(2.0**32, 0.0), 1e22, 1.7976931348623157e308]
    # The double closest to a multiple of pi/2 (its remainder is about 2^-61).
    values.append(6381956970095103 * 2.0**797)
    values += nearest_multiples_of_half_pi(rng, 20, 2**60)
    return values + [-v for v in values[:40]]


@pytest.mark.parametrize("name", ["sin", "cos"])
def test_sine_and_cosine_are_correctly_rounded(evaluate, name):
    assert_correctly_rounded(evaluate, [(name, x) for x in sine_arguments()])


@pytest.mark.parametrize("name", ["sin", "cos"])
def test_sine_and_cosine_of_huge_arguments_are_correctly_rounded(evaluate, name):
    assert_correctly_rounded(evaluate, [(name, x) for x in huge_arguments()])


def exp_arguments():
    rng = random.Random(99)
    values = [rng.uniform(-40.0, 1.0) for _ in range(3000)]
    # The smoothing kernel's arguments -(r r)/2 with r = sqrt(i^2 + j^2).
    values += [-(math.sqrt(i * i + j * j) ** 2) / 2.0 for i in range(-2, 3) for j in range(-2, 3)]
    values += [rng.uniform(-708.0, 709.78) for _ in range(300)]
    # Results near the overflow threshold and in the subnormal range.
    values += [rng.uniform(709.0, 709.7827) for _ in range(50)]
    values += [rng.uniform(-745.13, -708.4) for _ in range(300)]
    values += [1e-300, -1e-300, 2.0**-60, -(2.0**-54), 709.782712893384, -745.1332191019411, -745.1332191019412]
    return values


def test_exp_is_correctly_rounded(evaluate):
    assert_correctly_rounded(evaluate, [("exp", x) for x in exp_arguments()])


def pow_arguments():
    rng = random.Random(5)
    # Every distance of the triangular current field on maps up to 5000 cells across.
    values = [(float(d), 1.2) for d in range(1, 5001)]
    values += [(float(rng.randrange(1, 5001)), rng.uniform(0.5, 2.0)) for _ in range(1000)]
    values += [(rng.uniform(1.0, 5000.0), rng.uniform(0.5, 2.0)) for _ in range(1500)]
    values += [(rng.uniform(1.0, 5000.0), 1.2) for _ in range(500)]
    # Wide bases, from subnormal to huge, with exponents that keep the result mostly in range.
    for _ in range(300):
        x = rng.uniform(1.0, 2.0) * 2.0 ** rng.randrange(-1074, 1024)
        values.append((x, rng.uniform(-700.0, 700.0) / max(abs(math.log(x)), 1.0)))
    values += [(2.0, 0.5), (4.0, 0.5), (10.0, -2.0), (2.0, 1023.0), (2.0, -1074.0), (0.5, 1074.5)]
    # 457^6 has 54 bits, but 1.2 is not 6/5: this power is not a midpoint, only close to one.
    values += [(float(457**5), 1.2)]
    return values


def test_pow_is_correctly_rounded(evaluate):
    assert_correctly_rounded(evaluate, [("pow", x, y) for x, y in pow_arguments()])


# Powers whose exact value has 54 significant bits: the midpoint between two doubles, which must
# round to the even one (Python's conversion of the exact fraction does).
EXACT_MIDPOINTS = [
    (94906267.0, 2.0, Fraction(94906267**2)),
    (94906269.0, 2.0, Fraction(94906269**2)),
    (float(208067**2), 1.5, Fraction(208067**3)),
    (float(1553**2), 2.5, Fraction(1553**5)),
    (3 * 2.0**-215, 5.0, Fraction(3**5, 2**1075)),  # 121.5 units of 2^-1074, between subnormals
]


@pytest.mark.parametrize(("x", "y", "exact"), EXACT_MIDPOINTS)
def test_pow_rounds_exact_midpoints_to_even(evaluate, x, y, exact):
    assert Fraction(x) ** Fraction(y).numerator == exact ** Fraction(y).denominator
    expected = float(exact)
    other = math.nextafter(expected, math.inf if exact > expected else -math.inf)
    assert 2 * exact == Fraction(expected) + Fraction(other)
    assert evaluate([("pow", x, y)]) == [expected]


NAN, INF = math.nan, math.inf

SPECIAL_CASES = [
    ("sin", (0.0,), 0.0), ("sin", (-0.0,), -0.0), ("sin", (2.0**-30,), 2.0**-30), ("sin", (-5e-324,), -5e-324),
    ("sin", (INF,), NAN), ("sin", (-INF,), NAN), ("sin", (NAN,), NAN),
    ("cos", (0.0,), 1.0), ("cos", (-0.0,), 1.0), ("cos", (2.0**-28,), 1.0), ("cos", (INF,), NAN), ("cos", (NAN,), NAN),
    ("exp", (0.0,), 1.0), ("exp", (-0.0,), 1.0), ("exp", (INF,), INF), ("exp", (-INF,), 0.0), ("exp", (NAN,), NAN),
    ("exp", (710.0,), INF), ("exp", (709.7827128933841,), INF), ("exp", (-746.0,), 0.0),
    ("pow", (NAN, 0.0), 1.0), ("pow", (NAN, -0.0), 1.0), ("pow", (1.0, NAN), 1.0), ("pow", (1.0, INF), 1.0),
    ("pow", (NAN, 1.0), NAN), ("pow", (2.0, NAN), NAN),
    ("pow", (0.0, 1.2), 0.0), ("pow", (0.0, -1.2), INF), ("pow", (-0.0, 3.0), -0.0), ("pow", (-0.0, 2.0), 0.0),
    ("pow", (-0.0, -3.0), -INF), ("pow", (-0.0, -0.5), INF),
    ("pow", (INF, 1.2), INF), ("pow", (INF, -1.2), 0.0), ("pow", (-INF, 3.0), -INF), ("pow", (-INF, 2.0), INF),
    ("pow", (-INF, -3.0), -0.0), ("pow", (-INF, -2.5), 0.0),
    ("pow", (0.5, INF), 0.0), ("pow", (0.5, -INF), INF), ("pow", (2.0, INF), INF), ("pow", (2.0, -INF), 0.0),
    ("pow", (-1.0, INF), 1.0), ("pow", (-0.5, INF), 0.0),
    ("pow", (-2.0, 3.0), -8.0), ("pow", (-2.0, 2.0), 4.0), ("pow", (-2.0, -1.0), -0.5), ("pow", (-2.0, 1.2), NAN),
    ("pow", (-1.0, 1e300), 1.0), ("pow", (10.0, 400.0), INF), ("pow", (10.0, -400.0), 0.0),
    ("pow", (1.0 + 2.0**-52, 1e300), INF), ("pow", (5e-324, 1.0), 5e-324), ("pow", (5e-324, 0.5), 2.0**-537),
]


@pytest.mark.parametrize(("name", "args", "expected"), SPECIAL_CASES)
def test_special_values(evaluate, name, args, expected):
    [got] = evaluate([(name, *args)])
    if math.isnan(expected):
        assert math.isnan(got)
    else:
        assert bits(got) == bits(expected)


def test_results_do_not_depend_on_optimisation_or_instruction_set(programs):
    requests = [("sin", x) for x in sine_arguments()[::4]] + [("cos", x) for x in huge_arguments()]
    requests += [("exp", x) for x in exp_arguments()[::4]] + [("pow", x, y) for x, y in pow_arguments()[::4]]
    results = {name: list(map(bits, run(program, requests))) for name, program in programs.items()}
    assert results["unoptimised"] == results["core"]
    assert results["native"] == results["core"]


def test_smoothing_kernel_uses_the_correctly_rounded_exp():
    # The kernel weight of offset (i, j) is exp(-(r r) / 2) / (2 pi) with r = sqrt(i^2 + j^2), its
    # exp correctly rounded; the sum is accumulated row by row. A single particle at (6, 6) on a
    # 13 x 13 sea shows every weight: the cell (6 + dx, 6 + dy) gets (weight / capacity) / sum.
    s, pi = 2.0, PI
    kernel = [[0.0] * 5 for _ in range(5)]
    total = 0.0
    for i in range(-2, 3):
        for j in range(-2, 3):
            r = math.sqrt(i * i + j * j)
            with mpmath.workprec(300):
                weight = nearest_double(mpmath.exp(mpf(-(r * r) / s)))
            kernel[i + 2][j + 2] = weight / (pi * s)
            total += kernel[i + 2][j + 2]
    sim = marlinth.marlinth(np.ones((13, 13), np.int32), _random_seed=0)
    sim.reset(_contamination_position=np.array([[6.5], [6.5]]))
    block = sim.get_normalized_density(True)[4:9, 4:9]
    expected = [[(kernel[2 - dx][2 - dy] / 5.0) / total for dy in range(-2, 3)] for dx in range(-2, 3)]
    assert block.tolist() == expected
