"""The environment of the commands the tests start as processes of their own."""

import os
import sys


def command_environment() -> dict:
    """The environment of the commands started here. A development install that rebuilds the
    extension on import runs CMake in a child process, which prints on the same stderr when its
    parent ends under it; the commands then load the built extension directly."""
    env = dict(os.environ)
    rebuilding = [finder for finder in sys.meta_path
                  if getattr(finder, "rebuild_flag", False) and getattr(finder, "path", None)]
    if rebuilding:
        import marlinth
        import marlinth_tools

        env["SKBUILD_EDITABLE_SKIP"] = os.pathsep.join(str(finder.path) for finder in rebuilding)
        paths = [os.path.dirname(marlinth.__file__), os.path.dirname(os.path.dirname(marlinth_tools.__file__)),
                 env.get("PYTHONPATH", "")]
        env["PYTHONPATH"] = os.pathsep.join(path for path in paths if path)
    return env
