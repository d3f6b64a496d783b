// Uniform draws from the simulator's Mersenne Twister, with algorithms fixed here rather than left to
// a standard library, so that one seed gives the same numbers everywhere.
#pragma once

#include <cstdint>
#include <random>

namespace marlinth {

using ENGINE = std::mt19937;  // MT19937 with its standard parameters, tempering and integer seeding

// Uniform over a..b, both included (a <= b): multiply-and-reject on 32-bit words.
inline int32_t uniform_int(ENGINE& rng, int32_t a, int32_t b) {
    const uint32_t span = static_cast<uint32_t>(b) - static_cast<uint32_t>(a);
    if (span == UINT32_MAX) return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(rng()));
    const uint32_t n = span + 1;
    uint64_t product = static_cast<uint64_t>(static_cast<uint32_t>(rng())) * n;
    uint32_t low = static_cast<uint32_t>(product);
    if (low < n) {
        const uint32_t threshold = (0u - n) % n;  // (2^32 - n) mod n
        while (low < threshold) {
            product = static_cast<uint64_t>(static_cast<uint32_t>(rng())) * n;
            low = static_cast<uint32_t>(product);
        }
    }
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(product >> 32));
}

// Uniform on [a, b) from two words: the second gives the high 32 bits of a 53-bit fraction, the top
// 21 bits of the first its low bits.
inline double uniform_real(ENGINE& rng, double a, double b) {
    const uint64_t w1 = static_cast<uint32_t>(rng());
    const uint64_t w2 = static_cast<uint32_t>(rng());
    const uint64_t k = (w2 << 21) + (w1 >> 11);
    const double u = static_cast<double>(k) * 0x1p-53;
    return (b - a) * u + a;
}

}  // namespace marlinth
