// The free-cell search: the nearest distance ring around a position that holds water cells that are
// not full, and a random pick among them.
#include <algorithm>
#include <cmath>

#include "position.h"
#include "simulator.h"

namespace marlinth {

namespace {

// Whether offset (i, j) belongs to ring r: its length, the root of the integer square taken in
// double precision, truncates to r.
bool on_ring(int64_t i, int64_t j, int64_t r) {
    return static_cast<int64_t>(std::sqrt(static_cast<double>(i * i + j * j))) == r;
}

// Smallest and largest |j| that can put (i, j) on ring r, widened by one on each side so that
// rounding in the root cannot lose an offset; every offset in between is still tested exactly.
void ring_span(int64_t i, int64_t r, int64_t& low, int64_t& high) {
    const double inner = static_cast<double>(r * r - i * i);
    const double outer = static_cast<double>((r + 1) * (r + 1) - 1 - i * i);
    low = std::max<int64_t>(0, static_cast<int64_t>(std::ceil(std::sqrt(std::max(0.0, inner)))) - 1);
    high = std::min<int64_t>(r, static_cast<int64_t>(std::floor(std::sqrt(std::max(0.0, outer)))) + 1);
}

// The offsets of the rings 1 ... RINGS, each ring in the order a search tests it (i ascending, then
// j ascending), built once and shared by every simulator. Searches rarely go further; rings beyond
// the table are enumerated row by row.
constexpr int64_t TABLE_RINGS = 96;

struct OFFSET {
    int8_t i, j;
};

class RING_TABLE {
public:
    RING_TABLE() {
        std::vector<std::vector<OFFSET>> rings(TABLE_RINGS + 1);
        // A member of ring r has |i| <= r and |j| <= r, so one scan in test order fills every ring.
        for (int64_t i = -TABLE_RINGS; i <= TABLE_RINGS; ++i)
            for (int64_t j = -TABLE_RINGS; j <= TABLE_RINGS; ++j) {
                const int64_t r = static_cast<int64_t>(std::sqrt(static_cast<double>(i * i + j * j)));
                if (r >= 1 && r <= TABLE_RINGS) rings[r].push_back({static_cast<int8_t>(i), static_cast<int8_t>(j)});
            }
        start.push_back(0);
        for (int64_t r = 1; r <= TABLE_RINGS; ++r) {
            offsets.insert(offsets.end(), rings[r].begin(), rings[r].end());
            start.push_back(offsets.size());
        }
    }
    const OFFSET* begin(int64_t r) const { return offsets.data() + start[r - 1]; }
    const OFFSET* end(int64_t r) const { return offsets.data() + start[r]; }

private:
    std::vector<OFFSET> offsets;
    std::vector<std::size_t> start;  // ring r occupies [start[r - 1], start[r])
};

// Never destroyed: a daemon thread may still be searching while the process exits.
const RING_TABLE& ring_table() {
    static const RING_TABLE& table = *new RING_TABLE;
    return table;
}

}  // namespace

Eigen::Vector2d SIMULATOR::find_free_cell(Eigen::Vector2d position) {
    const double px = position[0], py = position[1];
    const int64_t limit = int64_t{map.x_size / 3} + int64_t{map.y_size / 3};
    const MAP::WATER& water = map.water();

    // Only a cell inside the box of the water cells can be a candidate: for that, i + px must lie in
    // (x_min - 1, x_max + 1) and j + py in (y_min - 1, y_max + 1). The rings nearer than the box and
    // those beyond its far corners hold no candidate, and skipping them draws nothing.
    int64_t first = 1, last = 0;
    int64_t i_min = 0, i_max = -1, j_min = 0, j_max = -1;
    if (water.x_max >= water.x_min && std::isfinite(px) && std::isfinite(py)) {
        const double low_x = water.x_min - 1.0 - px, high_x = water.x_max + 1.0 - px;
        const double low_y = water.y_min - 1.0 - py, high_y = water.y_max + 1.0 - py;
        const double near_x = std::max({0.0, low_x, -high_x}), near_y = std::max({0.0, low_y, -high_y});
        const double far_x = std::max(std::fabs(low_x), std::fabs(high_x));
        const double far_y = std::max(std::fabs(low_y), std::fabs(high_y));
        // One ring of margin on each side keeps rounding in the roots from losing a ring.
        first = std::max<int64_t>(1, static_cast<int64_t>(std::sqrt(near_x * near_x + near_y * near_y)) - 1);
        last = std::min<int64_t>(limit, static_cast<int64_t>(std::sqrt(far_x * far_x + far_y * far_y)) + 1);
        // Offsets outside these bounds (widened by one) put the candidate outside the box.
        i_min = static_cast<int64_t>(std::floor(low_x)), i_max = static_cast<int64_t>(std::ceil(high_x));
        j_min = static_cast<int64_t>(std::floor(low_y)), j_max = static_cast<int64_t>(std::ceil(high_y));
    }

    const uint8_t* is_water = water.mask.data();
    const int32_t* counts = density->data();
    const int32_t capacity = max_contamination_value;
    auto consider = [&](int64_t i, int64_t j) {
        const double cx = static_cast<double>(i) + px, cy = static_cast<double>(j) + py;
        int32_t x, y;
        if (!cell_coordinate(cx, map.x_size, x) || !cell_coordinate(cy, map.y_size, y)) return;
        const std::size_t cell = map.index(x, y);
        if (!is_water[cell] || counts[cell] >= capacity) return;
        candidates.emplace_back(cx, cy);
    };

    const RING_TABLE& table = ring_table();
    for (int64_t r = first; r <= last; ++r) {
        // A ring scans about 8 r offsets; a search that gives up on a large map scans many rings.
        interruption.check(8 * r);
        candidates.clear();
        if (r <= TABLE_RINGS) {
            for (const OFFSET* offset = table.begin(r); offset != table.end(r); ++offset)
                if (offset->i >= i_min && offset->i <= i_max && offset->j >= j_min && offset->j <= j_max)
                    consider(offset->i, offset->j);
        } else {
            // Offsets in the order of a scan with i outer and j inner, both ascending from -r.
            for (int64_t i = std::max(-r, i_min); i <= std::min(r, i_max); ++i) {
                int64_t low, high;
                ring_span(i, r, low, high);
                for (int64_t j = std::max(-high, j_min); j <= std::min(-low, j_max); ++j)
                    if (on_ring(i, j, r)) consider(i, j);
                for (int64_t j = std::max({low, int64_t{1}, j_min}); j <= std::min(high, j_max); ++j)
                    if (on_ring(i, j, r)) consider(i, j);
            }
        }
        if (!candidates.empty()) {
            const int32_t k = uniform_int(0, static_cast<int32_t>(candidates.size()) - 1);
            return candidates[static_cast<std::size_t>(k)];
        }
    }
    print_notice("looked for too long");
    return position;
}

}  // namespace marlinth
