// Counts per cell as a fraction of the cell capacity, plain or smoothed with the Gaussian kernel.
//
// With a positive capacity m, a water cell whose count is 0 is 0.0 / m = +0.0 in the plain form, and
// one with no count other than 0 in its 5 x 5 block is +0.0 in the smoothed form: its sum adds only
// quotients 0 / m = +0.0 to a start of +0.0, and is then either divided by the positive sum of the
// weights that count or replaced by 0.0 when none does. The result starts as +0.0 everywhere, so only
// the cells near non-zero counts need any work, and one pass over the counts finds them. A capacity of
// 0 makes those cells NaN (0 / 0), a negative one makes them -0.0 in the plain form: then every water
// cell is worked out by the rule.
#include "count_occupancy.h"
#include "block_sums.h"
#include "simulator.h"
#include "smoothing_terms.h"

namespace marlinth {

namespace {

// Calls f with the position of every set bit, lowest first.
template <class F>
void for_each_bit(uint64_t bits, F&& f) {
    while (bits != 0) {
        f(__builtin_ctzll(bits));
        bits &= bits - 1;
    }
}

// Below this many cells to work out in a tile's column, they are summed one by one; from it on, the
// terms of the five columns around are looked up once and shared (see block_sums.h).
constexpr int SHARED_TERMS_FROM = 16;

// Which neighbours of a cell count in the smoothing: those in the window, which leaves out two lines at
// the low ends and at the high end of x but only one at the high end of y (neighbour (x + a - 2,
// y + b - 2) lies in it for a_first <= a < a_end and b_first <= b < b_end), with a value other than 0.
class NEIGHBOURS {
public:
    NEIGHBOURS(const MAP& map, int32_t x, int32_t y)
        : map(map), cell_x(x), cell_y(y), a_first(std::max<int64_t>(0, 4 - int64_t{x})),
          a_end(std::min<int64_t>(5, int64_t{map.x_size} - x)), b_first(std::max<int64_t>(0, 4 - int64_t{y})),
          b_end(std::min<int64_t>(5, int64_t{map.y_size} + 1 - y)) {}

    int32_t x(int a) const { return static_cast<int32_t>(int64_t{cell_x} + a - 2); }
    int32_t y(int b) const { return static_cast<int32_t>(int64_t{cell_y} + b - 2); }
    bool count(int a, int b) const {
        return a >= a_first && a < a_end && b >= b_first && b < b_end && map.value_on_map(x(a), y(b)) != 0;
    }

private:
    const MAP& map;
    const int32_t cell_x, cell_y;
    const int64_t a_first, a_end, b_first, b_end;
};

class SMOOTHING {
public:
    SMOOTHING(const MAP& map, const Eigen::MatrixXi& counts, const double (&kernel)[5][5], double kernel_sum,
              double m, uint32_t counts_or)
        : map(map), counts(counts), kernel(kernel), kernel_sum(kernel_sum), terms(kernel, m, counts_or) {}

    // The smoothed value of cell (x, y), by the rule: w starts as kernel_sum and s as 0.0; over the
    // neighbours (x + a - 2, y + b - 2), a = 0 .. 4 outside, b = 0 .. 4 inside, one that counts adds
    // (count * weight) / m to s, one that does not takes its weight off w; then s / w, or 0.0 when no
    // neighbour counts.
    double cell(int32_t x, int32_t y) const {
        const NEIGHBOURS neighbours(map, x, y);
        double w = kernel_sum;
        double s = 0.0;
        bool any = false;
        for (int a = 0; a < 5; ++a) {
            for (int b = 0; b < 5; ++b) {
                if (neighbours.count(a, b)) {
                    s = terms(a, b, counts(neighbours.x(a), neighbours.y(b))) + s;
                    any = true;
                } else {
                    w = w - kernel[a][b];
                }
            }
        }
        return any ? s / w : 0.0;
    }

    // The value of cell (x, y) from its sum s by the rule (see cell()).
    double from_sum(int32_t x, int32_t y, double s) const {
        const NEIGHBOURS neighbours(map, x, y);
        double w = kernel_sum;
        bool any = false;
        for (int a = 0; a < 5; ++a)
            for (int b = 0; b < 5; ++b) {
                if (neighbours.count(a, b))
                    any = true;
                else
                    w = w - kernel[a][b];
            }
        return any ? s / w : 0.0;
    }

    // The same for a cell whose 25 neighbours all count: the same sums in the same order, without the
    // tests, and the divisor keeps the whole kernel_sum.
    double full_block_cell(int32_t x, int32_t y) const {
        const Eigen::Index rows = counts.rows();
        const int32_t* corner = counts.data() + (y - 2) * rows + (x - 2);
        double s = 0.0;
        for (int a = 0; a < 5; ++a)
            for (int b = 0; b < 5; ++b) s = terms(a, b, corner[b * rows + a]) + s;
        return s / kernel_sum;
    }

