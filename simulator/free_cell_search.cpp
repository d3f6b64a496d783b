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

}  // namespace

Eigen::Vector2d SIMULATOR::find_free_cell(Eigen::Vector2d position) {
    const double px = position[0], py = position[1];
    const int64_t limit = int64_t{map.x_size / 3} + int64_t{map.y_size / 3};
    // No offset longer than the distance to the far corners of the map can reach a cell of it, so
    // the rings beyond it are known to be empty.
    const double reach_x = std::max(std::fabs(px + 1.0), std::fabs(map.x_size - px));
    const double reach_y = std::max(std::fabs(py + 1.0), std::fabs(map.y_size - py));
    const double reach = std::sqrt(reach_x * reach_x + reach_y * reach_y) + 1.0;
    const int64_t last = std::isfinite(reach) ? std::min<int64_t>(limit, static_cast<int64_t>(reach)) : limit;

    const Eigen::MatrixXi& counts = *density;
    auto consider = [&](int64_t i, int64_t j, int64_t r) {
        if (!on_ring(i, j, r)) return;
        const double cx = static_cast<double>(i) + px, cy = static_cast<double>(j) + py;
        int32_t x, y;
        if (!cell_coordinate(cx, map.x_size, x) || !cell_coordinate(cy, map.y_size, y)) return;
        if (map.value_on_map(x, y) != 1 || counts(x, y) >= max_contamination_value) return;
        candidates.emplace_back(cx, cy);
    };

    // Offsets outside these bounds (widened by one) put the candidate off the map.
    const int64_t i_min = static_cast<int64_t>(std::floor(-1.0 - px)), i_max = static_cast<int64_t>(std::ceil(map.x_size - px));
    const int64_t j_min = static_cast<int64_t>(std::floor(-1.0 - py)), j_max = static_cast<int64_t>(std::ceil(map.y_size - py));

    for (int64_t r = 1; r <= last; ++r) {
        candidates.clear();
        // Offsets in the order of a scan with i outer and j inner, both ascending from -r.
        for (int64_t i = std::max(-r, i_min); i <= std::min(r, i_max); ++i) {
            int64_t low, high;
            ring_span(i, r, low, high);
            for (int64_t j = std::max(-high, j_min); j <= std::min(-low, j_max); ++j) consider(i, j, r);
            for (int64_t j = std::max({low, int64_t{1}, j_min}); j <= std::min(high, j_max); ++j) consider(i, j, r);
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
