// A simulator rebuilt from its saved state, and the checks that keep a damaged state from being run.
#include <cstdint>
#include <vector>

#include "position.h"
#include "simulator.h"

namespace marlinth {

// Delegates to the constructor below with the decoded state. The try block covers both the
// decoding and that constructor, so running out of memory in either ends in the handler.
SIMULATOR::SIMULATOR(SAVED_STATE saved) try : SIMULATOR(decode_state(saved.bytes)) {
} catch (const std::bad_alloc&) {
    // By now the members are destroyed, so the handler must not touch them. Without this throw,
    // the language would rethrow the bad_alloc itself.
    throw allocation_failure();
}

SIMULATOR::SIMULATOR(STATE_CONTENTS&& state)
    : dt(state.dt), kw(state.kw), kc(state.kc), gamma(state.gamma), flow(state.flow),
      number_of_sources(state.number_of_sources), max_contamination_value(state.max_contamination_value),
      source_fuel(state.source_fuel), random_seed(state.random_seed),
      emission_accumulator(state.emission_accumulator), initiated(state.initiated), step_count(state.step_count),
      map(state.map_cells), triangular(state.triangular) {
    map.filepath = std::move(state.map_filepath);
    map.name = std::move(state.map_name);
    map.delimiter = state.map_delimiter;
    // The index grids and the kernel are worked out again here instead of being read from the
    // state.
    build_index_grids();
    compute_kernel();
    // The outputs of the block are tempered again from the saved words. A position of 624 makes
    // the next draw regenerate the block; a smaller one goes on within it.
    rng.restore(state.engine_words, state.engine_position);
    source_points.assign(state.source_points);
    contamination_position.assign(state.contamination_position);
    density.assign(state.density);
    v.assign(state.v);
    u.assign(state.u);
    wind_speed.assign(state.wind_speed);
    // Comes last because it reads the members filled above; if it throws, no simulator comes into
    // being.
    check_restored_state();
}

// What construction, reset and step leave behind, and what the step relies on without checking it:
// the shapes the reset establishes, sources on water, every particle in a cell of the map, and counts
// that agree with the positions.
void SIMULATOR::check_restored_state() const {
    if (number_of_sources < 0) throw invalid_state("a negative number of sources");
    if (step_count < 0) throw invalid_state("a negative step count");
    const Eigen::MatrixXi& sources = *source_points;
    // With no sources the matrix must still be 2 x 0; 0 x 0 is refused.
    if (sources.rows() != 2 || sources.cols() != number_of_sources)
        throw invalid_state("source_points is not 2 x number_of_sources");

    const Eigen::MatrixXd& positions = *contamination_position;
    if (positions.size() > 0 && positions.rows() != 2) throw invalid_state("contamination_position has not 2 rows");
    // A 0 x n matrix has size 0 and passes the test above, so the row test here keeps the loop
    // from reading rows that do not exist.
    for (Eigen::Index k = 0; k < positions.cols() && positions.rows() == 2; ++k) {
        int32_t ix, iy;
        // Truncation puts -0.5 in cell 0, while -1.0, x_size itself and NaN are refused. The
        // recount below indexes by these cells without testing them again.
        if (!cell_coordinate(positions(0, k), map.x_size, ix) || !cell_coordinate(positions(1, k), map.y_size, iy))
            throw invalid_state("particle " + std::to_string(k) + " is outside the map");
    }

    auto has_shape = [](const auto& matrix, Eigen::Index rows, Eigen::Index cols) {
        return matrix.rows() == rows && matrix.cols() == cols;
    };
    // 0 x 0 stands for a field that no reset has laid out yet.
    auto empty_or = [&](const auto& matrix, Eigen::Index rows, Eigen::Index cols) {
        return has_shape(matrix, 0, 0) || has_shape(matrix, rows, cols);
    };
    const Eigen::MatrixXi& counts = *density;
    if (!empty_or(counts, map.x_size, map.y_size)) throw invalid_state("density is not x_size x y_size");
    if (!empty_or(*u, map.y_size, map.x_size) || !empty_or(*v, map.y_size, map.x_size))
        throw invalid_state("u or v is not y_size x x_size");
    if (wind_speed->size() != 0 && wind_speed->size() != 2) throw invalid_state("wind_speed has not 2 elements");

    // Empty fields, accepted above, are refused from here on.
    if (initiated) {
        // A scenario the step may run.
        if (!has_shape(counts, map.x_size, map.y_size) || !has_shape(*u, map.y_size, map.x_size) ||
            !has_shape(*v, map.y_size, map.x_size) || wind_speed->size() != 2 || positions.rows() != 2)
            throw invalid_state("the scenario is incomplete");
        for (Eigen::Index s = 0; s < sources.cols(); ++s) {
            const int32_t sx = sources(0, s), sy = sources(1, s);
            // The bounds come first, so that the map is read only at a cell inside it.
            if (sx < 0 || sy < 0 || sx >= map.x_size || sy >= map.y_size || map.value_on_map(sx, sy) != 1)
                throw invalid_state("source " + std::to_string(s) + " is not on a water cell");
        }
    }
    if (has_shape(counts, map.x_size, map.y_size)) {
        std::vector<int64_t> recount(static_cast<std::size_t>(counts.size()), 0);
        // Truncates as count_particles() does: on a map with x_size 10, a particle at (2.7, 1.2)
        // counts in cell (2, 1), element 12 of the column-major counts. The comparison below needs
        // map.index() to number cells in that order.
        for (Eigen::Index k = 0; k < positions.cols() && positions.rows() == 2; ++k)
            recount[map.index(static_cast<int32_t>(positions(0, k)), static_cast<int32_t>(positions(1, k)))] += 1;
        for (Eigen::Index c = 0; c < counts.size(); ++c)
            if (counts.data()[c] != recount[static_cast<std::size_t>(c)])
                throw invalid_state("density does not count the particles' positions");
    }
}

}  // namespace marlinth
