// Limits that the benchmark figures are compared with, measured with the very build of the core:
//   rng      - the time to draw the 4 engine words of one particle-step (two jitter values), the
//              least any step can cost per particle (and, for reference, the same with the
//              standard library's std::mt19937);
//   accesses - the memory accesses of one particle-step without the draws (position, the currents
//              and the map at its cell, two counts), on a map of the given size: what the step costs
//              beyond the draws when the map's arrays do not fit in the caches;
//   pass     - one plain pass over the memory that get_normalized_density touches (a zeroed result
//              written from the counts), per cell of the map.
// Prints one JSON object. It links the core library so that it is compiled with the same flags and
// draws through the same engine and uniform_real as the step.
#include <Eigen/Dense>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "random_draws.h"

namespace {

using clock_type = std::chrono::steady_clock;

// Keeps the compiler from dropping work whose result is otherwise unused.
volatile uint64_t sink_words;
volatile double sink_real;

template <class F>
double best_seconds(int repeats, F&& f) {
    double best = 1e300;
    for (int r = 0; r < repeats; ++r) {
        const auto start = clock_type::now();
        f();
        best = std::min(best, std::chrono::duration<double>(clock_type::now() - start).count());
    }
    return best;
}

// Nanoseconds per particle-step for the 4 raw engine words of any engine.
template <class ENGINE_TYPE>
double four_words_ns(ENGINE_TYPE& rng, long steps) {
    return best_seconds(3, [&] {
        uint64_t acc = 0;
        for (long k = 0; k < steps; ++k) {
            acc += rng();
            acc ^= rng();
            acc += rng();
            acc ^= rng();
        }
        sink_words = acc;
    }) / static_cast<double>(steps) * 1e9;
}

// The 4 words with the core's engine, and the two uniform_real calls the step makes from them.
void rng_bound(long steps, double& words_ns, double& reals_ns) {
    marlinth::ENGINE rng(12345u);
    words_ns = four_words_ns(rng, steps);
    reals_ns = best_seconds(3, [&] {
        double acc = 0.0;
        for (long k = 0; k < steps; ++k) {
            acc += marlinth::uniform_real(rng, -2.0, 2.0);
            acc += marlinth::uniform_real(rng, -2.0, 2.0);
        }
        sink_real = acc;
    }) / static_cast<double>(steps) * 1e9;
}

// The same 4 words from the standard library's std::mt19937, for reference: the engine the core used
// before it got its own.
double std_engine_words(long steps) {
    std::mt19937 rng(12345u);
    return four_words_ns(rng, steps);
}

// A cheap generator for the positions and the stand-in jitter of the accesses pass.
struct XORSHIFT {
    uint64_t state;
    double next_unit() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return static_cast<double>(state >> 11) * 0x1p-53;
    }
};

