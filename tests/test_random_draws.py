"""The random draws: the engine words, uniform_int and uniform_real.

The simulator does not expose its draws, so they are observed through reset: a generated wind is two
uniform_real(-1, 1) and generated sources are one uniform_int(0, n - 1) each over the water cells.
Expected values come from the independent model in mt19937_model.py, which is itself checked here
against published outputs of the standard engine and against NumPy's legacy generator.
"""

import numpy as np
import pytest

import marlinth
from mt19937_model import Engine
from reset_model import draw_sources, draw_wind, visitable_cells


class ScriptedEngine(Engine):
    """The model's draws on a fixed list of words, to check the draw arithmetic by hand."""

    def __init__(self, words):
        super().__init__(0)
        self._script = list(words)

    def word(self):
        self.words_drawn += 1
        return self._script.pop(0)


def zero_currents(base):
    x_size, y_size = base.shape
    return np.zeros((y_size, x_size))


# --- the model itself ---------------------------------------------------------------------------


def test_model_engine_matches_the_published_outputs_of_the_default_seed():
    words = Engine(5489).words(10000)
    assert words[0] == 3499211612
    assert words[9999] == 4123659995


@pytest.mark.parametrize("seed", [0, 1, 7, 2**31 - 1, -2])
def test_model_engine_matches_numpys_legacy_generator(seed):
    # NumPy's legacy RandomState seeds an integer the standard way; a full-range uint32 draw is one word.
    reference = np.random.RandomState(seed & 0xFFFFFFFF).randint(0, 2**32, size=1500, dtype=np.uint32)
    assert Engine(seed).words(1500) == reference.tolist()


def test_model_uniform_int_by_hand():
    # n = 10: the result is the high half of w * 10 (these words give low halves of at least 10).
    engine = ScriptedEngine([1, 2**32 - 1, 2**31 + 1])
    assert [engine.uniform_int(0, 9) for _ in range(3)] == [0, 9, 5]
    # One value only: one word, whatever it is.
    engine = ScriptedEngine([123456789])
    assert engine.uniform_int(-4, -4) == -4 and engine.words_drawn == 1
    # The full 32-bit range: the word itself, shifted by a and read back as signed.
    engine = ScriptedEngine([5, 2**32 - 1])
    assert engine.uniform_int(-(2**31), 2**31 - 1) == 5 - 2**31
    assert engine.uniform_int(-(2**31), 2**31 - 1) == 2**31 - 1


def test_model_uniform_int_rejects_a_low_half_below_the_threshold():
    # n = 3: the threshold is (2^32 - 3) mod 3 = 1, so only a low half of 0 (the word 0) is rejected.
    engine = ScriptedEngine([0, 5])
    assert engine.uniform_int(0, 2) == (5 * 3) >> 32
    assert engine.words_drawn == 2 and engine.rejections == 1
    # A low half below n but not below the threshold is accepted: n = 2^31 + 1, threshold 2^31 - 1.
    n = 2**31 + 1
    a = -(2**30)
    engine = ScriptedEngine([2**32 - 1])  # low half of (2^32 - 1) * n is 2^31 - 1: not below 2^31 - 1
    assert engine.uniform_int(a, a + n - 1) == a + (((2**32 - 1) * n) >> 32)
    assert engine.rejections == 0
    engine = ScriptedEngine([2**31 - 2, 7])  # low half 2^31 - 2 is rejected
    assert engine.uniform_int(a, a + n - 1) == a + ((7 * n) >> 32)
    assert engine.rejections == 1


def test_model_uniform_real_by_hand():
    # k = w2 * 2^21 + (w1 >> 11); the top of the range is never reached, the bottom only for k = 0.
    assert ScriptedEngine([0, 0]).uniform_real(-2.0, 2.0) == -2.0
    top = ScriptedEngine([2**32 - 1, 2**32 - 1]).uniform_real(-2.0, 2.0)
    assert top == 2.0 - 4.0 * 2.0**-53
    # Only the top 21 bits of the first word count.
    assert ScriptedEngine([2**11 - 1, 0]).uniform_real(0.0, 1.0) == 0.0
    assert ScriptedEngine([2**11, 0]).uniform_real(0.0, 1.0) == 2.0**-53
    assert ScriptedEngine([0, 1]).uniform_real(0.0, 1.0) == 2.0**-32


# --- the simulator's draws, seen through reset --------------------------------------------------


@pytest.mark.parametrize("seed", [0, 1, 5489, 2**31 - 1, -2, -(2**31)])
def test_generated_wind_is_two_uniform_reals_from_the_seed(seed):
    base = np.ones((4, 6), dtype=np.int32)
    sim = marlinth.marlinth(base, _number_of_sources=0, _random_seed=11)
    sim.reset(_seed=seed, _u=zero_currents(base), _v=zero_currents(base))
    # 2u - 1 is exact for a 53-bit u, so the wind shows all 53 bits of each draw.
    np.testing.assert_array_equal(sim.wind_speed, draw_wind(Engine(seed)))


def test_generated_sources_are_uniform_ints_over_the_water_cells_in_y_then_x_order():
    # A non-square map with land, so that the order of the water cells matters.
    base = np.ones((5, 8), dtype=np.int32)
    base[0, :] = 0
    base[:, 2] = 2
    base[3, 5] = 0
    base[4, 7] = -1
    cells = visitable_cells(base)
    sim = marlinth.marlinth(base, _number_of_sources=40, _random_seed=3)
    sim.reset(_u=zero_currents(base), _v=zero_currents(base))
    model = Engine(3)
    expected_sources = draw_sources(model, cells, 40)
    np.testing.assert_array_equal(sim.source_points, expected_sources)
    # The wind follows the source draws.
    np.testing.assert_array_equal(sim.wind_speed, draw_wind(model))
    # Several distinct cells were drawn, so the order of the list was really exercised.
    assert len({tuple(c) for c in expected_sources.T}) > 10


class EngineWithoutRejection(Engine):
    """A wrong uniform_int that never rejects, to show that a test depends on the rejection loop."""

    def uniform_int(self, a, b):
        return a + ((self.word() * ((b - a) + 1)) >> 32)


def test_source_draws_repeat_a_rejected_word():
    # A rejection happens with probability below n / 2^32 per draw, so it takes a map of about a million
    # water cells and a few hundred draws to meet one. 1000 x 1070 cells give a threshold of 1057296.
    base = np.ones((1000, 1070), dtype=np.int32)
    cells = visitable_cells(base)
    count = 200
    # The first seed whose draws the model sees rejected at least once.
    for seed in range(1000):
        model = Engine(seed)
        expected_sources = draw_sources(model, cells, count)
        if model.rejections:
            break
    else:
        pytest.fail("the model found no rejection")
    expected_wind = draw_wind(model)
    assert model.words_drawn == count + model.rejections + 4
    without_rejection = draw_sources(EngineWithoutRejection(seed), cells, count)
    assert not np.array_equal(without_rejection, expected_sources)

    sim = marlinth.marlinth(base, _number_of_sources=count, _random_seed=seed)
    sim.reset(_u=zero_currents(base), _v=zero_currents(base))
    np.testing.assert_array_equal(sim.source_points, expected_sources)
    np.testing.assert_array_equal(sim.wind_speed, expected_wind)
