"""The type stubs python/marlinth.pyi against the built module.

mypy's stubtest checks that the stubs and the module name the same classes, methods and read-only
attributes. It cannot see the parameters of the module's functions (their signatures exist only in
the docstrings the bindings generate), so those are compared here with the stubs' signatures, and
the attributes' dtypes and shapes with what the stubs' docstrings say.
"""

import ast
import os
import pathlib
import re
import subprocess
import sys

import numpy as np
import pytest

import marlinth

STUBS = pathlib.Path(__file__).resolve().parent.parent / "python" / "marlinth.pyi"


def test_stubtest_finds_no_difference(tmp_path):
    # MYPYPATH puts the stubs of the source tree first, before any installed copy; the temporary
    # working directory keeps mypy from reading a configuration or writing its cache in the tree.
    env = dict(os.environ, MYPYPATH=str(STUBS.parent))
    result = subprocess.run(
        [sys.executable, "-m", "mypy.stubtest", "marlinth"],
        cwd=tmp_path, env=env, capture_output=True, text=True, timeout=600,
    )
    assert result.returncode == 0, result.stdout + result.stderr
    assert "Success" in result.stdout


def split_top_level(text, separator=","):
    """Splits text at separators outside brackets and quotes."""
    parts, depth, quote, start = [], 0, None, 0
    for i, char in enumerate(text):
        if quote:
            quote = None if char == quote else quote
        elif char in "\"'":
            quote = char
        elif char in "([{":
            depth += 1
        elif char in ")]}":
            depth -= 1
        elif char == separator and depth == 0:
            parts.append(text[start:i].strip())
            start = i + 1
    parts.append(text[start:].strip())
    return [part for part in parts if part]


def runtime_signatures(name):
    """The overloads of a method as the bindings describe them: [(parameters, result)], each parameter
    (name, type text, default text or None), self left out."""
    signatures = []
    for line in getattr(marlinth.marlinth, name).__doc__.splitlines():
        match = re.fullmatch(rf"(?:\d+\. )?{name}\((.*)\) -> (.*)", line.strip())
        if match is None or match.group(1) == "*args, **kwargs":
            continue
        parameters = []
        for parameter in split_top_level(match.group(1))[1:]:
            declared, _, default = parameter.partition(" = ")
            parameter_name, _, type_text = declared.partition(": ")
            parameters.append((parameter_name, type_text, default or None))
        signatures.append((parameters, match.group(2)))
    return signatures


def stub_class():
    tree = ast.parse(STUBS.read_text())
    return next(node for node in tree.body if isinstance(node, ast.ClassDef) and node.name == "marlinth")


def stub_signatures(name):
    """The overloads of a method in the stubs, in the same form as runtime_signatures."""
    signatures = []
    for node in stub_class().body:
        if isinstance(node, ast.FunctionDef) and node.name == name:
            arguments = node.args.args[1:]
            defaults = [None] * (len(arguments) - len(node.args.defaults)) + node.args.defaults
            parameters = [
                (argument.arg, ast.unparse(argument.annotation), None if default is None else ast.unparse(default))
                for argument, default in zip(arguments, defaults)
            ]
            signatures.append((parameters, ast.unparse(node.returns), ast.get_docstring(node)))
    return signatures


def kind_of_runtime_type(text):
    """What a type the bindings print accepts, whatever the pybind11 release prints for it."""
    if "numpy.int32" in text or "numpy.float64" in text:
        return "array of " + ("int32" if "numpy.int32" in text else "float64")
    if "SupportsFloat" in text or text == "float":
        return "real"
    if "SupportsInt" in text or text == "int":
        return "integer"
    return text


STUB_TYPES = {"_Real": "real", "_Integer": "integer", "bool": "bool", "str | bytes": "str", "None": "None",
              "NDArray[np.float64]": "array of float64", "NDArray[np.int32]": "array of int32"}


@pytest.mark.parametrize("name", ["__init__", "step", "reset", "get_normalized_density"])
def test_stub_signatures_match_the_module(name):
    runtime, stubs = runtime_signatures(name), stub_signatures(name)
    assert len(stubs) == len(runtime) > 0, "the stubs and the module have different overloads"
    for (runtime_parameters, runtime_result), (stub_parameters, stub_result, docstring) in zip(runtime, stubs):
        assert [p[0] for p in stub_parameters] == [p[0] for p in runtime_parameters]
        assert STUB_TYPES[stub_result] == kind_of_runtime_type(runtime_result)
        for (parameter, runtime_type, runtime_default), (_, stub_type, stub_default) in zip(
            runtime_parameters, stub_parameters
        ):
            kind = kind_of_runtime_type(runtime_type)
            if kind.startswith("array of"):
                # ArrayLike takes any array; the dtype the module converts to is in the docstring.
                assert stub_type == "ArrayLike", parameter
                assert f"{parameter}: {kind.removeprefix('array of ')}, shape" in docstring, parameter
            else:
                assert STUB_TYPES[stub_type] == kind, parameter
            if runtime_default is None:
                assert stub_default is None, parameter
            elif runtime_default.startswith("array([]"):
                # An empty array cannot be written in a stub; the docstring says what the default is.
                assert stub_default == "...", parameter
            else:
                assert repr(ast.literal_eval(stub_default)) == repr(ast.literal_eval(runtime_default)), parameter


def stub_properties():
    return {
        node.name: (ast.unparse(node.returns), ast.get_docstring(node))
        for node in stub_class().body
        if isinstance(node, ast.FunctionDef) and any(ast.unparse(d) == "property" for d in node.decorator_list)
    }


def test_stub_attributes_give_dtype_and_shape_of_the_module_arrays():
    sim = marlinth.marlinth(np.ones((6, 9), dtype=np.int32), _number_of_sources=2, _random_seed=3)
    sim.reset(_seed=3)
    sim.step()
    properties = stub_properties()
    runtime_attributes = [name for name, value in vars(marlinth.marlinth).items() if isinstance(value, property)]
    assert sorted(properties) == sorted(runtime_attributes)
    for name, (annotation, docstring) in properties.items():
        array = getattr(sim, name)
        assert annotation == f"NDArray[np.{array.dtype.name}]", name
        match = re.match(r"(\w+), shape \(([^)]*)\)", docstring)
        assert match is not None, f"the docstring of {name} does not begin with its dtype and shape"
        assert match.group(1) == array.dtype.name, name
        assert len(split_top_level(match.group(2))) == array.ndim, name
