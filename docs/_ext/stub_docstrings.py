"""Sphinx extension: the compiled module's signatures and docstrings, taken from its type stubs.

The extension module `marlinth` carries only the signatures pybind11 generates; its documented
interface lives in python/marlinth.pyi (the stubs editors and type checkers read, which the tests
compare with the module). autodoc still imports and walks the real module, so nothing is
documented that the module lacks; this extension hands it the stubs' text for each name it meets:
the module's and the class's docstrings, every method's (each constructor's among them)
signature and docstring, and every attribute's type and docstring. A member the module has and the
stubs lack is a build error, so the reference cannot silently fall behind.
"""

from __future__ import annotations

import ast
import re
from dataclasses import dataclass, field
from pathlib import Path

from sphinx.errors import ExtensionError
from sphinx.util.docstrings import prepare_docstring

STUBS = Path(__file__).resolve().parents[2] / "python" / "marlinth.pyi"
MODULE = "marlinth"


@dataclass
class Documented:
    docstring: str = ""
    signatures: list[tuple[str, str]] = field(default_factory=list)  # (arguments, return annotation)


def _arguments(function: ast.FunctionDef) -> str:
    """The argument list without `self`, as the stub writes it."""
    arguments = function.args
    arguments.args = [argument for argument in arguments.args if argument.arg != "self"]
    return f"({ast.unparse(arguments)})"


def _is_overload(function: ast.FunctionDef) -> bool:
    return any(ast.unparse(decorator) == "overload" for decorator in function.decorator_list)


def read_stubs(path: Path = STUBS) -> dict[str, Documented]:
    """Every documented name of the stubs, by its full name (marlinth.marlinth.reset, say)."""
    tree = ast.parse(path.read_text(encoding="utf-8"))
    names = {MODULE: Documented(ast.get_docstring(tree) or "")}
    body = tree.body
    for index, node in enumerate(body):
        if isinstance(node, ast.AnnAssign) and isinstance(node.target, ast.Name):
            following = body[index + 1] if index + 1 < len(body) else None
            docstring = (following.value.value if isinstance(following, ast.Expr)
                         and isinstance(following.value, ast.Constant) else "")
            names[f"{MODULE}.{node.target.id}"] = Documented(docstring, [("", ast.unparse(node.annotation))])
        if isinstance(node, ast.ClassDef) and not node.name.startswith("_"):
            prefix = f"{MODULE}.{node.name}"
            names[prefix] = Documented(ast.get_docstring(node) or "")
            for member in node.body:
                if not isinstance(member, ast.FunctionDef):
                    continue
                name = f"{prefix}.{member.name}"
                entry = names.setdefault(name, Documented())
                docstring = ast.get_docstring(member) or ""
                is_property = any(ast.unparse(d) == "property" for d in member.decorator_list)
                returns = ast.unparse(member.returns) if member.returns is not None else ""
                entry.signatures.append(("" if is_property else _arguments(member), returns))
                if _is_overload(member) and entry.docstring:
                    entry.docstring += "\n\n" + docstring
                else:
                    entry.docstring = docstring
    return names


# pybind11 gives the methods' functions the qualified name of its own function record type
# (pybind11_detail_function_record_..._1.__init__), which autodoc reads for special members.
PYBIND11_RECORD = re.compile(r"^marlinth\.pybind11_detail_function_record_\w+\.")


def _entry(app, name: str) -> Documented | None:
    if name != MODULE and not name.startswith(MODULE + "."):
        return None
    name = PYBIND11_RECORD.sub("marlinth.marlinth.", name)
    entry = app.env.marlinth_stubs.get(name) if hasattr(app.env, "marlinth_stubs") else None
    if entry is None:
        raise ExtensionError(f"{name} is in the module but not in {STUBS.name}: document it there")
    return entry


def load(app) -> None:
    app.env.marlinth_stubs = read_stubs()


def docstring(app, what, name, obj, options, lines) -> None:
    entry = _entry(app, name)
    if entry is not None:
        lines[:] = prepare_docstring(entry.docstring)


def signature(app, what, name, obj, options, arguments, return_annotation):
    entry = _entry(app, name)
    if entry is None or not entry.signatures:
        return None
    if what in ("attribute", "property", "data"):
        return None
    return "\n".join(arguments for arguments, _ in entry.signatures), entry.signatures[0][1] or None


def setup(app):
    app.connect("builder-inited", load)
    # Before napoleon (priority 500), which then turns the stubs' Google-style sections into fields.
    app.connect("autodoc-process-docstring", docstring, priority=100)
    app.connect("autodoc-process-signature", signature)
    return {"parallel_read_safe": True, "parallel_write_safe": True}
