"""Taking particles out of a running simulator.

The module has no call that removes a particle, so the particles are replaced through a reset with
every input given (the sources, both current fields and the wind as the simulator holds them, and
the particles to keep) and the seed -1: such a reset draws no random number, keeps the fuel and the
release budget, and recounts the particles per cell from the positions it is given. The run then
goes on exactly as if the removed particles had never been there.

A reset takes an empty particle matrix as "not given" and then puts one new particle on every
source, so at least one particle must be kept; the caller makes sure of that."""

from __future__ import annotations

import numpy as np


def keep_particles(sim, keep: np.ndarray) -> None:
    """Keeps the particles (columns of `contamination_position`) where `keep` is true."""
    replace_particles(sim, np.asarray(sim.contamination_position)[:, keep])


def replace_particles(sim, kept: np.ndarray) -> None:
    """Puts the simulator's particles (2 x N positions, N at least 1) in place of the ones it has."""
    if kept.shape[1] == 0:
        raise ValueError("at least one particle must be kept: a reset without particles would "
                         "place new ones on the sources")
    sim.reset(_seed=-1, _source_points_pos=sim.source_points, _v=sim.v, _u=sim.u,
              _wind_speed=sim.wind_speed, _contamination_position=kept)
