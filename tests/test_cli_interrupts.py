"""A Ctrl-C that Python swallows (it arrived while a finaliser ran) still stops the command at the
next step, frame or ensemble member, and the output folder is left as it was."""

import signal
import sys

import pytest

import marlinth_tools.cli.run_command as run_module
from cli_runner import run_command
from marlinth_tools.cli.interrupts import checked, interrupts_noted


class _InterruptedWhileFreed:
    def __del__(self):
        signal.raise_signal(signal.SIGINT)


def swallowed_interrupt():
    """SIGINT delivered while an object is freed: Python reports it as unraisable and goes on."""
    _InterruptedWhileFreed()


def items_until_a_swallowed_interrupt():
    """The items a checked loop hands out when an interrupt is swallowed while item 1 is handled."""
    seen = []
    with interrupts_noted():
        with pytest.raises(KeyboardInterrupt):
            for item in checked(range(5)):
                seen.append(item)
                if item == 1:
                    swallowed_interrupt()
    return seen


@pytest.fixture
def unraisable(monkeypatch):
    """The exceptions the interpreter could not raise (and would print as "Exception ignored")."""
    seen = []
    monkeypatch.setattr(sys, "unraisablehook", lambda report: seen.append(report.exc_type))
    return seen


def test_a_swallowed_interrupt_stops_the_next_item(unraisable):
    assert items_until_a_swallowed_interrupt() == [0, 1]
    assert unraisable == [KeyboardInterrupt]  # the interpreter did swallow it
    assert signal.getsignal(signal.SIGINT) is signal.default_int_handler


def test_python_s_handler_is_kept_where_the_program_chose_another():
    own = lambda signum, frame: None  # noqa: E731
    previous = signal.signal(signal.SIGINT, own)
    try:
        with interrupts_noted():
            assert signal.getsignal(signal.SIGINT) is own
    finally:
        signal.signal(signal.SIGINT, previous)


def test_a_run_interrupted_while_stepping_leaves_the_folder(tmp_path, monkeypatch, unraisable):
    folder = tmp_path / "out"
    folder.mkdir()
    (folder / "final_state.npz").write_bytes(b"earlier run")
    original = run_module.progress_bar

    def progress_with_a_swallowed_interrupt(description, unit, enabled):
        wrap = original(description, unit, enabled)

        def iterate(iterable):
            for index, item in enumerate(iterable):
                if index == 2:
                    swallowed_interrupt()
                yield item
        return lambda iterable: wrap(iterate(iterable))

    monkeypatch.setattr(run_module, "progress_bar", progress_with_a_swallowed_interrupt)
    code, _, stderr = run_command("run", "synthetic_bay", "--steps", 50, "--seed", 1, "--no-progress",
                                  "--out", folder)
    assert unraisable == [KeyboardInterrupt]
    assert code == 130 and stderr.endswith("marlinth-sim: interrupted\n")
    assert sorted(p.name for p in folder.iterdir()) == ["final_state.npz"]
    assert (folder / "final_state.npz").read_bytes() == b"earlier run"


@pytest.fixture
def as_command(monkeypatch):
    """This process taken for the command (its SIGINT handler, its hook for swallowed exceptions),
    put back afterwards."""
    import marlinth_tools.cli.interrupted_exit as interrupted_exit

    previous_handler = signal.getsignal(signal.SIGINT)
    reported = []  # what reaches the hook that was in place before
    monkeypatch.setattr(sys, "unraisablehook", lambda report: reported.append(report.exc_type))
    monkeypatch.setattr(interrupted_exit, "_run_as_command", lambda: True)
    monkeypatch.setattr(interrupted_exit.Noted, "as_command", False)
    signal.signal(signal.SIGINT, signal.default_int_handler)
    try:
        interrupted_exit.start_as_command()
        assert interrupted_exit.Noted.as_command
        yield reported
    finally:
        signal.signal(signal.SIGINT, previous_handler)


def test_as_the_command_an_interrupt_in_a_finaliser_is_noted_silently(as_command):
    assert items_until_a_swallowed_interrupt() == [0, 1]
    assert as_command == []  # not reported: no "Exception ignored ... KeyboardInterrupt"


def test_as_the_command_other_exceptions_in_finalisers_are_still_reported(as_command):
    class Failing:
        def __del__(self):
            raise ValueError("reported as usual")

    Failing()
    assert as_command == [ValueError]


@pytest.mark.skipif(not hasattr(signal, "pthread_kill"), reason="needs POSIX threads")
def test_a_held_interrupt_waits_for_the_block_even_when_another_thread_takes_the_signal():
    """Moving files into place is held against Ctrl-C; the operating system may hand the signal to
    any thread that does not block it, and Python then runs the handler in the main thread."""
    import threading
    import time

    from marlinth_tools.cli.interrupts import interrupts_held

    stop = threading.Event()
    other = threading.Thread(target=stop.wait)
    other.start()
    done = []
    try:
        with interrupts_noted():
            with pytest.raises(KeyboardInterrupt):
                with interrupts_held():
                    signal.pthread_kill(other.ident, signal.SIGINT)
                    for _ in range(2000):  # Python runs the handler somewhere in here
                        time.sleep(0)
                    done.append("the whole block")
    finally:
        stop.set()
        other.join(timeout=5)
    assert done == ["the whole block"]
