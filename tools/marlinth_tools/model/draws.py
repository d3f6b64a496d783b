"""Random numbers of the model layer (where a seed's particles start), the same on every machine.

The simulator draws the drift's jitter from its own engine. The model layer draws only the start
positions of seeded particles, from a PCG64 stream of its own per seed, keyed by the run's random
seed and the seed's index: NumPy's bit generators and SeedSequence give the same words on every
platform, and the words are turned into doubles here (the top 53 bits), with no library
distribution in between whose algorithm could change."""

from __future__ import annotations

import numpy as np

DOUBLE_SCALE = 2.0**-53


class Draws:
    """Uniform doubles in [0, 1) from a stream keyed by (run seed, seed index)."""

    def __init__(self, run_seed: int, stream: int):
        sequence = np.random.SeedSequence([int(run_seed) & 0xFFFFFFFF, int(stream)])
        self._bits = np.random.PCG64(sequence)

    def uniform(self, count: int) -> np.ndarray:
        words = self._bits.random_raw(int(count))
        return (np.asarray(words, dtype=np.uint64) >> np.uint64(11)).astype(np.float64) * DOUBLE_SCALE
