"""The parser of `marlinth-sim` (also `python -m marlinth_tools`) and its entry point, `main`.

Bad input ends with one line on stderr: exit code 2 for arguments argparse rejects, 1 for a map or
scenario that cannot be used, never a traceback; Ctrl-C ends with "marlinth-sim: interrupted" and
exit code 130 (see interrupted_exit).

Each command imports only what it uses: the command named on the command line is the only one
whose module is loaded (`map` never loads the simulator, `run` never loads Dask), and all of them
only for a bare `--help` or a line without a command."""

from __future__ import annotations

import argparse
import importlib
import sys

from ..maps import MapError
from .interrupted_exit import end_interrupted
from .interrupts import interrupts_noted
from .option_types import OneLineErrorParser

# command: its module, the function that adds its parser, the function that runs it
COMMANDS = {
    "run": ("run_command", "add_run_command", "run_command"),
    "ensemble": ("ensemble_command", "add_ensemble_command", "ensemble_command"),
    "map": ("map_command", "add_map_command", "map_command"),
}
# The errors whose message is meant for the user as it is, by the module that defines them: a
# module not loaded cannot have raised its error, so none is imported just to be caught.
USER_ERRORS = (("marlinth_tools.scenario.running", "ScenarioError"),
               ("marlinth_tools.ensemble.setup", "EnsembleError"))


def _command_module(name: str):
    return importlib.import_module(f".{COMMANDS[name][0]}", __package__)


def named_command(argv: list[str]) -> str | None:
    """The command the arguments name, when their first word is one (the top level takes no
    option but --help, so the command comes first)."""
    return argv[0] if argv and argv[0] in COMMANDS else None


def build_parser(command: str | None = None) -> argparse.ArgumentParser:
    """The parser with every command, or with `command` alone."""
    parser = OneLineErrorParser(
        prog="marlinth-sim",
        description="Oil-spill scenarios with the marlinth simulator: pictures, an animation and arrays.")
    commands = parser.add_subparsers(dest="command", required=True, metavar="COMMAND")
    for name, (_, add, _) in COMMANDS.items():
        if command is None or name == command:
            getattr(_command_module(name), add)(commands)
    return parser


def user_errors() -> tuple[type[BaseException], ...]:
    errors: list[type[BaseException]] = [MapError]
    for module_name, name in USER_ERRORS:
        module = sys.modules.get(module_name)
        if module is not None:
            errors.append(getattr(module, name))
    return tuple(errors)


def main(argv: list[str] | None = None) -> int:
    argv = sys.argv[1:] if argv is None else list(argv)
    prog = "marlinth-sim"
    try:
        parser = build_parser(named_command(argv))
        args = parser.parse_args(argv)
        with interrupts_noted():
            return getattr(_command_module(args.command), COMMANDS[args.command][2])(args)
    except KeyboardInterrupt:
        return end_interrupted()  # as the command, the process ends here
    except Exception as error:
        if isinstance(error, user_errors()):
            print(f"{prog}: error: {error}", file=sys.stderr)
        elif isinstance(error, OSError):
            print(f"{prog}: error: {error.strerror or error}: {error.filename or ''}".rstrip(": "),
                  file=sys.stderr)
        else:
            raise
    return 1
