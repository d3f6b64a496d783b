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
import importlib.util
import sys

from ..maps import MapError
from .interrupted_exit import Noted, end_interrupted, settle_as_command
from .interrupts import interrupts_noted
from .numeric_errors import NUMERIC_ERRORS, numeric_error_message, numpy_warnings_raised
from .option_types import OneLineErrorParser

# command: its module, the function that adds its parser, the function that runs it
COMMANDS = {
    "run": ("run_command", "add_run_command", "run_command"),
    "ensemble": ("ensemble_command", "add_ensemble_command", "ensemble_command"),
    "map": ("map_command", "add_map_command", "map_command"),
    "oils": ("oils_command", "add_oils_command", "oils_command"),
    "sample-forcing": ("sample_forcing_command", "add_sample_forcing_command", "sample_forcing_command"),
}
# Modules that a library loads when they are installed although the command never uses them:
# pint (the units of forcing files) imports Dask for its Dask arrays, half a second. `run` has
# NumPy arrays alone, so as the command it imports pint with Dask hidden from it.
HIDDEN_WHILE_IMPORTING = {"run": {"pint": ("dask", "distributed")}}
# The errors whose message is meant for the user as it is, by the module that defines them: a
# module not loaded cannot have raised its error, so none is imported just to be caught.
# A forcing's refusal can come from the first step, where the fields are converted to cells (a
# velocity whose displacement overflows), after the set-up that turns the others into its own errors.
USER_ERRORS = (("marlinth_tools.scenario.running", "ScenarioError"),
               ("marlinth_tools.ensemble.setup", "EnsembleError"),
               ("marlinth_tools.oil.records_file", "OilError"),
               ("marlinth_tools.geo.forcing", "ForcingError"))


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


class HiddenWhileImporting:
    """An import hook: while `module` is imported, the `hidden` modules not yet imported look
    uninstalled to it (`import` fails, `importlib.util.find_spec` finds nothing); afterwards they
    are importable again, and the hook leaves."""

    def __init__(self, module: str, hidden: tuple[str, ...]):
        self.module, self.hidden = module, hidden
        self.finding = False

    def find_spec(self, name, path=None, target=None):
        if name != self.module or self.finding:
            return None
        self.finding = True
        try:
            found = importlib.util.find_spec(name)  # what the other finders find
        finally:
            self.finding = False
        if found is None or found.loader is None or not hasattr(found.loader, "exec_module"):
            return found
        run_module = found.loader.exec_module

        def exec_module(module):
            added = [hidden for hidden in self.hidden if hidden not in sys.modules]
            for hidden in added:
                sys.modules[hidden] = None
            try:
                run_module(module)
            finally:
                for hidden in added:
                    if hidden in sys.modules and sys.modules[hidden] is None:
                        del sys.modules[hidden]
                if self in sys.meta_path:
                    sys.meta_path.remove(self)
        found.loader.exec_module = exec_module  # the loader made for this lookup alone
        return found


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
        if Noted.as_command:  # a program that calls main() keeps its imports and its allocator as they are
            for module, hidden in HIDDEN_WHILE_IMPORTING.get(args.command, {}).items():
                sys.meta_path.insert(0, HiddenWhileImporting(module, hidden))
            from .allocator import return_large_buffers

            return_large_buffers()
        with interrupts_noted(), numpy_warnings_raised():
            return getattr(_command_module(args.command), COMMANDS[args.command][2])(args)
    except KeyboardInterrupt:
        return end_interrupted()  # as the command, the process ends here
    except Exception as error:
        if isinstance(error, user_errors()):
            print(f"{prog}: error: {error}", file=sys.stderr)
        elif isinstance(error, NUMERIC_ERRORS):
            print(f"{prog}: error: {numeric_error_message(error)}", file=sys.stderr)
        elif isinstance(error, OSError):
            print(f"{prog}: error: {error.strerror or error}: {error.filename or ''}".rstrip(": "),
                  file=sys.stderr)
        else:
            raise
    finally:
        settle_as_command()  # the outcome is decided (an error, argparse's exit, or the command's code)
    return 1
