"""The environment of the commands the tests start as processes of their own."""

import os


def command_environment() -> dict:
    """The environment of the commands started here: this process's own. (The development install
    never builds at import, so a command started here runs no build tool of its own.)"""
    return dict(os.environ)
