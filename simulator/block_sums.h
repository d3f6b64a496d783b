// The smoothed sums of many cells at once: the terms of a tile's columns looked up once, then added for
// neighbouring cells side by side in vector lanes.
#pragma once

#include <Eigen/Dense>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "map.h"
#include "smoothing_terms.h"

namespace marlinth {

// Two doubles side by side; each operation on them is the same IEEE operation on each lane, so a
// lane holds exactly the bits the scalar expression would.
using LANES = double __attribute__((vector_size(16)));

inline LANES load_lanes(const double* p) {
    LANES v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Whether a cell counts as a neighbour in the smoothing depends on that cell alone: it must lie in the
// window (rows 2 .. x_size - 3, columns 2 .. y_size - 2) and have a value other than 0. So the term
// of every cell can be worked out once, and a cell that does not count given the term +0.0: with a
// positive capacity no term is -0.0 and no sum is -0.0 (sums start at +0.0 and round to nearest), so
// adding +0.0 leaves a sum's bits as they are, just as leaving the neighbour out does. The sum over a
// cell's 25 neighbours in their order then has the bits of the rule's sum, whichever of them count.
//
// TERM_COLUMNS holds these terms, for every class of weight, over the rows of one tile of 64 rows and
// the two rows on either side, for the five columns a cell's block spans, as the columns are worked out
// one after the other. Each count is looked up once per class and then serves every cell whose block
// holds it.
class TERM_COLUMNS {
public:
    static constexpr int32_t TILE_ROWS = 64;
    static constexpr int32_t ROWS = TILE_ROWS + 4;

    // The tile of rows x0 .. x0 + 63: row r of a column stands for x = x0 - 2 + r. Only the rows
    // first_row .. end_row - 1 are worked out, those the cells to be summed read; both are even, for
    // stores of two rows. Needs a positive capacity (the term of a count of 0 is +0.0).
    TERM_COLUMNS(const SMOOTHING_TERMS& terms, const MAP& map, const Eigen::MatrixXi& counts, int32_t x0,
                 int32_t first_row, int32_t end_row)
        : terms(terms), map(map), counts(counts), values(static_cast<std::size_t>(SLOTS * terms.classes * ROWS), 0.0),
          zeros(ROWS, 0.0), first_x(x0 - 2), rows_first(first_row), rows_end(end_row) {}

    // For the cells of column y: block[a][b] points at the terms of the neighbour at offset (a - 2, b - 2)
    // of the cell in row 0 of the tile; the cell in row i finds its own i further on.
    void block_terms(int32_t y, const double* (&block)[5][5]) {
        for (int32_t c = y - 2; c <= y + 2; ++c) hold(c);
        for (int b = 0; b < 5; ++b) {
            const int32_t c = y + b - 2;
            // A column off the map counts nowhere. Row i + a stands for x - 2 + a.
            if (c < 0 || c >= map.y_size) {
                for (int a = 0; a < 5; ++a) block[a][b] = zeros.data() + a;
                continue;
            }
            const double* const slot_values = column(c, 0);
            for (int a = 0; a < 5; ++a) block[a][b] = slot_values + terms.class_of[a][b] * ROWS + a;
        }
    }

    // After column y: works out the terms of column y + 3 now, the one the block of column y + 1 adds, so
    // that they are not read right after they are stored (such reads wait for the stores).
    void fill_ahead(int32_t y) { hold(y + 3); }

private:
    const SMOOTHING_TERMS& terms;
    const MAP& map;
    const Eigen::MatrixXi& counts;
    // The five columns of a block and the next one: SLOTS slots of `classes` rows of ROWS terms.
    static constexpr int SLOTS = 6;
    std::vector<double> values;
    const std::vector<double> zeros;
    const int32_t first_x, rows_first, rows_end;
    int32_t held[SLOTS] = {-1, -1, -1, -1, -1, -1};

    static int slot(int32_t y) { return static_cast<int>(y % SLOTS); }
    const double* column(int32_t y, int k) const {
        return values.data() + static_cast<std::ptrdiff_t>(slot(y) * terms.classes + k) * ROWS;
    }

    void hold(int32_t y) {
        if (y >= 0 && y < map.y_size && held[slot(y)] != y) fill(y);
    }

    void fill(int32_t y) {
        // Per row, the count whose terms it takes: its own where it counts, else 0 (term +0.0). Rows off
        // the map and columns outside the window count nowhere.
        int32_t taken[ROWS];
        std::fill(taken + rows_first, taken + rows_end, 0);
        const MAP::ROW_BITS& bits = map.row_bits();
        const int32_t x_size = map.x_size;
        const int32_t low = std::max(rows_first, -first_x), high = std::min(rows_end, x_size - first_x);
        const int32_t* column_counts = counts.data() + static_cast<std::ptrdiff_t>(y) * x_size;
        for (int32_t r = low; r < high; r += 64) {
            const uint64_t counting = bits.rows_from(bits.counting, int64_t{first_x} + r, y);
            const int32_t n = std::min(64, high - r);
            const int32_t* row_counts = column_counts + (first_x + r);  // rows r .. r + n - 1 lie on the map
            if (n == 64 && counting == ~uint64_t{0})
                std::memcpy(taken + r, row_counts, sizeof(int32_t) * 64);
            else
                for (int32_t k = 0; k < n; ++k) taken[r + k] = counting >> k & 1u ? row_counts[k] : 0;
        }
        double* const target = values.data() + static_cast<std::ptrdiff_t>(slot(y) * terms.classes) * ROWS;
        if (!terms.table_covers_all()) {
            for (int32_t r = rows_first; r < rows_end; ++r)
                for (int k = 0; k < terms.classes; ++k) target[k * ROWS + r] = terms.of_class(k, taken[r]);
        } else if (terms.classes == DISTANCE_CLASSES) {
            fill_from_tables<DISTANCE_CLASSES>(taken, target);
        } else {
            fill_from_tables<0>(taken, target);
        }
        held[slot(y)] = y;
    }

    // The Gaussian kernel's weight depends on the distance only: its 25 weights take 6 values.
    static constexpr int DISTANCE_CLASSES = 6;

    // Every count in the table: plain lookups, unrolled over the classes when their number is known, two
    // rows to a store.
    template <int CLASSES>
    void fill_from_tables(const int32_t (&taken)[ROWS], double* target) const {
        const int classes = CLASSES > 0 ? CLASSES : terms.classes;
        const double* tables[25];
        for (int k = 0; k < classes; ++k) tables[k] = terms.class_table(k);
        for (int32_t r = rows_first; r < rows_end; r += 2) {
#pragma GCC unroll 8
            for (int k = 0; k < classes; ++k) {
                const LANES pair = {tables[k][taken[r]], tables[k][taken[r + 1]]};
                std::memcpy(target + k * ROWS + r, &pair, sizeof pair);
            }
        }
    }
};

// The sums of the 16 cells of rows i0 .. i0 + 15 of the tile, from their block's terms
// (TERM_COLUMNS::block_terms): per cell, s = term + s over the neighbours a = 0 .. 4, b = 0 .. 4 in this
// order from s = +0.0. Eight independent sums of two lanes keep the adder busy.
inline void block_sums_16(const double* const (&block)[5][5], int32_t i0, double (&sums)[16]) {
    LANES s0 = {0.0, 0.0}, s1 = s0, s2 = s0, s3 = s0, s4 = s0, s5 = s0, s6 = s0, s7 = s0;
#pragma GCC unroll 5
    for (int a = 0; a < 5; ++a) {
#pragma GCC unroll 5
        for (int b = 0; b < 5; ++b) {
            const double* p = block[a][b] + i0;
            s0 = load_lanes(p) + s0;
            s1 = load_lanes(p + 2) + s1;
            s2 = load_lanes(p + 4) + s2;
            s3 = load_lanes(p + 6) + s3;
            s4 = load_lanes(p + 8) + s4;
            s5 = load_lanes(p + 10) + s5;
            s6 = load_lanes(p + 12) + s6;
            s7 = load_lanes(p + 14) + s7;
        }
    }
    const LANES all[8] = {s0, s1, s2, s3, s4, s5, s6, s7};
    std::memcpy(sums, all, sizeof sums);
}

// sums[i] / divisor for the 16 cells, two at a time.
inline void divide_16(const double (&sums)[16], double divisor, double (&quotients)[16]) {
    const LANES w = {divisor, divisor};
    for (int i = 0; i < 16; i += 2) {
        const LANES q = load_lanes(sums + i) / w;
        std::memcpy(quotients + i, &q, sizeof q);
    }
}

}  // namespace marlinth
