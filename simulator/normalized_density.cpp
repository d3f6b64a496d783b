// Counts per cell as a fraction of the cell capacity, plain or smoothed with the Gaussian kernel.
#include "simulator.h"

namespace marlinth {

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

        for (const CELL& cell : map.visitable_cells) {
            double w = kernel_sum;
            double s = result(cell.x, cell.y);
            bool any = false;
            for (int a = 0; a < 5; ++a) {
                for (int b = 0; b < 5; ++b) {
                    const int64_t i = int64_t{cell.x} + a - 2, j = int64_t{cell.y} + b - 2;
                    const double k = kernel[a][b];
                    // The window leaves out two lines at the low ends and at the high end of x, but only
                    // one at the high end of y; any non-zero value lets a neighbour count.
                    if (i > 1 && i < map.x_size - 2 && j > 1 && j < map.y_size - 1 &&
                        map.value_on_map(static_cast<int32_t>(i), static_cast<int32_t>(j)) != 0) {
                        s = (static_cast<double>(counts(i, j)) * k) / m + s;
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
