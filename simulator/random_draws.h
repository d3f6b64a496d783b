// Uniform draws from the simulator's Mersenne Twister, with algorithms fixed here rather than left to
// a standard library, so that one seed gives the same numbers everywhere.
#pragma once

#include <cstdint>
#include <random>  // std::random_device, which seeds the engine for the seed -1

namespace marlinth {

// MT19937 (Matsumoto and Nishimura) with its standard parameters, integer seeding and output
// tempering: the same words as std::mt19937. The state is regenerated 624 words at a time and the
// whole block is tempered at once into a buffer, in plain loops over independent elements that the
// compiler turns into vector code of the baseline instruction set; integer operations give the same
// bits whatever instructions compute them. A draw is then one load from the buffer.
class MT19937 {
public:
    using result_type = uint32_t;
    static constexpr int STATE_SIZE = 624;

    explicit MT19937(uint32_t value = 5489u) { seed(value); }

    void seed(uint32_t value) {
        state[0] = value;
        for (uint32_t i = 1; i < STATE_SIZE; ++i) state[i] = 1812433253u * (state[i - 1] ^ (state[i - 1] >> 30)) + i;
        next = STATE_SIZE;
    }

    uint32_t operator()() {
        if (next == STATE_SIZE) refill();
        return words[next++];
    }

    // The next `count` words (count <= STATE_SIZE) in the order single draws would return them, or
    // nullptr, without drawing anything, when they do not all lie in the current block.
    const uint32_t* take(int count) {
        if (STATE_SIZE - next < count) return nullptr;
        const uint32_t* taken = words + next;
        next += count;
        return taken;
    }

    // The state as a standard MT19937 holds it: the 624 words of the current block and the index of
    // the next word to temper (STATE_SIZE when the next draw regenerates the block). Written out and
    // read back word by word, so that a saved engine goes on with the same words on any machine.
    const uint32_t* state_words() const { return state; }
    int position() const { return next; }
    void restore(const uint32_t (&saved)[STATE_SIZE], int position) {
        for (int i = 0; i < STATE_SIZE; ++i) state[i] = saved[i];
        for (int i = 0; i < STATE_SIZE; ++i) words[i] = temper(state[i]);
        next = position;
    }
    // Whether every word the engine will ever give from the next block on is 0: the recurrence then
    // stays at 0. Seeding never leads there.
    static bool degenerate(const uint32_t (&saved)[STATE_SIZE]) {
        if ((saved[0] & 0x80000000u) != 0) return false;
        for (int i = 1; i < STATE_SIZE; ++i)
            if (saved[i] != 0) return false;
        return true;
    }

    static constexpr uint32_t min() { return 0; }
    static constexpr uint32_t max() { return UINT32_MAX; }

private:
    static constexpr int SHIFT = 397;
    static constexpr uint32_t TWIST = 0x9908b0dfu;

    static uint32_t twist(uint32_t current, uint32_t following, uint32_t shifted) {
        const uint32_t y = (current & 0x80000000u) | (following & 0x7fffffffu);
        return shifted ^ (y >> 1) ^ ((0u - (y & 1u)) & TWIST);
    }

    void refill() {
        int i = 0;
        for (; i < STATE_SIZE - SHIFT; ++i) state[i] = twist(state[i], state[i + 1], state[i + SHIFT]);
        for (; i < STATE_SIZE - 1; ++i) state[i] = twist(state[i], state[i + 1], state[i + SHIFT - STATE_SIZE]);
        state[STATE_SIZE - 1] = twist(state[STATE_SIZE - 1], state[0], state[SHIFT - 1]);
        for (i = 0; i < STATE_SIZE; ++i) words[i] = temper(state[i]);
        next = 0;
    }

    static uint32_t temper(uint32_t y) {
        y ^= y >> 11;
        y ^= (y << 7) & 0x9d2c5680u;
        y ^= (y << 15) & 0xefc60000u;
        y ^= y >> 18;
        return y;
    }

    uint32_t state[STATE_SIZE];
    uint32_t words[STATE_SIZE];  // the tempered outputs of the current block
    int next;                    // index in words of the next draw
};

using ENGINE = MT19937;

// Uniform over a..b, both included (a <= b): multiply-and-reject on 32-bit words.
inline int32_t uniform_int(ENGINE& rng, int32_t a, int32_t b) {
    const uint32_t span = static_cast<uint32_t>(b) - static_cast<uint32_t>(a);
    if (span == UINT32_MAX) return static_cast<int32_t>(static_cast<uint32_t>(a) + rng());
    const uint32_t n = span + 1;
    uint64_t product = static_cast<uint64_t>(rng()) * n;
    uint32_t low = static_cast<uint32_t>(product);
    if (low < n) {
        const uint32_t threshold = (0u - n) % n;  // (2^32 - n) mod n
        while (low < threshold) {
            product = static_cast<uint64_t>(rng()) * n;
            low = static_cast<uint32_t>(product);
        }
    }
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(product >> 32));
}

// The real on [a, b) that two words w1, w2 give: the second word gives the high 32 bits of a 53-bit
// fraction, the top 21 bits of the first its low bits.
inline double real_of_words(uint32_t w1, uint32_t w2, double a, double b) {
    const uint64_t k = (static_cast<uint64_t>(w2) << 21) + (w1 >> 11);
    const double u = static_cast<double>(k) * 0x1p-53;
    return (b - a) * u + a;
}

// Uniform on [a, b) from two words.
inline double uniform_real(ENGINE& rng, double a, double b) {
    const uint32_t w1 = rng();
    const uint32_t w2 = rng();
    return real_of_words(w1, w2, a, b);
}

// Two uniform_real(a, b) draws in a row, first then second, the same values as two calls.
inline void uniform_real_pair(ENGINE& rng, double a, double b, double& first, double& second) {
    if (const uint32_t* w = rng.take(4)) {
        first = real_of_words(w[0], w[1], a, b);
        second = real_of_words(w[2], w[3], a, b);
    } else {
        first = uniform_real(rng, a, b);
        second = uniform_real(rng, a, b);
    }
}

}  // namespace marlinth
