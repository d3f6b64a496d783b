"""The parser of `marlinth-sim` (also `python -m marlinth_tools`) and its entry point, `main`.

Bad input ends with one line on stderr: exit code 2 for arguments argparse rejects, 1 for a map or
scenario that cannot be used, never a traceback; Ctrl-C ends with "marlinth-sim: interrupted" and
exit code 130 (see interrupted_exit)."""

from __future__ import annotations

import argparse
import sys

from ..ensemble.setup import EnsembleError
from ..maps import MapError
from ..scenario import ScenarioError
from .ensemble_command import add_ensemble_command, ensemble_command
from .interrupted_exit import end_interrupted
from .interrupts import interrupts_noted
from .map_command import add_map_command, map_command
from .options import OneLineErrorParser
from .run_command import add_run_command, run_command


def build_parser() -> argparse.ArgumentParser:
    parser = OneLineErrorParser(
        prog="marlinth-sim",
        description="Oil-spill scenarios with the marlinth simulator: pictures, an animation and arrays.")
    commands = parser.add_subparsers(dest="command", required=True, metavar="COMMAND")
    add_run_command(commands)
    add_ensemble_command(commands)
    add_map_command(commands)
    return parser


COMMANDS = {"run": run_command, "ensemble": ensemble_command, "map": map_command}


def main(argv: list[str] | None = None) -> int:
    try:
        parser = build_parser()
        args = parser.parse_args(argv)
        with interrupts_noted():
            return COMMANDS[args.command](args)
    except (MapError, ScenarioError, EnsembleError) as error:
        print(f"{parser.prog}: error: {error}", file=sys.stderr)
    except OSError as error:
        print(f"{parser.prog}: error: {error.strerror or error}: {error.filename or ''}".rstrip(": "),
              file=sys.stderr)
    except KeyboardInterrupt:
        return end_interrupted()  # as the command, the process ends here
    return 1
