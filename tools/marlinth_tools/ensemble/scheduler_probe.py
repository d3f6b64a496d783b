"""Is there a Dask scheduler at this address? Asked before any Dask client is built.

A Dask server greets every connection with its handshake, one framed message: 8 bytes giving the
length of the rest, 8 bytes giving the number of frames, 8 bytes per frame giving its length, then
the frames. Dask's own client trusts that first length: a port that stays silent keeps it waiting
past any timeout, and a port that speaks another protocol (an SSH server's "SSH-2.0-...") makes it
allocate exabytes. So the greeting is read here with a plain socket, within a deadline and under a
size limit, and its framing checked; only a server that passes meets Dask's client."""

from __future__ import annotations

import socket
import struct
import time

# A handshake is a small dictionary (compression, Python and pickle versions): some hundred bytes.
MAX_GREETING_BYTES = 64 * 1024
MAX_GREETING_FRAMES = 64


class ProbeError(Exception):
    """No Dask scheduler answered; the message says what happened instead."""


def probe_scheduler(scheme: str, host: str, port: int, timeout: float, ssl_context=None) -> None:
    """Returns when a Dask server at host:port greets within `timeout` seconds; ProbeError otherwise."""
    deadline = time.monotonic() + timeout
    try:
        with socket.create_connection((host, port), timeout=max(timeout, 0.001)) as raw:
            connection = raw
            if scheme == "tls":
                raw.settimeout(_left(deadline))
                connection = ssl_context.wrap_socket(raw, server_hostname=host)
            with connection:
                greeting = _read(connection, 8, deadline)
                (length,) = struct.unpack("<Q", greeting)
                if not 8 <= length <= MAX_GREETING_BYTES:
                    raise ProbeError("it answered, but not as a Dask scheduler")
                _check_frames(_read(connection, length, deadline))
    except ProbeError:
        raise
    except TimeoutError:
        raise ProbeError("no answer") from None
    except OSError as error:
        raise ProbeError(error.strerror or str(error) or type(error).__name__) from None


def _check_frames(message: bytes) -> None:
    (frames,) = struct.unpack_from("<Q", message)
    header = 8 + 8 * frames
    if not 1 <= frames <= MAX_GREETING_FRAMES or header > len(message):
        raise ProbeError("it answered, but not as a Dask scheduler")
    lengths = struct.unpack_from(f"<{frames}Q", message, 8)
    if header + sum(lengths) != len(message):
        raise ProbeError("it answered, but not as a Dask scheduler")


def _left(deadline: float) -> float:
    left = deadline - time.monotonic()
    if left <= 0:
        raise TimeoutError
    return left


def _read(connection: socket.socket, size: int, deadline: float) -> bytes:
    data = bytearray()
    while len(data) < size:
        connection.settimeout(_left(deadline))
        chunk = connection.recv(size - len(data))
        if not chunk:
            raise ProbeError("the connection was closed before a Dask greeting"
                             if not data else "it answered, but not as a Dask scheduler")
        data += chunk
    return bytes(data)
