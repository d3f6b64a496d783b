"""How the command ends on Ctrl-C: exit code 130 and the one line "marlinth-sim: interrupted".

As a command (`marlinth-sim`, `python -m marlinth_tools`) the process takes SIGINT over before it
imports anything heavy (`start_as_command`, called first thing by `marlinth_tools.cli`; this module
imports only what the interpreter has loaded already, so that it is in place within milliseconds).
Until a command runs nothing has been written, so an interrupt ends the process at once; while a
command runs, `interrupts` turns it into KeyboardInterrupt, so that the command cleans up first.

Ending means: SIGINT ignored from then on (the decision is made), both streams flushed, the line
written, and `os._exit(130)`, so that no interrupt can land in the interpreter's own finalisation,
which may then abort ("Fatal Python error: ... finalizing") instead of exiting.

Once the command's outputs are in place, or it has said its error, its outcome is decided too: from
then on SIGINT is ignored (`settle_as_command`) and the command ends with its own exit code."""

import os
import signal
import sys

PROGRAM = "marlinth-sim"
INTERRUPTED_EXIT_CODE = 130


class Noted:
    received = False    # a SIGINT came (the command's loops raise it again if it was swallowed)
    as_command = False  # the process is the command, and ends itself on an interrupt
    holding = False     # interrupts are held back (see interrupts.interrupts_held)
    settled = False     # the command's outputs are in place: an interrupt no longer stops it


def end_at_once(signum, frame):
    end_interrupted()


def _run_as_command() -> bool:
    """Whether this process is `marlinth-sim` or `python -m marlinth_tools` (and not a program
    that imports the package, whose Ctrl-C stays its own)."""
    main = sys.modules.get("__main__")
    module_spec = getattr(main, "__spec__", None)
    if module_spec is not None and module_spec.name == "marlinth_tools.__main__":
        return True
    script = os.path.basename(getattr(main, "__file__", None) or "")
    return script == PROGRAM or script.startswith((f"{PROGRAM}.", f"{PROGRAM}-script"))


def _note_swallowed_interrupts(previous_hook):
    """An interrupt raised inside a finaliser (`__del__`, a weakref callback such as matplotlib's)
    cannot propagate; the interpreter would print it as "Exception ignored". It is noted instead,
    silently, and the command raises it again at its next check."""
    def hook(report):
        if report.exc_type is not None and issubclass(report.exc_type, KeyboardInterrupt):
            Noted.received = True
            return
        previous_hook(report)
    return hook


def start_as_command() -> None:
    """Takes SIGINT over when this process is the command and Python's own handler is still in place
    (so an embedding program that ignores or handles SIGINT itself keeps its choice)."""
    if Noted.as_command or not _run_as_command():
        return
    if signal.getsignal(signal.SIGINT) is not signal.default_int_handler:
        return
    try:
        signal.signal(signal.SIGINT, end_at_once)
    except ValueError:  # not the main thread: signals are not ours to handle
        return
    Noted.as_command = True
    sys.unraisablehook = _note_swallowed_interrupts(sys.unraisablehook)


def settle_as_command() -> None:
    """As the command, once it has its outcome (its outputs in place, or its error said): SIGINT is
    ignored from then on, so that the exit code stands. The interpreter's finalisation puts back the
    default action of every signal it handles, and a Ctrl-C there would end the process silently, by
    the signal; an ignored signal it leaves ignored."""
    if Noted.as_command:
        try:
            signal.signal(signal.SIGINT, signal.SIG_IGN)
        except ValueError:  # not the main thread
            pass


def end_interrupted() -> int:
    """As the command: ends the process with the one line and exit code 130. Otherwise (main called
    from a program or a test): prints the line and returns 130."""
    if not Noted.as_command:
        print(f"{PROGRAM}: interrupted", file=sys.stderr)
        return INTERRUPTED_EXIT_CODE
    signal.signal(signal.SIGINT, signal.SIG_IGN)  # a second Ctrl-C changes nothing now
    for stream in (sys.stdout, sys.stderr):
        try:
            stream.flush()
        except BaseException:  # a closed or broken stream: nothing more can be said there
            pass
    try:
        os.write(2, f"{PROGRAM}: interrupted\n".encode())
    except OSError:
        pass
    os._exit(INTERRUPTED_EXIT_CODE)
