// Counts per cell as a fraction of the cell capacity, plain or smoothed with the Gaussian kernel.
//
// With a positive capacity m, a water cell whose count is 0 is 0.0 / m = +0.0 in the plain form, and
// one with no count other than 0 in its 5 x 5 block is +0.0 in the smoothed form: its sum adds only
// quotients 0 / m = +0.0 to a start of +0.0, and is then either divided by the positive sum of the
// weights that count or replaced by 0.0 when none does. So only the cells near non-zero counts are
// worked out and every other cell is set to +0.0; one pass over the counts finds them. A
// capacity of 0 makes the other cells NaN (0 / 0), a negative one makes them -0.0 in the plain form:
// then every water cell is worked out by the rule.
#include <memory>
#include <vector>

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

// Fewer than four cells to work out in a tile's column are summed one by one; from four on, the terms
// of the five columns around are looked up once and shared (see block_sums.h).
bool fewer_than_four(uint64_t bits) {
    bits &= bits - 1;
    bits &= bits - 1;
    bits &= bits - 1;
    return bits == 0;
}

// Which neighbours of cell (x, y) count in the smoothing, in bits in the order of the scan: bit 5 a + b
// for neighbour (x + a - 2, y + b - 2).
class NEIGHBOURS {
public:
    NEIGHBOURS(const MAP::ROW_BITS& bits, int32_t x, int32_t y) : cell_x(x), cell_y(y) {
        // Bit a of a column's five rows goes to bit 5 a.
        static constexpr uint32_t SPREAD[32] = {
            0x000000, 0x000001, 0x000020, 0x000021, 0x000400, 0x000401, 0x000420, 0x000421,
            0x008000, 0x008001, 0x008020, 0x008021, 0x008400, 0x008401, 0x008420, 0x008421,
            0x100000, 0x100001, 0x100020, 0x100021, 0x100400, 0x100401, 0x100420, 0x100421,
            0x108000, 0x108001, 0x108020, 0x108021, 0x108400, 0x108401, 0x108420, 0x108421};
        for (int b = 0; b < 5; ++b)
            counting |= SPREAD[bits.five_rows(bits.counting, int64_t{x} - 2, int64_t{y} + b - 2)] << b;
    }
    int32_t x(int a) const { return static_cast<int32_t>(int64_t{cell_x} + a - 2); }
    int32_t y(int b) const { return static_cast<int32_t>(int64_t{cell_y} + b - 2); }
    bool count(int a, int b) const { return counting >> (5 * a + b) & 1u; }
    bool any() const { return counting != 0; }
    // The neighbours that do not count, in the order of the scan.
    uint32_t not_counting() const { return ~counting & ((1u << 25) - 1); }

private:
    const int32_t cell_x, cell_y;
    uint32_t counting = 0;
};

class SMOOTHING {
public:
    SMOOTHING(const MAP& map, const Eigen::MatrixXi& counts, const double (&kernel)[5][5], double kernel_sum,
              double m, uint32_t counts_or)
        : map(map), bits(map.row_bits()), counts(counts), kernel(kernel), kernel_sum(kernel_sum),
          terms(kernel, m, counts_or) {}

