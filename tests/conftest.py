"""Small helpers shared by the test files."""

import signal

import numpy as np
import pytest


def pytest_configure(config):
    """Ctrl-C as at a terminal, whatever started the tests.

    A shell that starts a job in the background without job control (a CI runner, `cmd &` in a
    script) hands it SIGINT ignored, and children inherit that; Python then leaves SIGINT ignored,
    and so, rightly, does the command line. The interrupt tests send SIGINT to the command and check
    Python's own handler, so the session takes that handler back: its children then start with
    SIGINT at its default, as they would from a terminal."""
    if signal.getsignal(signal.SIGINT) is signal.SIG_IGN:
        signal.signal(signal.SIGINT, signal.default_int_handler)


@pytest.fixture
def write_map(tmp_path):
    """Writes a map file under tmp_path and returns its path as a str.

    Text is written byte for byte (no newline translation), so CRLF, tabs and a byte-order mark reach
    the reader exactly as given; bytes are written unchanged.
    """

    def write(content, name="map.csv"):
        path = tmp_path / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(content if isinstance(content, bytes) else content.encode("utf-8"))
        return str(path)

    return write


@pytest.fixture
def water_mask():
    """Returns the map's water cells as an (x_size, y_size) array of 0 and 1, read through the simulator.

    The map itself is not exposed to Python, but the plain normalised density is non-zero exactly on
    the visitable cells that hold particles: so one particle is put in the middle of every cell. The
    reset draws the sources, so a map without water needs a simulator built with no sources.
    """

    def mask(sim):
        y_size, x_size = sim.x.shape
        xs, ys = np.meshgrid(np.arange(x_size), np.arange(y_size), indexing="ij")
        particles = np.vstack([xs.ravel(), ys.ravel()]).astype(np.float64) + 0.5
        sim.reset(_contamination_position=particles)
        return (sim.get_normalized_density(False) != 0).astype(np.int32)

    return mask
