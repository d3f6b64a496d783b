"""The seed and the wind of ensemble member i, from (base seed, i) alone.

Any worker can run any member, so a member's draws may depend on nothing but its index and the
base seed. They come from NumPy's legacy `RandomState` (MT19937 seeded by `init_by_array` with the
two words [base seed, index]), whose streams NumPy's compatibility policy freezes: the newer
`Generator` streams may change between NumPy versions. The wind offset is drawn from the unit disc
by rejection, which needs only exact operations (a uniform double times 2 minus 1, products, a sum
and a comparison), so no maths library takes part and every machine draws the same bits.
"""

from __future__ import annotations

import threading

import numpy as np

# Member seeds are drawn from [0, 2**31 - 1): never -1, which would ask the simulator for a
# nondeterministic seed.
MEMBER_SEED_LIMIT = 2**31 - 1

_local = threading.local()


def _thread_draws() -> np.random.RandomState:
    """One RandomState per thread, reseeded for every member: seeding takes microseconds, while
    building a RandomState first seeds it from the operating system, which costs a hundred times
    more and holds the interpreter lock."""
    if not hasattr(_local, "draws"):
        _local.draws = np.random.RandomState(0)
    return _local.draws


def member_draws(base_seed: int, index: int, wind: np.ndarray | None,
                 wind_spread: float) -> tuple[int, np.ndarray | None]:
    """(the member's simulator seed, its wind or None to let the simulator draw one).

    The seed is drawn first, so the seeds do not depend on whether a wind is perturbed."""
    draws = _thread_draws()
    draws.seed([base_seed, index])
    seed = int(draws.randint(0, MEMBER_SEED_LIMIT, dtype=np.int64))
    if wind is None:
        return seed, None
    centre = np.asarray(wind, dtype=np.float64)
    if wind_spread == 0:
        return seed, centre.copy()
    while True:
        offset = draws.random_sample(2) * 2.0 - 1.0
        if offset[0] * offset[0] + offset[1] * offset[1] < 1.0:
            return seed, centre + float(wind_spread) * offset
