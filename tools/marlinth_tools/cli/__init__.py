"""The command line `marlinth-sim` (also `python -m marlinth_tools`): `run`, `ensemble` and `map`."""

# First of all, before anything heavy is imported: as the command, a Ctrl-C from here on ends the
# process with one line and exit code 130 (see interrupted_exit).
from .interrupted_exit import start_as_command

start_as_command()

from .main import build_parser, main  # noqa: E402

__all__ = ["build_parser", "main"]