    // The smoothed value of cell (x, y), by the rule: w starts as kernel_sum and s as 0.0; over the
    // neighbours (x + a - 2, y + b - 2), a = 0 .. 4 outside, b = 0 .. 4 inside, one that counts adds
    // (count * weight) / m to s, one that does not takes its weight off w; then s / w, or 0.0 when no
    // neighbour counts.
    double cell(int32_t x, int32_t y) const {
        const NEIGHBOURS neighbours(bits, x, y);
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
        const NEIGHBOURS neighbours(bits, x, y);
        if (!neighbours.any()) return 0.0;
        double w = kernel_sum;
        const double* const weights = &kernel[0][0];  // weight of neighbour (a, b) at 5 a + b
        for_each_bit(neighbours.not_counting(), [&](int k) { w = w - weights[k]; });
        return s / w;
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
    const MAP::ROW_BITS& bits;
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

// The plain form: each column zeroed, then the water cells with a count other than 0.
void plain_near_counts(const MAP& map, const Eigen::MatrixXi& counts, const COUNT_OCCUPANCY& occupancy, double m,
                       Eigen::MatrixXd& result) {
    const MAP::ROW_BITS& bits = map.row_bits();
    for (int32_t y = 0; y < map.y_size; ++y) {
        result.col(y).setZero();
        for (int32_t w = 0; w < occupancy.words_per_column; ++w) {
            const int32_t x0 = 64 * w;
            for_each_bit(occupancy.nonzero(w, y) & bits.water[bits.word(w, y)], [&](int i) {
                result(x0 + i, y) = static_cast<double>(counts(x0 + i, y)) / m;
            });
        }
    }
}

// Tile w (rows 64 w .. 64 w + 63) of column y: the cells to work out, one by one when they are few, else
// 16 at a time from the tile's terms, and +0.0 in the others.
void smooth_tile_column(const SMOOTHING& smoothing, const COUNT_OCCUPANCY& occupancy, int32_t w, int32_t y,
                        std::vector<std::unique_ptr<TERM_COLUMNS>>& columns, const std::vector<uint64_t>& tile_cells,
                        Eigen::MatrixXd& result) {
    const MAP& map = smoothing.map;
    const MAP::ROW_BITS& bits = smoothing.bits;
    const int32_t x0 = 64 * w;
    const int32_t rows = std::min(TERM_COLUMNS::TILE_ROWS, map.x_size - x0);
    const std::size_t word = bits.word(w, y);
    const uint64_t cells = occupancy.near(w, y) & bits.water[word];
    double* const out = result.data() + static_cast<std::ptrdiff_t>(y) * map.x_size + x0;
    // Cells left out are +0.0; when every row gets a value, nothing needs zeroing first.
    if (cells != (rows == 64 ? ~uint64_t{0} : (uint64_t{1} << rows) - 1)) std::fill(out, out + rows, 0.0);
    if (cells == 0) return;
    const uint64_t full = cells & bits.full_block[word];
    if (fewer_than_four(cells)) {
        for_each_bit(cells, [&](int i) {
            out[i] = full >> i & 1 ? smoothing.full_block_cell(x0 + i, y) : smoothing.cell(x0 + i, y);
        });
        return;
    }
    if (!columns[w]) {
        const int32_t first_group = __builtin_ctzll(tile_cells[w]) / 16;
        const int32_t last_group = (63 - __builtin_clzll(tile_cells[w])) / 16;
        columns[w] = std::make_unique<TERM_COLUMNS>(smoothing.terms, map, smoothing.counts, x0, 16 * first_group,
                                                    16 * last_group + 16 + 4);
    }
    // The next tile of these columns comes after the other columns of the block: its counts (the
    // column two on, which it fills first) and its results are fetched into the cache now. A hint only.
    if (int64_t{x0} + 64 < map.x_size) {
        const int32_t ahead = std::min(y + 2, map.y_size - 1);
        const int32_t* next_counts = smoothing.counts.data() + static_cast<std::ptrdiff_t>(ahead) * map.x_size;
        const int64_t rows_on = std::min<int64_t>(128, int64_t{map.x_size} - x0);  // rows of out on the map
        for (int64_t i = 62; i < rows_on; i += 16) __builtin_prefetch(next_counts + x0 + i);
        for (int64_t i = 64; i < rows_on; i += 8) __builtin_prefetch(out + i, 1);
    }
    const double* block[5][5];
    columns[w]->block_terms(y, block);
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
    columns[w]->fill_ahead(y);
}

// The smoothed form: a few columns at a time, tile by tile, the water cells with a count other than 0 in
// their block worked out and every other cell set to +0.0.
void smooth_near_counts(const SMOOTHING& smoothing, COUNT_OCCUPANCY& occupancy, Eigen::MatrixXd& result) {
    const MAP& map = smoothing.map;
    const MAP::ROW_BITS& bits = map.row_bits();
    occupancy.find_near();
    // Cells to work out lie within two columns and two rows of a non-zero count: in these columns and
    // tiles of 64 rows.
    const int64_t first_column = std::max<int64_t>(0, int64_t{occupancy.first_column} - 2);
    const int64_t last_column = std::min<int64_t>(map.y_size - 1, int64_t{occupancy.last_column} + 2);
    const int32_t first_tile = std::max(0, occupancy.first_word - 1);
    const int32_t last_tile = std::min(occupancy.words_per_column - 1, occupancy.last_word + 1);
    // The cells to work out in each tile, over all columns: the groups of 16 rows that hold them, and two
    // rows on either side, are all the rows whose terms a tile needs.
    std::vector<uint64_t> tile_cells(static_cast<std::size_t>(occupancy.words_per_column), 0);
    for (int64_t column = first_column; column <= last_column; ++column) {
        const int32_t y = static_cast<int32_t>(column);
        for (int32_t w = first_tile; w <= last_tile; ++w)
            tile_cells[w] |= occupancy.near(w, y) & bits.water[bits.word(w, y)];
    }
    std::vector<std::unique_ptr<TERM_COLUMNS>> columns(static_cast<std::size_t>(occupancy.words_per_column));
    // A few columns at a time, tile by tile: a tile's terms then stay in the nearest cache while its
    // columns are summed, and each column is still read and written in the order of memory.
    constexpr int32_t BLOCK_COLUMNS = 16;
    // Rows of the tiles worked out; the others are +0.0.
    const int64_t first_row = 64 * int64_t{first_tile};
    const int64_t end_row = std::min<int64_t>(map.x_size, 64 * (int64_t{last_tile} + 1));
    for (int64_t y0 = 0; y0 < map.y_size; y0 += BLOCK_COLUMNS) {
        const int64_t y_end = std::min<int64_t>(map.y_size, y0 + BLOCK_COLUMNS);
        for (int64_t y = y0; y < y_end; ++y) {
            if (y < first_column || y > last_column || first_row >= end_row) {
                result.col(y).setZero();
            } else {
                result.col(y).head(first_row).setZero();
                result.col(y).tail(map.x_size - end_row).setZero();
            }
        }
        const int32_t y_first = static_cast<int32_t>(std::max(y0, first_column));
        const int32_t y_last = static_cast<int32_t>(std::min(y_end - 1, last_column));
        for (int32_t w = first_tile; w <= last_tile; ++w)
            for (int32_t y = y_first; y <= y_last; ++y)
                smooth_tile_column(smoothing, occupancy, w, y, columns, tile_cells, result);
    }
}

}  // namespace

Eigen::MatrixXd SIMULATOR::get_normalized_density(bool gaussian) const {
    return guard_allocation([&] {
        // Every element is written below, once where it can be: +0.0 where no work is needed, its value
        // where it is worked out.
        Eigen::MatrixXd result(map.x_size, map.y_size);
        const Eigen::MatrixXi& counts = *density;
        // Before the first complete reset there are no counts: every cell is 0.
        if (counts.rows() != map.x_size || counts.cols() != map.y_size || counts.size() == 0) {
            result.setZero();
            return result;
        }
        const double m = static_cast<double>(max_contamination_value);
        if (!(m > 0.0)) {
            result.setZero();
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
