"""Random choices that mean the same on every machine and with every NumPy version.

NumPy promises that a bit generator's raw stream (PCG64 from a given SeedSequence) never changes,
but not that `Generator.integers`, `choice` or `uniform` keep turning it into the same numbers: they
have changed between versions. So the episodes' draws read the raw 64-bit words and turn them into
choices here, by plain integer arithmetic that no library update can alter. A level's seed then
gives the same episode everywhere."""

from __future__ import annotations

import numpy as np

_WORDS = 2**64


def draw_below(bit_generator: np.random.BitGenerator, n: int) -> int:
    """A whole number uniform in [0, n): a raw word, rejected when it falls in the incomplete last
    block of n (so that every value is equally likely), reduced modulo n."""
    if not 0 < n <= _WORDS:
        raise ValueError(f"cannot draw below {n}")
    limit = _WORDS - _WORDS % n
    while True:
        word = int(bit_generator.random_raw())
        if word < limit:
            return word % n


def draws_below(bit_generator: np.random.BitGenerator, n: int, count: int) -> np.ndarray:
    """`count` whole numbers in [0, n) at once, each a raw word modulo n. The bias of skipping the
    rejection is below n / 2**64, nothing for resampling indices; the values are as portable."""
    words = bit_generator.random_raw(count)
    return (words % np.uint64(n)).astype(np.int64)


def bit_stream(seed: int) -> np.random.PCG64:
    """The portable raw stream of a seed (the same SeedSequence Gymnasium's seeding uses)."""
    return np.random.PCG64(np.random.SeedSequence(seed))
