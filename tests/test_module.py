"""The module and its class: identity, constructor overloads, argument conversion and exception types."""

import importlib.machinery
import importlib.metadata
import subprocess
import sys

import numpy as np
import pytest

import marlinth

ATTRIBUTES = ["source_points", "contamination_position", "density", "x", "y", "u", "v", "wind_speed"]


def test_module_attributes():
    assert marlinth.__doc__ == "optional module docstring"
    assert marlinth.__version__ == "0.0.3"
    # The extension module itself, not a package around it.
    assert not hasattr(marlinth, "__path__")
    assert marlinth.__spec__.origin.endswith(tuple(importlib.machinery.EXTENSION_SUFFIXES))


def test_distribution_version_is_the_module_version():
    # The build reads the package's version from the module's source, so the two cannot differ.
    assert importlib.metadata.version("marlinth") == marlinth.__version__


def test_the_class():
    cls = marlinth.marlinth
    assert isinstance(cls, type)
    assert cls.__name__ == "marlinth"
    assert cls.__qualname__ == "marlinth"
    assert cls.__module__ == "marlinth"
    assert cls.__doc__ is None
    for method in ("step", "reset", "get_normalized_density"):
        assert callable(getattr(cls, method))
    for name in ATTRIBUTES:
        attribute = getattr(cls, name)
        assert isinstance(attribute, property)
        assert attribute.fset is None


def test_import_in_a_fresh_interpreter():
    # Importing again in the same interpreter hands back the module already built.
    code = (
        "import sys, marlinth\n"
        "first = marlinth\n"
        "del sys.modules['marlinth']\n"
        "import marlinth\n"
        "assert marlinth is first and 'numpy' in sys.modules\n"
        "print(marlinth.__version__, marlinth.marlinth.__name__)\n"
    )
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    assert result.stdout == "0.0.3 marlinth\n"


def test_no_instance_dictionary():
    sim = marlinth.marlinth(np.ones((3, 3), np.int32), _random_seed=0)
    assert not hasattr(sim, "__dict__")
    with pytest.raises(AttributeError):
        sim.speed = 1.0
    with pytest.raises(AttributeError):
        sim.dt = 1.0
    for name in ATTRIBUTES:
        with pytest.raises(AttributeError):
            setattr(sim, name, np.zeros((2, 2)))
        with pytest.raises(AttributeError):
            delattr(sim, name)


def test_string_selects_the_file_constructor(tmp_path, monkeypatch, water_mask):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "map.csv").write_text("1,0\n0,1\n")
    for first in ("map.csv", b"map.csv"):
        np.testing.assert_array_equal(water_mask(marlinth.marlinth(first, _random_seed=0)), [[1, 0], [0, 1]])
        np.testing.assert_array_equal(
            water_mask(marlinth.marlinth(_filepath=first, _random_seed=0)), [[1, 0], [0, 1]]
        )
    # A string is always a path, never map content.
    with pytest.raises(RuntimeError, match="^Could not open file$"):
        marlinth.marlinth("1,0\n0,1\n", _random_seed=0)


BASE = np.array([[1, 0, 1, 0], [0, 1, 1, 0], [1, 1, 0, 1]], np.int32)


@pytest.mark.parametrize(
    "first, expected",
    [
        (np.array([[1, 0], [0, 1]], np.int32), [[1, 0], [0, 1]]),
        (np.asfortranarray(np.array([[1, 0, 1], [0, 1, 1]], np.int32)), [[1, 0, 1], [0, 1, 1]]),
        # other types are converted element by element, as NumPy casts them
        ([[1, 0], [1, 1]], [[1, 0], [1, 1]]),
        (np.array([[1.0, 0.0], [1.9, -0.5]]), [[1, 0], [1, 0]]),
        (np.array([[1, 2], [0, 1]], np.int64), [[1, 0], [0, 1]]),
        (np.array([[True, False], [False, True]]), [[1, 0], [0, 1]]),
        # views that are not C-contiguous
        (BASE[:, ::2], [[1, 1], [0, 1], [1, 0]]),
        (BASE.T, [[1, 0, 1], [0, 1, 1], [1, 1, 0], [0, 0, 1]]),
        (BASE[::-1, 1:], [[1, 0, 1], [1, 1, 0], [0, 1, 0]]),
        # a one-dimensional array of length n is an n x 1 map
        (np.array([1, 0, 1], np.int32), [[1], [0], [1]]),
    ],
)
def test_array_selects_the_matrix_constructor(first, expected, water_mask):
    expected = np.array(expected)
    before = np.array(first, copy=True)
    sources = int((expected == 1).any()) * 3
    for sim in (
        marlinth.marlinth(first, _random_seed=0, _number_of_sources=sources),
        marlinth.marlinth(base_matrix=first, _random_seed=0, _number_of_sources=sources),
    ):
        assert sim.x.shape == (expected.shape[1], expected.shape[0])
        np.testing.assert_array_equal(water_mask(sim), expected)
    # The caller's object is only read.
    np.testing.assert_array_equal(np.array(first), before)


