"""Member seeds and winds: drawn from (base seed, index) by the published MT19937 algorithms.

The model below re-derives every draw from the reference algorithms (seeding by an array of words,
tempered 32-bit outputs, masked rejection for an integer range, 53-bit doubles from two words), so
the test fails if the stream the tools rely on ever changes, in NumPy or in the tools.
"""

import numpy as np
import pytest

from marlinth_tools.ensemble.seeds import MEMBER_SEED_LIMIT, member_draws
from mt19937_model import MASK32, Engine

_N = 624


def engine_seeded_by_array(key):
    """MT19937 seeded with init_by_array(key): init_genrand(19650218), then two mixing passes."""
    engine = Engine(19650218)
    mt = engine._state
    i, j = 1, 0
    for _ in range(max(_N, len(key))):
        mt[i] = ((mt[i] ^ ((mt[i - 1] ^ (mt[i - 1] >> 30)) * 1664525)) + key[j] + j) & MASK32
        i, j = i + 1, j + 1
        if i >= _N:
            mt[0], i = mt[_N - 1], 1
        if j >= len(key):
            j = 0
    for _ in range(_N - 1):
        mt[i] = ((mt[i] ^ ((mt[i - 1] ^ (mt[i - 1] >> 30)) * 1566083941)) - i) & MASK32
        i += 1
        if i >= _N:
            mt[0], i = mt[_N - 1], 1
    mt[0] = 0x80000000
    return engine


def model_draws(base_seed, index, wind, spread):
    engine = engine_seeded_by_array([base_seed, index])
    largest = MEMBER_SEED_LIMIT - 1            # seeds 0 .. 2**31 - 2
    while True:                                # masked rejection: keep the low 31 bits, redraw above
        seed = engine.word() & 0x7FFFFFFF
        if seed <= largest:
            break
    if wind is None:
        return seed, None
    if spread == 0:
        return seed, np.array(wind, dtype=np.float64)

    def unit():
        high, low = engine.word() >> 5, engine.word() >> 6
        return (high * 67108864.0 + low) / 9007199254740992.0

    while True:
        a, b = unit() * 2.0 - 1.0, unit() * 2.0 - 1.0
        if a * a + b * b < 1.0:
            return seed, np.array([wind[0] + spread * a, wind[1] + spread * b])


@pytest.mark.parametrize("base_seed, index", [(0, 0), (0, 1), (7, 0), (7, 63), (2**32 - 1, 2**32 - 1), (123456789, 5)])
@pytest.mark.parametrize("wind, spread", [(None, 0.0), ((0.3, -0.5), 0.0), ((0.3, -0.5), 0.25), ((-1.0, 2.0), 3.5)])
def test_draws_follow_the_reference_algorithms(base_seed, index, wind, spread):
    seed, member_wind = member_draws(base_seed, index, None if wind is None else np.array(wind), spread)
    expected_seed, expected_wind = model_draws(base_seed, index, wind, spread)
    assert seed == expected_seed
    if wind is None:
        assert member_wind is None
    else:
        assert member_wind.tobytes() == expected_wind.tobytes()


def test_winds_fill_the_disc_around_the_centre_and_seeds_differ():
    centre, spread = np.array([0.4, -0.2]), 0.5
    draws = [member_draws(3, index, centre, spread) for index in range(400)]
    offsets = np.array([wind - centre for _, wind in draws])
    radii = np.hypot(offsets[:, 0], offsets[:, 1])
    assert radii.max() < spread
    # Uniform on the disc: a quarter of the area lies within half the radius; every quadrant is used.
    assert 0.17 < np.mean(radii < spread / 2) < 0.33
    assert {(bool(x > 0), bool(y > 0)) for x, y in offsets} == {(a, b) for a in (True, False) for b in (True, False)}
    seeds = [seed for seed, _ in draws]
    assert len(set(seeds)) == len(seeds) and all(0 <= seed < MEMBER_SEED_LIMIT for seed in seeds)
    # The seed is drawn first: it does not depend on the wind or its spread.
    assert [member_draws(3, index, None, 0.0)[0] for index in range(400)] == seeds
