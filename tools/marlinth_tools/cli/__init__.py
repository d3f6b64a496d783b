"""The command line `marlinth-sim` (also `python -m marlinth_tools`): `run` and `ensemble`."""

from .main import build_parser, main

__all__ = ["build_parser", "main"]
