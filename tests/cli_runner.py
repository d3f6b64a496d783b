"""Runs the command line in-process, capturing what it prints."""

import contextlib
import io

from marlinth_tools.cli import main


def run_command(command, *args):
    """Runs `marlinth-sim COMMAND ARGS...`; returns (exit code, stdout, stderr)."""
    out, err = io.StringIO(), io.StringIO()
    with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
        try:
            code = main([command, *map(str, args)])
        except SystemExit as exit_:
            code = exit_.code
    return code, out.getvalue(), err.getvalue()
