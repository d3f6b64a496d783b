// Construction: parameters, map, index grids, random engine and smoothing kernel.
#include "simulator.h"

#include <cmath>

#include "exact_math.h"

namespace marlinth {

namespace {

// n integers spaced linearly from 0 to n with integer arithmetic: the single value 1 for n = 1,
// k * (n / (n - 1)) otherwise (0, 1, ..., n - 1 for n >= 3, but 0, 2 for n = 2).
Eigen::VectorXi integer_spacing(int32_t n) {
    if (n == 1) return Eigen::VectorXi::Constant(1, 1);
    Eigen::VectorXi values(n);
    for (int32_t k = 0; k < n; ++k) values[k] = k * (n / (n - 1));
    return values;
}

}  // namespace

SIMULATOR::SIMULATOR(const std::string& filepath, double dt_, double kw_, double kc_, double gamma_, double flow_,
                     int32_t number_of_sources_, int32_t max_contamination_value_, int32_t source_fuel_,
                     int32_t random_seed_, bool triangular_) try
    : dt(dt_), kw(kw_), kc(kc_), gamma(gamma_), flow(flow_), number_of_sources(number_of_sources_),
      max_contamination_value(max_contamination_value_), source_fuel(source_fuel_), random_seed(random_seed_),
      map(filepath), triangular(triangular_) {
    construct();
} catch (const std::bad_alloc&) {
    throw allocation_failure();
}

SIMULATOR::SIMULATOR(const Eigen::MatrixXi& base_matrix, double dt_, double kw_, double kc_, double gamma_,
                     double flow_, int32_t number_of_sources_, int32_t max_contamination_value_,
                     int32_t source_fuel_, int32_t random_seed_, bool triangular_) try
    : dt(dt_), kw(kw_), kc(kc_), gamma(gamma_), flow(flow_), number_of_sources(number_of_sources_),
      max_contamination_value(max_contamination_value_), source_fuel(source_fuel_), random_seed(random_seed_),
      map(base_matrix), triangular(triangular_) {
    construct();
} catch (const std::bad_alloc&) {
    throw allocation_failure();
}

// The steps that follow the map, common to both constructors.
void SIMULATOR::construct() {
    // A negative count is refused before any matrix is sized with it.
    if (number_of_sources < 0) throw allocation_failure();
    source_points.resize(2, number_of_sources).setZero();
    build_index_grids();
    seed_engine();
    compute_kernel();
}

void SIMULATOR::build_index_grids() {
    const Eigen::VectorXi y_values = integer_spacing(map.y_size);
    y.resize(map.y_size, map.x_size).colwise() = y_values;
    const Eigen::VectorXi x_values = integer_spacing(map.x_size);
    x.resize(map.y_size, map.x_size).rowwise() = x_values.transpose();
}

void SIMULATOR::seed_engine() {
    if (random_seed == -1) {
        std::random_device device;
        rng.seed(static_cast<uint32_t>(device()));
        print_notice("no seed specified (-1), using random seed");
    } else {
        rng.seed(static_cast<uint32_t>(random_seed));
    }
}

void SIMULATOR::compute_kernel() {
    const double s = 2.0 * kernel_sigma * kernel_sigma;
    const double pi = 3.141592653589793;
    for (int i = -2; i <= 2; ++i) {
        for (int j = -2; j <= 2; ++j) {
            const double r = std::sqrt(static_cast<double>(i * i + j * j));
            kernel[i + 2][j + 2] = exact_exp(-(r * r) / s) / (pi * s);
            kernel_sum += kernel[i + 2][j + 2];
        }
    }
}

}  // namespace marlinth
