// Scenario reset: seed, sources, wind, initial particles, currents and the particle count per cell.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "exact_math.h"
#include "position.h"
#include "simulator.h"

namespace marlinth {

// An interrupted reset stops where a failing check would: it is asked only while it checks the given
// sources and particles and while it draws the sources, before it replaces the particles. What it did
// until then stays done (a new seed, a step count of 0, sources and wind), the particles and their
// counts are those of before, and the simulator is initiated only if it was before. Laying out the
// particles, currents and counts is one pass over the particles and one over the map, and is not
// interrupted.
void SIMULATOR::reset(int32_t seed, const Eigen::MatrixXi& source_points_pos, const Eigen::MatrixXd& v_field,
                      const Eigen::MatrixXd& u_field, const Eigen::VectorXd& wind, const Eigen::MatrixXd& positions) {
    guard_allocation([&] {
        if (seed != -1) {
            random_seed = seed;
            rng.seed(static_cast<uint32_t>(seed));
        }
        step_count = 0;
        place_sources(source_points_pos);
        set_wind(wind);
        place_particles(positions);
        set_currents(v_field, u_field);
        count_particles();
        // Only a complete scenario may be stepped: a reset that failed part-way leaves a first
        // scenario unfinished.
        initiated = true;
    });
}

void SIMULATOR::place_sources(const Eigen::MatrixXi& given) {
    if (given.size() > 0) {
        if (given.cols() != number_of_sources || given.rows() != 2)
            fail_with(format_message("bad source points shape %dx%d when it should be %dx2",
                                     static_cast<int>(given.cols()), static_cast<int>(given.rows()),
                                     number_of_sources));
        for (Eigen::Index i = 0; i < given.cols(); ++i) {
            const int32_t sx = given(0, i), sy = given(1, i);
            if (sx > map.x_size - 1 || sy > map.y_size - 1)
                fail_with(format_message("bad source point position %d,%d is out of bounds", sx, sy));
            if (!is_visitable(CELL{sx, sy}))
                fail_with(format_message("bad source point position %d,%d is not visitable", sx, sy));
        }
        source_points.assign(given);
        return;
    }
    if (number_of_sources > 0 && map.visitable_cells.empty()) fail_with("no visitable cell to place a source on");
    const int32_t n = static_cast<int32_t>(map.visitable_cells.size());
    Eigen::MatrixXi& points = source_points.resize(2, number_of_sources);
    for (int32_t j = 0; j < number_of_sources; ++j) {
        interruption.check();
        const CELL& cell = map.visitable_cells[static_cast<std::size_t>(uniform_int(0, n - 1))];
        points(0, j) = cell.x;
        points(1, j) = cell.y;
    }
}

// A linear search of the visitable cells, in blocks so that a long one can be interrupted.
bool SIMULATOR::is_visitable(CELL cell) {
    constexpr std::size_t BLOCK = 4096;
    const auto& cells = map.visitable_cells;
    for (std::size_t start = 0; start < cells.size(); start += BLOCK) {
        interruption.check(BLOCK / 4);
        const auto end = cells.begin() + static_cast<std::ptrdiff_t>(std::min(cells.size(), start + BLOCK));
        if (std::find(cells.begin() + static_cast<std::ptrdiff_t>(start), end, cell) != end) return true;
    }
    return false;
}

void SIMULATOR::set_wind(const Eigen::VectorXd& given) {
    if (given.size() > 0) {
        if (given.size() != 2)
            fail_with(format_message("bad wind speed shape %dx%d when it should be 2x1", 1,
                                     static_cast<int>(given.size())));
        wind_speed.assign(given);
        return;
    }
    Eigen::VectorXd& wind = wind_speed.resize(2, 1);
    wind[0] = uniform_real(-1.0, 1.0);
    wind[1] = uniform_real(-1.0, 1.0);
}

void SIMULATOR::place_particles(const Eigen::MatrixXd& given) {
    if (given.size() > 0) {
        if (given.rows() != 2)
            fail_with(format_message("bad contamination position shape %dx%d when it should be 2xN",
                                     static_cast<int>(given.cols()), static_cast<int>(given.rows())));
        // Every particle must sit in a cell of the map: the counts and the step rely on it.
        for (Eigen::Index k = 0; k < given.cols(); ++k) {
            interruption.check();
            int32_t ix, iy;
            if (!cell_coordinate(given(0, k), map.x_size, ix) || !cell_coordinate(given(1, k), map.y_size, iy))
                fail_with(format_message("bad contamination position %d is outside the map", static_cast<int>(k)));
        }
        contamination_position.assign(given);
        return;
    }
    contamination_position.assign(source_points->cast<double>());
}

void SIMULATOR::set_currents(const Eigen::MatrixXd& v_field, const Eigen::MatrixXd& u_field) {
    if (u_field.size() > 0 || v_field.size() > 0) {
        // Supplied fields take the layout of the generated ones: row y, column x is the current of
        // cell (x, y), the layout in which the step reads them.
        if (u_field.cols() != map.x_size || u_field.rows() != map.y_size || v_field.cols() != map.x_size ||
            v_field.rows() != map.y_size)
            fail_with(format_message("bad u or v shape %dx%d  %dx%d when it should be %dx%d",
                                     static_cast<int>(u_field.cols()), static_cast<int>(u_field.rows()),
                                     static_cast<int>(v_field.cols()), static_cast<int>(v_field.rows()), map.x_size,
                                     map.y_size));
        u.assign(u_field);
        v.assign(v_field);
        return;
    }
    if (triangular)
        generate_triangular_currents();
    else
        generate_sinusoidal_currents();
}

void SIMULATOR::generate_sinusoidal_currents() {
    const double pi = 3.141592653589793;
    // a shifts x and b shifts y, although a ranges over the extent of y and b over that of x.
    const int32_t a = uniform_int(0, map.y_size - 1);
    const int32_t b = uniform_int(0, map.x_size - 1);
    const Eigen::MatrixXi& xs = *x;
    const Eigen::MatrixXi& ys = *y;
    const Eigen::Index rows = map.y_size, cols = map.x_size;
    // X(i, j) = x(i, j) - a and Y(i, j) = y(i, j) - b: the index grid x depends on the column only
    // and y on the row only, so each field is a product of a factor per row and a factor per column.
    // Each factor is computed once from the very argument the cell formula gives it, so the product
    // has the same bits as evaluating the formula cell by cell.
    auto X = [&](Eigen::Index j) { return static_cast<double>(int64_t{xs(0, j)} - a); };
    auto Y = [&](Eigen::Index i) { return static_cast<double>(int64_t{ys(i, 0)} - b); };
    const bool empty = rows == 0 || cols == 0;
    Eigen::VectorXd row_factor(empty ? 0 : rows), column_factor(empty ? 0 : cols);

    // u(i, j) = cos((pi / L2) Y(i, j)) sin((pi / L1) X(i, j))
    const double l1 = uniform_real(3.0, 100.0);
    const double l2 = uniform_real(3.0, 100.0);
    Eigen::MatrixXd& u_out = u.resize(rows, cols);
    for (Eigen::Index i = 0; i < row_factor.size(); ++i) row_factor[i] = exact_cos((pi / l2) * Y(i));
    for (Eigen::Index j = 0; j < column_factor.size(); ++j) column_factor[j] = exact_sin((pi / l1) * X(j));
    for (Eigen::Index j = 0; j < column_factor.size(); ++j)
        for (Eigen::Index i = 0; i < row_factor.size(); ++i) u_out(i, j) = row_factor[i] * column_factor[j];

    // v(i, j) = sin((pi / L4) Y(i, j)) (-cos((pi / L3) X(i, j)))
    const double l3 = uniform_real(3.0, 100.0);
    const double l4 = uniform_real(3.0, 100.0);
    Eigen::MatrixXd& v_out = v.resize(rows, cols);
    for (Eigen::Index i = 0; i < row_factor.size(); ++i) row_factor[i] = exact_sin((pi / l4) * Y(i));
    for (Eigen::Index j = 0; j < column_factor.size(); ++j) column_factor[j] = -exact_cos((pi / l3) * X(j));
    for (Eigen::Index j = 0; j < column_factor.size(); ++j)
        for (Eigen::Index i = 0; i < row_factor.size(); ++i) v_out(i, j) = row_factor[i] * column_factor[j];
}

void SIMULATOR::generate_triangular_currents() {
    Eigen::MatrixXd& u_out = u.resize(map.y_size, map.x_size);
    Eigen::MatrixXd& v_out = v.resize(map.y_size, map.x_size);
    u_out.setZero();
    v_out.setZero();
    // Without a source there is no centre: the field stays still.
    if (number_of_sources == 0) return;
    const double sx = (*source_points)(0, 0), sy = (*source_points)(1, 0);
    // The distances are whole numbers of cells, at most the farthest the loops below reach, so
    // |d|^current_exponent comes from a table filled once per distance.
    double farthest = 0.0;
    if (map.x_size >= 3 && map.y_size >= 3)
        farthest = std::max({std::fabs(1 - sx), std::fabs(map.x_size - 2 - sx), std::fabs(1 - sy),
                             std::fabs(map.y_size - 2 - sy)});
    std::vector<double> power_of_distance(static_cast<std::size_t>(farthest) + 1);
    for (std::size_t d = 1; d < power_of_distance.size(); ++d)
        power_of_distance[d] = exact_pow(static_cast<double>(d), current_exponent);
    auto power = [&](double distance) { return power_of_distance[static_cast<std::size_t>(distance)]; };
    for (int32_t i = 1; i <= map.y_size - 2; ++i) {
        for (int32_t j = 1; j <= map.x_size - 2; ++j) {
            const double dx = j - sx, dy = i - sy;
            if (dx == 0.0 && dy == 0.0) {
                u_out(i, j) = current_scale * uniform_int(-1, 1);
                v_out(i, j) = current_scale * uniform_int(-1, 1);
            } else if (std::fabs(dx) > std::fabs(dy)) {
                v_out(i, j) = current_scale * dx / power(std::fabs(dx));
            } else {
                u_out(i, j) = current_scale * dy / power(std::fabs(dy));
            }
        }
    }
}

void SIMULATOR::count_particles() {
    Eigen::MatrixXi& counts = density.resize(map.x_size, map.y_size);
    counts.setZero();
    const Eigen::MatrixXd& positions = *contamination_position;
    for (Eigen::Index k = 0; k < positions.cols(); ++k)
        counts(static_cast<int32_t>(positions(0, k)), static_cast<int32_t>(positions(1, k))) += 1;
}

}  // namespace marlinth