// Nanoseconds per particle-step of the transport's memory accesses on an all-water size x size map
// with particles spread uniformly in random order, as the transport benchmark places them: the same
// loads, tests and writes as the step (currents and count at the old cell, water mask and count at
// the new one, the position written back), with the same prefetching, but jitter values read from a
// small table instead of drawn.
double accesses_bound(int32_t size, long particles, int steps) {
    XORSHIFT gen{0x9E3779B97F4A7C15ull};
    Eigen::MatrixXd positions(2, particles);
    for (long k = 0; k < particles; ++k) {
        positions(0, k) = gen.next_unit() * size;
        positions(1, k) = gen.next_unit() * size;
    }
    std::vector<double> jitter(1024);
    for (double& value : jitter) value = gen.next_unit() * 4.0 - 2.0;
    Eigen::MatrixXd u = Eigen::MatrixXd::Constant(size, size, 0.01), v = Eigen::MatrixXd::Constant(size, size, -0.01);
    std::vector<uint8_t> water(static_cast<std::size_t>(size) * size, 1);
    Eigen::MatrixXi counts = Eigen::MatrixXi::Zero(size, size);
    for (long k = 0; k < particles; ++k)
        counts(static_cast<int32_t>(positions(0, k)), static_cast<int32_t>(positions(1, k))) += 1;
    double* const position = positions.data();
    int32_t* const count = counts.data();
    const double* const u_field = u.data();
    const double* const v_field = v.data();
    const double limit = size;
    constexpr long AHEAD = 16;
    const double seconds = best_seconds(steps, [&] {
        for (long k = 0; k < particles; ++k) {
            if (k + AHEAD < particles) {
                const int32_t ax = static_cast<int32_t>(position[2 * (k + AHEAD)]);
                const int32_t ay = static_cast<int32_t>(position[2 * (k + AHEAD) + 1]);
                __builtin_prefetch(v_field + static_cast<long>(ax) * size + ay);
                __builtin_prefetch(u_field + static_cast<long>(ax) * size + ay);
                __builtin_prefetch(count + static_cast<long>(ay) * size + ax);
            }
            const double x0 = position[2 * k], y0 = position[2 * k + 1];
            const int32_t ix = static_cast<int32_t>(x0), iy = static_cast<int32_t>(y0);
            const double px = (v_field[static_cast<long>(ix) * size + iy] * 0.1 + jitter[(2 * k) & 1023]) + x0;
            const double py = (u_field[static_cast<long>(ix) * size + iy] * 0.1 + jitter[(2 * k + 1) & 1023]) + y0;
            if (!(px > -1.0 && px < limit && py > -1.0 && py < limit)) continue;  // kept off the map: rare
            const int32_t jx = static_cast<int32_t>(px), jy = static_cast<int32_t>(py);
            if (!water[static_cast<std::size_t>(jy) * size + jx]) continue;
            count[static_cast<long>(iy) * size + ix] -= 1;
            if (count[static_cast<long>(jy) * size + jx] >= INT32_MAX) continue;  // the capacity test
            count[static_cast<long>(jy) * size + jx] += 1;
            position[2 * k] = px;
            position[2 * k + 1] = py;
        }
    });
    sink_real = positions.sum();
    return seconds / static_cast<double>(particles) * 1e9;
}

// Nanoseconds per cell for one pass over the memory of get_normalized_density: a zeroed result of
// the map's size, then each element written from its count.
double pass_bound(int32_t x_size, int32_t y_size) {
    Eigen::MatrixXi counts = Eigen::MatrixXi::Constant(x_size, y_size, 3);
    const double seconds = best_seconds(5, [&] {
        Eigen::MatrixXd result = Eigen::MatrixXd::Zero(x_size, y_size);
        const double m = 5.0;
        for (Eigen::Index j = 0; j < y_size; ++j)
            for (Eigen::Index i = 0; i < x_size; ++i) result(i, j) = static_cast<double>(counts(i, j)) / m;
        sink_real = result(x_size / 2, y_size / 2);
    });
    return seconds / (static_cast<double>(x_size) * y_size) * 1e9;
}

}  // namespace

int main(int argc, char** argv) {
    // Arguments: particles for the accesses pass, then the map sizes to measure it on.
    const long particles = argc > 1 ? std::atol(argv[1]) : 1000000;
    std::vector<int32_t> sizes;
    for (int a = 2; a < argc; ++a) sizes.push_back(static_cast<int32_t>(std::atoi(argv[a])));
    if (sizes.empty()) sizes = {256, 2000};

    double words_ns, reals_ns;
    rng_bound(20000000, words_ns, reals_ns);
    std::printf("{\"rng_words_ns\": %.4f, \"rng_uniform_reals_ns\": %.4f, \"std_mt19937_words_ns\": %.4f, "
                "\"accesses_ns\": {", words_ns, reals_ns, std_engine_words(20000000));
    for (std::size_t s = 0; s < sizes.size(); ++s)
        std::printf("%s\"%d\": %.4f", s ? ", " : "", sizes[s], accesses_bound(sizes[s], particles, 3));
    std::printf("}, \"pass_ns\": {");
    for (std::size_t s = 0; s < sizes.size(); ++s)
        std::printf("%s\"%d\": %.4f", s ? ", " : "", sizes[s], pass_bound(sizes[s], sizes[s]));
    std::printf("}}\n");
    return 0;
}
