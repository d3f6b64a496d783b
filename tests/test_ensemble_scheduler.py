"""A Dask scheduler address where no scheduler answers ends in one line, "cannot reach the Dask
scheduler at ...: ...", within --connect-timeout, whatever the port sends back: silence, an SSH
banner, a greeting and then nothing Dask can read. Nothing is logged, and nothing complains when the
half-made client is collected or the interpreter exits.

The fake servers listen on 127.0.0.1 only, in a thread that ends with the test."""

import contextlib
import gc
import re
import socket
import struct
import subprocess
import sys
import threading
import time

import pytest

distributed = pytest.importorskip("distributed")
import dask  # noqa: E402  (comes with distributed)

from cli_runner import run_command
from marlinth_tools.ensemble import EnsembleError
from marlinth_tools.ensemble.executors import connect

SSH_BANNER = b"SSH-2.0-OpenSSH_9.2p1\r\n" + bytes(range(256)) * 4


def dask_framed(payload: bytes) -> bytes:
    """One message as Dask frames it: the length of the rest, the number of frames, their lengths."""
    frames = struct.pack("<QQ", 1, len(payload)) + payload
    return struct.pack("<Q", len(frames)) + frames


BEHAVIOURS = {
    "silent": b"",
    "ssh-banner": SSH_BANNER,
    "huge-length": struct.pack("<Q", 2**62) + b"x" * 64,
    "greeting-then-garbage": dask_framed(b"\xc1\xc1\xc1"),  # framed right, not msgpack
    "greeting-then-silence": dask_framed(b"\x81\xa1a\x01"),  # {"a": 1}: not a handshake
}


@contextlib.contextmanager
def fake_server(reply: bytes):
    """A port on 127.0.0.1 that accepts, sends `reply` and then says nothing; yields its address."""
    listener = socket.create_server(("127.0.0.1", 0))
    listener.settimeout(0.2)
    stop = threading.Event()
    accepted = []

    def serve():
        while not stop.is_set() and len(accepted) < 20:
            try:
                connection, _ = listener.accept()
            except TimeoutError:
                continue
            except OSError:
                return
            accepted.append(connection)
            with contextlib.suppress(OSError):
                connection.sendall(reply)

    thread = threading.Thread(target=serve, daemon=True)
    thread.start()
    try:
        yield f"tcp://127.0.0.1:{listener.getsockname()[1]}"
    finally:
        stop.set()
        thread.join(timeout=5)
        listener.close()
        for connection in accepted:
            connection.close()


def free_port() -> int:
    with socket.create_server(("127.0.0.1", 0)) as probe:
        return probe.getsockname()[1]


@pytest.fixture
def unraisable(monkeypatch):
    seen = []
    monkeypatch.setattr(sys, "unraisablehook", lambda report: seen.append(report))
    return seen


@pytest.mark.parametrize("behaviour, reason", [
    ("silent", "no answer"),
    ("ssh-banner", "it answered, but not as a Dask scheduler"),
    ("huge-length", "it answered, but not as a Dask scheduler"),
    ("greeting-then-garbage", ".+"),
    ("greeting-then-silence", ".+"),
])
def test_a_port_without_a_scheduler_is_one_error_within_the_timeout(behaviour, reason, unraisable, capfd):
    with fake_server(BEHAVIOURS[behaviour]) as address:
        begin = time.monotonic()
        with pytest.raises(EnsembleError) as refused:
            connect(address, 1.0)
        took = time.monotonic() - begin
    message = str(refused.value)
    assert re.fullmatch(rf"cannot reach the Dask scheduler at '{address}' within 1 s: {reason}", message), message
    assert "\n" not in message
    assert took < 1.0 + 3.0  # the timeout, and what closing a half-made client takes
    gc.collect()
    assert unraisable == []
    out, err = capfd.readouterr()
    assert (out, err) == ("", "")  # nothing logged


@pytest.mark.parametrize("address, reason", [
    ("tcp://127.0.0.1:{free}", "Connection refused"),
    ("tls://127.0.0.1:1", r"tls:// needs Dask's TLS settings"),
])
def test_nothing_listening_or_no_tls_settings_is_one_error(address, reason, unraisable):
    address = address.format(free=free_port())
    with dask.config.set({"distributed.comm.tls.ca-file": None}):
        with pytest.raises(EnsembleError, match=rf"^cannot reach the Dask scheduler at '{address}' within 1 s: "
                                                rf"{reason}"):
            connect(address, 1.0)
    gc.collect()
    assert unraisable == []


def test_the_command_says_one_line_and_nothing_at_exit(tmp_path):
    """As a process: nothing from Dask's finalisers at the interpreter's exit either."""
    with fake_server(BEHAVIOURS["greeting-then-garbage"]) as address:
        done = subprocess.run([sys.executable, "-m", "marlinth_tools", "ensemble", "synthetic_bay", "--members", "2",
                               "--steps", "1", "--scheduler", address, "--connect-timeout", "1", "--no-progress",
                               "--out", str(tmp_path / "out")], capture_output=True, text=True, timeout=120)
    assert done.returncode == 1
    assert done.stderr.startswith(f"marlinth-sim: error: cannot reach the Dask scheduler at '{address}' within 1 s: ")
    assert done.stderr.count("\n") == 1, done.stderr
    assert not (tmp_path / "out").exists()


def test_the_command_refuses_an_ssh_port_in_one_line(tmp_path):
    with fake_server(SSH_BANNER) as address:
        code, _, stderr = run_command("ensemble", "synthetic_bay", "--members", 2, "--steps", 1, "--scheduler", address,
                                      "--connect-timeout", 1, "--no-progress", "--out", tmp_path / "out")
    assert (code, stderr) == (1, f"marlinth-sim: error: cannot reach the Dask scheduler at '{address}' within 1 s: "
                                 "it answered, but not as a Dask scheduler\n")


def test_an_absurdly_long_timeout_still_waits_and_ends_in_one_line():
    """A timeout beyond what sockets take (1e12 s) is a long wait, not an OverflowError."""
    with fake_server(SSH_BANNER) as address:
        with pytest.raises(EnsembleError, match=rf"^cannot reach the Dask scheduler at '{address}' within 1e\+12 s: "
                                                "it answered, but not as a Dask scheduler$"):
            connect(address, 1e12)
