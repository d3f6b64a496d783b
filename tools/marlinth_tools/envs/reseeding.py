"""Fresh noise for a copy of an episode: the same state, new random engines.

A copy made by `clone()` carries the simulator's random engine and the episode's generator, so it
knows the jitter to come: a planner that searches on such copies sees the future. A copy reseeded
with K keeps everything the episode holds (the particles afloat, the fuel and the release budget,
the vessels, the counts) and gets

- an episode generator made from K as `reset(seed=K)` makes one (PCG64 from K's SeedSequence),
- a simulator engine seeded with the first draw of that generator, as an episode's start draws the
  simulator's seed.

The simulator's engine is set through the module's own calls, never by changing its draws: a reset
with every input given (the sources, the currents and the wind as the simulator holds them, the
particles afloat) and the new seed reseeds the engine and draws nothing else. A reset without
particles would put new ones on the sources, so a simulator with no particle afloat (all of them
left the map while the sources still release) takes its engine from the module's saved state
instead: the bytes of a simulator constructed with the new seed (construction seeds the engine and
draws nothing) give the engine, written into this simulator's bytes at the place the state's layout
gives it (simulator/saved_state.h)."""

from __future__ import annotations

import struct

import numpy as np

from .portable import draw_below

# The simulator's seed is drawn from [0, 2**31 - 1), as at an episode's start.
SIMULATOR_SEED_LIMIT = 2**31 - 1
_MAGIC = b"MARLINTH"
_VERSION = 1
# Before the map's file path: the magic, the version, 5 f64, 4 i32, an f32, a u8, an i32, a u8, the
# map's x_size and y_size (i32) and its delimiter (u8).
_HEAD = struct.Struct("<8sI5d4ifBiBiiB")
_SEED_AT = 8 + 4 + 5 * 8 + 3 * 4          # random_seed, the fourth i32
_ENGINE_BYTES = 4 + 624 * 4               # the index of the next word, then the 624 words


def episode_generator(seed: int) -> np.random.Generator:
    """The generator `reset(seed=seed)` gives an episode (Gymnasium's seeding: PCG64 from the seed's
    SeedSequence)."""
    if isinstance(seed, bool) or not isinstance(seed, (int, np.integer)) or seed < 0:
        raise ValueError(f"reseed must be a whole number of at least 0, got {seed!r}")
    return np.random.Generator(np.random.PCG64(np.random.SeedSequence(int(seed))))


def simulator_seed(generator: np.random.Generator) -> int:
    return draw_below(generator.bit_generator, SIMULATOR_SEED_LIMIT)


def reseeded_simulator(sim, seed: int, construct):
    """`sim` (changed in place) or a replacement for it, in the same state with its engine seeded
    with `seed`. `construct(seed)` builds a new simulator of the same map and parameters."""
    positions = sim.contamination_position
    if positions.shape[1] > 0:
        sim.reset(_seed=seed, _source_points_pos=sim.source_points, _v=sim.v, _u=sim.u,
                  _wind_speed=sim.wind_speed, _contamination_position=positions)
        return sim
    return engine_from_saved_state(sim, seed, construct)


def engine_from_saved_state(sim, seed: int, construct):
    """A copy of `sim` with the engine of `construct(seed)`, through the module's saved state."""
    state = bytearray(sim.__getstate__())
    engine_at = _engine_offset(state)
    fresh = bytes(construct(seed).__getstate__())
    if _engine_offset(fresh) != engine_at:
        raise RuntimeError("a fresh simulator's saved state does not match this one's layout")
    state[engine_at:engine_at + _ENGINE_BYTES] = fresh[engine_at:engine_at + _ENGINE_BYTES]
    state[_SEED_AT:_SEED_AT + 4] = struct.pack("<i", seed)
    make, arguments, _ = sim.__reduce__()
    replacement = make(*arguments)
    replacement.__setstate__(bytes(state))
    return replacement


def _engine_offset(state) -> int:
    """Where the engine starts in a saved simulator: after the head, the map's file path and name
    (each a u64 length and its bytes) and its cells (i32 each)."""
    head = _HEAD.unpack_from(state, 0)
    if head[0] != _MAGIC or head[1] != _VERSION:
        raise RuntimeError("the simulator's saved state is of a format this environment does not know")
    x_size, y_size = head[-3], head[-2]
    at = _HEAD.size
    for _ in range(2):
        (length,) = struct.unpack_from("<Q", state, at)
        at += 8 + length
    return at + 4 * x_size * y_size
