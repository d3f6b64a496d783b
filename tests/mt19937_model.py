"""A small pure-Python model of the simulator's random draws, written independently of the C++ core.

The tests use it to predict what a seed must produce: the words of a 32-bit Mersenne Twister with
the standard integer seeding and tempering, and the two uniform draws built on them (a multiply-and-
reject integer draw and a 53-bit real draw from two words). It counts the words it hands out so that
tests can reason about how many words an operation consumed.
"""

MASK32 = 0xFFFFFFFF
_N, _M = 624, 397
_MATRIX_A = 0x9908B0DF
_UPPER, _LOWER = 0x80000000, 0x7FFFFFFF


class Engine:
    """MT19937: standard parameters, integer seeding and output tempering."""

    def __init__(self, seed):
        # The seed is taken as its 32-bit two's-complement pattern, so -2 seeds with 4294967294.
        state = [seed & MASK32]
        for k in range(1, _N):
            previous = state[-1]
            state.append((1812433253 * (previous ^ (previous >> 30)) + k) & MASK32)
        self._state = state
        self._index = _N  # the first word regenerates the whole state
        self.words_drawn = 0
        self.rejections = 0

    def _twist(self):
        mt = self._state
        for k in range(_N):
            y = (mt[k] & _UPPER) | (mt[(k + 1) % _N] & _LOWER)
            mt[k] = mt[(k + _M) % _N] ^ (y >> 1) ^ (_MATRIX_A if y & 1 else 0)
        self._index = 0

    def word(self):
        if self._index >= _N:
            self._twist()
        y = self._state[self._index]
        self._index += 1
        y ^= y >> 11
        y ^= (y << 7) & 0x9D2C5680
        y ^= (y << 15) & 0xEFC60000
        y ^= y >> 18
        self.words_drawn += 1
        return y & MASK32

    def words(self, count):
        return [self.word() for _ in range(count)]

    def uniform_int(self, a, b):
        """Uniform over a..b, both included: one word, more only when the low half is rejected."""
        span = (b - a) & MASK32
        if span == MASK32:
            return _as_int32(a + self.word())
        n = span + 1
        product = self.word() * n
        low = product & MASK32
        if low < n:
            threshold = ((1 << 32) - n) % n
            while low < threshold:
                self.rejections += 1
                product = self.word() * n
                low = product & MASK32
        return _as_int32(a + (product >> 32))

    def uniform_real(self, a, b):
        """Uniform on [a, b) from two words: w2 gives the high 32 of 53 bits, w1 its top 21 bits."""
        w1 = self.word()
        w2 = self.word()
        k = (w2 << 21) + (w1 >> 11)
        u = k * 2.0**-53  # exact: k has at most 53 bits
        return (b - a) * u + a


def _as_int32(value):
    value &= MASK32
    return value - (1 << 32) if value >= 1 << 31 else value
