// Which cells hold a count other than 0, in bits: the normalized density only has work near them.
#pragma once

#include <Eigen/Dense>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace marlinth {

// Bit i of word w of column y stands for cell (64 w + i, y), the layout of MAP::ROW_BITS. One pass over
// the counts finds the words; a run of 64 counts that are all 0 costs one test.
class COUNT_OCCUPANCY {
public:
    explicit COUNT_OCCUPANCY(const Eigen::MatrixXi& counts)
        : x_size(static_cast<int32_t>(counts.rows())), y_size(static_cast<int32_t>(counts.cols())),
          words_per_column(static_cast<int32_t>((static_cast<int64_t>(x_size) + 63) / 64)),
          bits(static_cast<std::size_t>(words_per_column) * static_cast<std::size_t>(y_size)) {
        for (int32_t y = 0; y < y_size; ++y) {
            const int32_t* column = counts.data() + static_cast<std::ptrdiff_t>(y) * x_size;
            for (int32_t w = 0; w < words_per_column; ++w) {
                const int32_t first = 64 * w, n = std::min(64, x_size - first);
                const uint64_t nonzero = n == 64 ? nonzero_of_64(column + first) : nonzero_of(column + first, n);
                bits[word(w, y)] = nonzero;
                if (nonzero != 0) {
                    first_column = std::min(first_column, y);
                    last_column = y;
                    first_word = std::min(first_word, w);
                    last_word = std::max(last_word, w);
                }
            }
        }
    }

    // The columns and the words (blocks of 64 rows) that hold a count other than 0: first > last when
    // there is none.
    int32_t first_column = 0x7fffffff, last_column = -1, first_word = 0x7fffffff, last_word = -1;

    // The counts of the cells, every one of them, ORed as unsigned words: when this is below n, every
    // count lies in 0 .. n - 1.
    uint32_t counts_or() const { return all_counts; }

    // Cells whose count is not 0.
    uint64_t nonzero(int32_t w, int32_t y) const { return bits[word(w, y)]; }

    // Cells with a count other than 0 within two rows and two columns of them (in their 5 x 5 block).
    // Needs find_near() first. Bits past the last row of the map may be set: callers keep only water.
    uint64_t near(int32_t w, int32_t y) const {
        const uint64_t here = columns_near[word(w, y)];
        uint64_t result = here | here << 1 | here << 2 | here >> 1 | here >> 2;
        // Across the word's ends: the last two rows of the word before, the first two of the next.
        if (w > 0) {
            const uint64_t before = columns_near[word(w - 1, y)];
            result |= before >> 62 | before >> 63;
        }
        if (w + 1 < words_per_column) {
            const uint64_t after = columns_near[word(w + 1, y)];
            result |= after << 62 | after << 63;
        }
        return result;
    }
    // For near(): the non-zero counts of columns y - 2 .. y + 2, for every column y (0 away from them).
    void find_near() {
        columns_near.assign(bits.size(), 0);
        const int64_t last = std::min<int64_t>(y_size - 1, int64_t{last_column} + 2);
        for (int64_t y = std::max<int64_t>(0, int64_t{first_column} - 2); y <= last; ++y)
            for (int64_t c = std::max<int64_t>(first_column, y - 2); c <= std::min<int64_t>(last_column, y + 2); ++c)
                for (int32_t w = first_word; w <= last_word; ++w)
                    columns_near[word(w, static_cast<int32_t>(y))] |= bits[word(w, static_cast<int32_t>(c))];
    }

    const int32_t x_size, y_size, words_per_column;

private:
    std::vector<uint64_t> bits, columns_near;
    uint32_t all_counts = 0;

    std::size_t word(int32_t w, int32_t y) const {
        return static_cast<std::size_t>(y) * static_cast<std::size_t>(words_per_column) + static_cast<std::size_t>(w);
    }
    // Usually all 0: the OR of the 64 counts, four at a time, settles it.
    uint64_t nonzero_of_64(const int32_t* counts) {
        using FOUR = uint32_t __attribute__((vector_size(16)));
        FOUR four = {0, 0, 0, 0};
#pragma GCC unroll 16
        for (int i = 0; i < 64; i += 4) {
            FOUR next;
            std::memcpy(&next, counts + i, sizeof next);
            four |= next;
        }
        const uint32_t any = four[0] | four[1] | four[2] | four[3];
        all_counts |= any;
        return any == 0 ? 0 : bits_of(counts, 64);
    }
    uint64_t nonzero_of(const int32_t* counts, int n) {
        uint32_t any = 0;
        for (int i = 0; i < n; ++i) any |= static_cast<uint32_t>(counts[i]);
        all_counts |= any;
        return any == 0 ? 0 : bits_of(counts, n);
    }
    static uint64_t bits_of(const int32_t* counts, int n) {
        uint64_t result = 0;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        // A byte of 0 or 1 per count, in a loop the compiler vectorises; then each 8 bytes become 8 bits
        // at once: the product moves byte i's bit to bit 56 + i, and no lower product carries that high.
        uint8_t flags[64] = {};
        for (int i = 0; i < n; ++i) flags[i] = counts[i] != 0;
        for (int k = 0; k < 8; ++k) {
            uint64_t eight;
            std::memcpy(&eight, flags + 8 * k, sizeof eight);
            result |= ((eight * 0x0102040810204080ull) >> 56) << (8 * k);
        }
#else
        for (int i = 0; i < n; ++i) result |= static_cast<uint64_t>(counts[i] != 0) << i;
#endif
        return result;
    }
};

}  // namespace marlinth
