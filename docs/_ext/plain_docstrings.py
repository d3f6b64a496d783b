"""Sphinx extension: the tools' docstrings shown as they are written.

marlinth_tools writes its docstrings as plain text for `help()` and editors (indented continuation
lines, names in backticks), not as reStructuredText, so autodoc shows each as a preformatted
block rather than reading it as markup (where an indented line would become a quotation or an
error)."""


def as_written(app, what, name, obj, options, lines) -> None:
    if not name.startswith("marlinth_tools") or not any(line.strip() for line in lines):
        return
    lines[:] = ["::", ""] + [f"    {line}" if line else "" for line in lines] + [""]


def setup(app):
    # Before napoleon (priority 500), so that it finds no sections in the block.
    app.connect("autodoc-process-docstring", as_written, priority=100)
    return {"parallel_read_safe": True, "parallel_write_safe": True}