    const MAP& map;
    const Eigen::MatrixXi& counts;
    const double (&kernel)[5][5];
    const double kernel_sum;
    const SMOOTHING_TERMS terms;
};

// Every water cell by the rule: for a capacity that is not positive.
void every_water_cell(const MAP& map, const Eigen::MatrixXi& counts, bool gaussian, const double (&kernel)[5][5],
                      double kernel_sum, double m, Eigen::MatrixXd& result) {
    if (!gaussian) {
        for (const CELL& cell : map.visitable_cells)
            result(cell.x, cell.y) = static_cast<double>(counts(cell.x, cell.y)) / m;
        return;
    }
    const SMOOTHING smoothing(map, counts, kernel, kernel_sum, m, ~0u);
    const MAP::ROW_BITS& bits = map.row_bits();
    for (const CELL& cell : map.visitable_cells) {
        const bool full = bits.full_block[bits.word(cell.x / 64, cell.y)] >> (cell.x % 64) & 1;
        result(cell.x, cell.y) = full ? smoothing.full_block_cell(cell.x, cell.y) : smoothing.cell(cell.x, cell.y);
    }
}

// The plain form of the water cells with a count other than 0.
void plain_near_counts(const MAP& map, const Eigen::MatrixXi& counts, const COUNT_OCCUPANCY& occupancy, double m,
                       Eigen::MatrixXd& result) {
    const MAP::ROW_BITS& bits = map.row_bits();
    for (int32_t y = 0; y < map.y_size; ++y)
        for (int32_t w = 0; w < occupancy.words_per_column; ++w) {
            const int32_t x0 = 64 * w;
            for_each_bit(occupancy.nonzero(w, y) & bits.water[bits.word(w, y)], [&](int i) {
                result(x0 + i, y) = static_cast<double>(counts(x0 + i, y)) / m;
            });
        }
}

// The smoothed form of the water cells with a count other than 0 in their block, tile by tile: 64 rows
// of one column after the other.
void smooth_near_counts(const SMOOTHING& smoothing, COUNT_OCCUPANCY& occupancy, Eigen::MatrixXd& result) {
    const MAP& map = smoothing.map;
    const MAP::ROW_BITS& bits = map.row_bits();
    occupancy.find_near();
    TERM_COLUMNS columns(smoothing.terms, map, smoothing.counts);
    for (int32_t w = 0; w < occupancy.words_per_column; ++w) {
        const int32_t x0 = 64 * w;
        columns.start_tile(x0);
        for (int32_t y = 0; y < map.y_size; ++y) {
            const std::size_t word = bits.word(w, y);
            const uint64_t cells = occupancy.near(w, y) & bits.water[word];
            if (cells == 0) continue;
            const uint64_t full = cells & bits.full_block[word];
            double* const out = result.data() + static_cast<std::ptrdiff_t>(y) * map.x_size + x0;
            if (__builtin_popcountll(cells) < SHARED_TERMS_FROM) {
                for_each_bit(cells, [&](int i) {
                    out[i] = full >> i & 1 ? smoothing.full_block_cell(x0 + i, y) : smoothing.cell(x0 + i, y);
                });
                continue;
            }
            const double* block[5][5];
            columns.block_terms(y, block);
            for (int32_t i0 = 0; i0 < TERM_COLUMNS::TILE_ROWS; i0 += 16) {
                const uint64_t group = (cells >> i0) & 0xFFFF;
                if (group == 0) continue;
                double sums[16], quotients[16];
                block_sums_16(block, i0, sums);
                // A cell whose whole block counts divides by the whole kernel_sum.
                divide_16(sums, smoothing.kernel_sum, quotients);
                const uint64_t full_group = (full >> i0) & 0xFFFF;
                if (group == 0xFFFF && full_group == 0xFFFF) {
                    std::memcpy(out + i0, quotients, sizeof quotients);
                    continue;
                }
                for_each_bit(group, [&](int i) {
                    out[i0 + i] = full_group >> i & 1 ? quotients[i] : smoothing.from_sum(x0 + i0 + i, y, sums[i]);
                });
            }
        }
    }
}

}  // namespace

Eigen::MatrixXd SIMULATOR::get_normalized_density(bool gaussian) const {
    return guard_allocation([&] {
        Eigen::MatrixXd result = Eigen::MatrixXd::Zero(map.x_size, map.y_size);
        const Eigen::MatrixXi& counts = *density;
        // Before the first complete reset there are no counts: every cell stays 0.
        if (counts.rows() != map.x_size || counts.cols() != map.y_size || counts.size() == 0) return result;
        const double m = static_cast<double>(max_contamination_value);
        if (!(m > 0.0)) {
            every_water_cell(map, counts, gaussian, kernel, kernel_sum, m, result);
            return result;
        }
        COUNT_OCCUPANCY occupancy(counts);
        if (!gaussian) {
            plain_near_counts(map, counts, occupancy, m, result);
            return result;
        }
        const SMOOTHING smoothing(map, counts, kernel, kernel_sum, m, occupancy.counts_or());
        smooth_near_counts(smoothing, occupancy, result);
        return result;
    });
}

}  // namespace marlinth
