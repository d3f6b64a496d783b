// The simulator: parameters, map, random engine and the matrices of one oil-spill scenario.
#pragma once

#include <Eigen/Dense>

#include <cstdint>
#include <string>
#include <vector>

#include "map.h"
#include "interruption.h"
#include "random_draws.h"
#include "saved_state.h"
#include "shared_matrix.h"

namespace marlinth {

class SIMULATOR {
public:
    SIMULATOR(const std::string& filepath, double dt, double kw, double kc, double gamma, double flow,
              int32_t number_of_sources, int32_t max_contamination_value, int32_t source_fuel, int32_t random_seed,
              bool triangular);
    SIMULATOR(const Eigen::MatrixXi& base_matrix, double dt, double kw, double kc, double gamma, double flow,
              int32_t number_of_sources, int32_t max_contamination_value, int32_t source_fuel, int32_t random_seed,
              bool triangular);
    // A simulator in the very state that save_state wrote, down to the position of its random engine:
    // it goes on as the saved one would have. A state that cannot be read, or that no simulator
    // could be in, is refused with invalid_state.
    explicit SIMULATOR(SAVED_STATE saved);

    // The whole state as bytes (see saved_state.h).
    std::string save_state() const { return encode_state(*this); }

    // Lays out a scenario; empty inputs are generated (sources, wind, currents) or derived (particles).
    // Throws interrupted when `interruption` says so, only while it checks the inputs and draws the
    // sources, before anything it replaces could disagree with the rest.
    void reset(int32_t seed, const Eigen::MatrixXi& source_points_pos, const Eigen::MatrixXd& v_field,
               const Eigen::MatrixXd& u_field, const Eigen::VectorXd& wind, const Eigen::MatrixXd& positions);
    // Moves every particle once, then lets the sources release new ones. Throws interrupted when
    // `interruption` says so, having kept the moves made until then and taken back its releases, and
    // overflow_error, changing nothing, when step_count is already the largest it can hold.
    void step();
    // Counts as a fraction of the cell capacity on water cells, optionally smoothed over 5 x 5 cells.
    Eigen::MatrixXd get_normalized_density(bool gaussian) const;

    // A position at the nearest distance ring around the given one whose cell is water and not full.
    Eigen::Vector2d find_free_cell(Eigen::Vector2d position);
    int32_t uniform_int(int32_t a, int32_t b) { return marlinth::uniform_int(rng, a, b); }
    double uniform_real(double a, double b) { return marlinth::uniform_real(rng, a, b); }

    double dt;
    double kw;
    double kc;
    double gamma;
    double flow;
    int32_t number_of_sources;
    int32_t max_contamination_value;
    int32_t source_fuel;
    int32_t random_seed;
    float emission_accumulator = 0.0f;
    bool initiated = false;
    int32_t step_count = 0;
    double kernel_sigma = 1.0;
    double kernel[5][5] = {};
    double kernel_sum = 0.0;
    MAP map;
    ENGINE rng;
    bool triangular;
    double current_scale = 1.0;
    double current_exponent = 1.2;

    SHARED_MATRIX<Eigen::MatrixXi> source_points;
    SHARED_MATRIX<Eigen::MatrixXd> contamination_position;
    SHARED_MATRIX<Eigen::MatrixXi> density;
    SHARED_MATRIX<Eigen::MatrixXi> x;
    SHARED_MATRIX<Eigen::MatrixXi> y;
    SHARED_MATRIX<Eigen::MatrixXd> v;
    SHARED_MATRIX<Eigen::MatrixXd> u;
    SHARED_MATRIX<Eigen::VectorXd> wind_speed;

    // Asked every so often by step and reset whether to stop; set by the caller for one call.
    INTERRUPTION interruption;

private:
    explicit SIMULATOR(STATE_CONTENTS&& state);
    void check_restored_state() const;

    void construct();
    void build_index_grids();
    void seed_engine();
    void compute_kernel();

    // Scenario pieces, in the order reset applies them.
    void place_sources(const Eigen::MatrixXi& given);
    bool is_visitable(CELL cell);
    void set_wind(const Eigen::VectorXd& given);
    void place_particles(const Eigen::MatrixXd& given);
    void set_currents(const Eigen::MatrixXd& v_field, const Eigen::MatrixXd& u_field);
    void generate_sinusoidal_currents();
    void generate_triangular_currents();
    void count_particles();

    // Time-step phases.
    void transport();
    void keep_unmoved(Eigen::Index kept, Eigen::Index k, Eigen::Index count);
    [[noreturn, gnu::cold, gnu::noinline]] void stop_transport(Eigen::Index kept, Eigen::Index k, Eigen::Index count);
    void release();
    void release_into(std::vector<double>& released);

    std::vector<Eigen::Vector2d> candidates;  // reused by every free-cell search
};

}  // namespace marlinth
