"""The seed and the wind of ensemble member i, from (base seed, i) alone.

Any worker can run any member, so a member's draws may depend on nothing but its index and the
base seed. They come from NumPy's legacy `RandomState` (MT19937 seeded by `init_by_array` with the
two words [base seed, index]), whose streams NumPy's compatibility policy freezes: the newer
`Generator` streams may change between NumPy versions. The wind offset is drawn from the unit disc
by rejection, which needs only exact operations (a uniform double times 2 minus 1, products, a sum
and a comparison), so no maths library takes part and every machine draws the same bits.
"""

from __future__ import annotations

import numpy as np

# Member seeds are drawn from [0, 2**31 - 1): never -1, which would ask the simulator for a
# nondeterministic seed.
MEMBER_SEED_LIMIT = 2**31 - 1


def member_draws(base_seed: int, index: int, wind: np.ndarray | None,
                 wind_spread: float) -> tuple[int, np.ndarray | None]:
    """(the member's simulator seed, its wind or None to let the simulator draw one).

    The seed is drawn first, so the seeds do not depend on whether a wind is perturbed."""
    draws = np.random.RandomState([base_seed, index])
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