def test_arguments_by_position_and_by_keyword_agree():
    water = np.ones((6, 6), np.int32)
    by_position = marlinth.marlinth(water, 5.0, 0.3, 0.7, 0.2, 20.0, 2, 4, 50, 33, True)
    by_keyword = marlinth.marlinth(
        _triangular=True,
        _random_seed=33,
        _source_fuel=50,
        _max_contamination_value=4,
        _number_of_sources=2,
        _flow=20.0,
        _gamma=0.2,
        _kc=0.7,
        _kw=0.3,
        _dt=5.0,
        base_matrix=water,
    )
    for sim in (by_position, by_keyword):
        sim.reset()
        for _ in range(3):
            sim.step()
    for name in ATTRIBUTES:
        np.testing.assert_array_equal(getattr(by_position, name), getattr(by_keyword, name))


@pytest.mark.parametrize(
    "converted, exact",
    [
        (dict(_dt=10), dict(_dt=10.0)),
        (dict(_dt=np.float32(2.5)), dict(_dt=2.5)),
        (dict(_number_of_sources=np.int64(2)), dict(_number_of_sources=2)),
        (dict(_source_fuel=np.int32(7)), dict(_source_fuel=7)),
        (dict(_triangular=None), dict(_triangular=False)),
        (dict(_triangular=np.True_), dict(_triangular=True)),
        (dict(_triangular=1), dict(_triangular=True)),
    ],
)
def test_accepted_conversions(converted, exact):
    water = np.ones((6, 6), np.int32)
    a = marlinth.marlinth(water, _random_seed=5, **converted)
    b = marlinth.marlinth(water, _random_seed=5, **exact)
    for sim in (a, b):
        sim.reset()
        sim.step()
        sim.step()
    for name in ATTRIBUTES:
        np.testing.assert_array_equal(getattr(a, name), getattr(b, name))


@pytest.mark.parametrize("seed", [2**31 - 1, -(2**31)])
def test_seed_range_ends_are_accepted(seed):
    marlinth.marlinth(np.ones((2, 2), np.int32), _random_seed=seed)


WATER = np.ones((3, 3), np.int32)


@pytest.mark.parametrize(
    "args, kwargs",
    [
        ((WATER,), dict(_number_of_sources=3.0)),
        ((WATER, 10.0, 0.5, 1.0, 1.0, 50.0, 3.0), {}),
        ((WATER,), dict(_max_contamination_value=5.5)),
        ((WATER,), dict(_random_seed=2**31)),
        ((WATER,), dict(_random_seed=-(2**31) - 1)),
        ((WATER,), dict(_source_fuel=2**40)),
        ((WATER,), dict(_number_of_sources="3")),
        ((WATER,), dict(_dt="1.0")),
        ((WATER,), dict(_triangular="yes")),
        # the map itself
        ((np.ones((2, 2, 2), np.int32),), {}),
        ((np.array([["a", "b"]]),), {}),
        ((np.int32(1),), {}),
        ((None,), {}),
        ((), {}),
        # a keyword selects its own overload only
        ((), dict(_filepath=WATER)),
        ((), dict(base_matrix="map.csv")),
        ((), dict(base_matrix=WATER, _filepath="map.csv")),
        ((WATER,), dict(_seed=3)),
        ((WATER,), dict(base_matrix=WATER)),
        ((WATER, 10.0, 0.5, 1.0, 1.0, 50.0, 3, 5, 1000, -1, False, 0), {}),
    ],
)
def test_refused_arguments(args, kwargs, capfd):
    with pytest.raises(TypeError, match="incompatible constructor arguments"):
        marlinth.marlinth(*args, **kwargs)
    # Nothing reached the simulator: no notice either.
    assert capfd.readouterr().out == ""


@pytest.mark.parametrize(
    "make, error, message",
    [
        (lambda path: marlinth.marlinth(path + ".missing", _random_seed=0), RuntimeError, "Could not open file"),
        (lambda path: marlinth.marlinth(path, _random_seed=0, _number_of_sources=-1), MemoryError, "bad allocation"),
    ],
)
def test_constructor_errors_become_python_exceptions(write_map, make, error, message):
    with pytest.raises(error) as raised:
        make(write_map("1,0\n0,1\n"))
    assert type(raised.value) is error
    assert str(raised.value) == message


def test_out_of_range_becomes_index_error(write_map):
    with pytest.raises(IndexError) as raised:
        marlinth.marlinth(write_map("1,0\n0,1,1\n"), _random_seed=0)
    assert type(raised.value) is IndexError
    assert str(raised.value) == "invalid vector subscript"


# Every use of an instance, each with arguments that would be accepted.
USES = {
    "step": lambda sim: sim.step(),
    "reset": lambda sim: sim.reset(),
    "reset with inputs": lambda sim: sim.reset(1, np.zeros((2, 0), np.int32), np.zeros((3, 3)), np.zeros((3, 3)),
                                               np.zeros(2), np.ones((2, 1))),
    "get_normalized_density": lambda sim: sim.get_normalized_density(),
    "get_normalized_density plain": lambda sim: sim.get_normalized_density(False),
    **{name: (lambda sim, name=name: getattr(sim, name)) for name in ATTRIBUTES},
}


@pytest.mark.parametrize("use", USES.values(), ids=USES.keys())
def test_an_instance_made_without_init_refuses_every_use(use, capfd):
    sim = marlinth.marlinth.__new__(marlinth.marlinth)
    with pytest.raises(TypeError, match=r"^marlinth\.marlinth\.__init__\(\) was not called on this instance$"):
        use(sim)
    assert capfd.readouterr().out == ""
    # __init__ called late makes a whole instance.
    sim.__init__(np.ones((3, 3), np.int32), _number_of_sources=0, _random_seed=1)
    sim.reset(1)
    use(sim)
