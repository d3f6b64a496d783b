// Counts per cell as a fraction of the cell capacity, plain or smoothed with the Gaussian kernel.
#include "simulator.h"

namespace marlinth {

namespace {

// The smoothing adds (count * weight) / capacity for every neighbour that counts. Counts are small
// in practice, so the quotients for counts 0 .. TABLE_COUNTS - 1 are worked out once per call, by
// the same expression, and looked up: a division per neighbour is what the smoothing would
// otherwise spend most of its time on.
constexpr int32_t TABLE_COUNTS = 64;

class TERMS {
public:
    TERMS(const double (&kernel)[5][5], double m) : kernel(kernel), m(m) {
        for (int a = 0; a < 5; ++a)
            for (int b = 0; b < 5; ++b)
                for (int32_t d = 0; d < TABLE_COUNTS; ++d)
                    table[a * 5 + b][d] = (static_cast<double>(d) * kernel[a][b]) / m;
    }
    // (count * kernel[a][b]) / m
    double operator()(int a, int b, int32_t count) const {
        if (static_cast<uint32_t>(count) < static_cast<uint32_t>(TABLE_COUNTS)) return table[a * 5 + b][count];
        return (static_cast<double>(count) * kernel[a][b]) / m;
    }

private:
    const double (&kernel)[5][5];
    const double m;
    double table[25][TABLE_COUNTS];
};

}  // namespace

Eigen::MatrixXd SIMULATOR::get_normalized_density(bool gaussian) const {
    return guard_allocation([&] {
        Eigen::MatrixXd result = Eigen::MatrixXd::Zero(map.x_size, map.y_size);
        const Eigen::MatrixXi& counts = *density;
        // Before the first complete reset there are no counts: every cell stays 0.
        if (counts.rows() != map.x_size || counts.cols() != map.y_size || counts.size() == 0) return result;
        const double m = static_cast<double>(max_contamination_value);

        if (!gaussian) {
            for (const CELL& cell : map.visitable_cells)
                result(cell.x, cell.y) = static_cast<double>(counts(cell.x, cell.y)) / m;
            return result;
        }

        const auto terms = std::make_unique<TERMS>(kernel, m);
        const std::vector<uint8_t>& full_block = map.full_blocks();
        const Eigen::Index rows = counts.rows();
        for (const CELL& cell : map.visitable_cells) {
            if (full_block[map.index(cell.x, cell.y)]) {
                // All 25 neighbours count: the same sums in the same order, without the tests, and the
                // divisor keeps the whole kernel_sum.
                const int32_t* corner = counts.data() + (cell.y - 2) * rows + (cell.x - 2);
                double s = 0.0;
                for (int a = 0; a < 5; ++a)
                    for (int b = 0; b < 5; ++b) s = (*terms)(a, b, corner[b * rows + a]) + s;
                result(cell.x, cell.y) = s / kernel_sum;
                continue;
            }
            double w = kernel_sum;
            double s = 0.0;
            bool any = false;
            for (int a = 0; a < 5; ++a) {
                for (int b = 0; b < 5; ++b) {
                    const int64_t i = int64_t{cell.x} + a - 2, j = int64_t{cell.y} + b - 2;
                    const double k = kernel[a][b];
                    // The window leaves out two lines at the low ends and at the high end of x, but only
                    // one at the high end of y; any non-zero value lets a neighbour count.
                    if (i > 1 && i < map.x_size - 2 && j > 1 && j < map.y_size - 1 &&
                        map.value_on_map(static_cast<int32_t>(i), static_cast<int32_t>(j)) != 0) {
                        s = (*terms)(a, b, counts(i, j)) + s;
                        any = true;
                    } else {
                        w = w - k;
                    }
                }
            }
            result(cell.x, cell.y) = any ? s / w : 0.0;
        }
        return result;
    });
}

}  // namespace marlinth
