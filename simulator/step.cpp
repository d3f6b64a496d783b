// The time step: transport of the particles, then releases at the sources.
#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>
#include <stdexcept>

#include "position.h"
#include "simulator.h"

namespace marlinth {

namespace {

// A position as a dense row prints by default: both coordinates with six significant digits,
// right-aligned to the wider of the two and separated by one space.
std::string format_position(double x, double y) {
    std::ostringstream xs, ys;
    xs << x;
    ys << y;
    const std::string a = xs.str(), b = ys.str();
    const std::size_t width = std::max(a.size(), b.size());
    return std::string(width - a.size(), ' ') + a + " " + std::string(width - b.size(), ' ') + b;
}

// Roughly the share of jittered release attempts that land on the map: its extent against the span
// of the jitter (4 gamma) in each direction. None land when the jitter is not finite.
double landing_share(double gamma, int32_t x_size, int32_t y_size) {
    const double span = 4.0 * std::fabs(gamma);
    if (!std::isfinite(span)) return 0.0;
    if (span == 0.0) return 1.0;
    return std::min(1.0, (x_size + 1.0) / span) * std::min(1.0, (y_size + 1.0) / span);
}

// The consistency notices of the transport, kept out of its loop: they are never printed while the
// counts agree with the positions.
[[gnu::cold, gnu::noinline]] void report_move_out(int32_t step_count, double x0, double y0) {
    print_notice("something weird happened, erased particle where should be none, move out at " +
                 std::to_string(step_count) + format_position(x0, y0));
}

[[gnu::cold, gnu::noinline]] void report_move_in(int32_t step_count, double x0, double y0) {
    print_notice("something weird happened, erased particle where should be none, move in at " +
                 std::to_string(step_count) + "  " + format_position(x0, y0));
}

// A notice written to standard output, in units of interruption work (about a particle moved).
constexpr int64_t NOTICE_WORK = 32;

}  // namespace

// Interrupted (see INTERRUPTION), or out of memory, a step ends part-way and consistent: the particles
// it moved stay moved, the others stay where they were, none of its releases happens, and it does
// not count as a step. The words it drew stay drawn.
void SIMULATOR::step() {
    if (!initiated) throw std::runtime_error("Environment not initiated!");
    // The count is a 32-bit number: the step that would carry it past its largest value is refused
    // before anything moves, rather than let it wrap.
    if (step_count == std::numeric_limits<int32_t>::max())
        throw std::overflow_error(format_message("the step count cannot pass %d: reset the simulator to count from 0",
                                                 std::numeric_limits<int32_t>::max()));
    guard_allocation([&] {
        transport();
        release();
    });
    step_count += 1;
}

// Moves every particle in column order. Particles that leave the map are dropped by compacting the
// survivors towards the front in the same pass, which processes each particle exactly as if the
// columns after a removed one had been shifted one place at a time.
void SIMULATOR::transport() {
    // Arrays that Python holds keep the positions they showed when the number of particles changes;
    // the step therefore never writes into storage that a view still uses.
    Eigen::MatrixXd& positions = contamination_position.detach();
    const Eigen::Index count = positions.cols();
    if (count == 0) return;
    // The loop reads members through local copies: writes through the position and count pointers
    // could otherwise alias them, and the compiler would reload them for every particle.
    double* const position = positions.data();  // particle k: x at 2k, y at 2k + 1
    int32_t* const counts = density->data();
    const Eigen::Index count_rows = density->rows();
    const double* const u_field = u->data();
    const double* const v_field = v->data();
    const Eigen::Index u_rows = u->rows(), v_rows = v->rows();
    const uint8_t* const is_water = map.water().mask.data();
    const int32_t x_size = map.x_size, y_size = map.y_size;
    const double wind_x = kw * (*wind_speed)[0];
    const double wind_y = kw * (*wind_speed)[1];
    const double current = kc, step_length = dt, jitter = gamma;
    const int32_t capacity = max_contamination_value;
    auto cell = [count_rows](int32_t x, int32_t y) { return static_cast<Eigen::Index>(y) * count_rows + x; };

    // The currents and the count at the cell of the particle AHEAD places on are fetched into the
    // cache early, so that on large maps their loads overlap the work on the particles in between
    // instead of waiting on main memory one particle at a time. A hint only: it changes no value.
    constexpr Eigen::Index AHEAD = 16;

    // The hook is asked once every PERIOD particles (and by the free-cell search for its own work),
    // told by the particle index alone: the loop keeps no counter of its own.
    constexpr Eigen::Index ASK_MASK = INTERRUPTION::PERIOD - 1;
    Eigen::Index kept = 0;
    for (Eigen::Index k = 0; k < count; ++k) {
        if (__builtin_expect((k & ASK_MASK) == ASK_MASK, 0) && interruption.requested(INTERRUPTION::PERIOD))
            stop_transport(kept, k, count);
        if (k + AHEAD < count) {
            // Written out in the loop: the compiler treats a function that only prefetches as having no
            // effect and drops the call.
            const int32_t ax = static_cast<int32_t>(position[2 * (k + AHEAD)]);
            const int32_t ay = static_cast<int32_t>(position[2 * (k + AHEAD) + 1]);
            __builtin_prefetch(v_field + static_cast<Eigen::Index>(ax) * v_rows + ay);
            __builtin_prefetch(u_field + static_cast<Eigen::Index>(ax) * u_rows + ay);
            __builtin_prefetch(counts + cell(ax, ay));
        }
        double r1, r2;
        uniform_real_pair(rng, -2.0, 2.0, r1, r2);
        const double x0 = position[2 * k], y0 = position[2 * k + 1];
        // Every stored position lies in a cell of the map.
        const int32_t ix = static_cast<int32_t>(x0), iy = static_cast<int32_t>(y0);
        const double cx = v_field[static_cast<Eigen::Index>(ix) * v_rows + iy];
        const double cy = u_field[static_cast<Eigen::Index>(ix) * u_rows + iy];
        const double px = ((wind_x + current * cx) * step_length + jitter * r1) + x0;
        const double py = ((wind_y + current * cy) * step_length + jitter * r2) + y0;

        int32_t jx, jy;
        if (!cell_coordinate(px, x_size, jx) || !cell_coordinate(py, y_size, jy)) {
            if (--counts[cell(ix, iy)] < 0) report_move_out(step_count, x0, y0);
            continue;
        }
        if (!is_water[static_cast<Eigen::Index>(jy) * x_size + jx]) {  // land: the particle stays where it is
            position[2 * kept] = x0;
            position[2 * kept + 1] = y0;
            ++kept;
            continue;
        }
        if (--counts[cell(ix, iy)] < 0) {
            report_move_in(step_count, x0, y0);
            counts[cell(ix, iy)] = 0;
        }
        double tx = px, ty = py;
        if (counts[cell(jx, jy)] >= capacity) {
            Eigen::Vector2d target;
            try {
                target = find_free_cell(Eigen::Vector2d(px, py));
            } catch (...) {
                // Memory ran out in the search, or it was interrupted: this particle and those after it
                // keep their places, this one counted in its cell again, and the step ends with the moves
                // made so far.
                counts[cell(ix, iy)] += 1;
                keep_unmoved(kept, k, count);
                throw;
            }
            tx = target[0];
            ty = target[1];
            jx = static_cast<int32_t>(tx);
            jy = static_cast<int32_t>(ty);
        }
        position[2 * kept] = tx;
        position[2 * kept + 1] = ty;
        counts[cell(jx, jy)] += 1;
        ++kept;
    }
    contamination_position.resize_columns(kept);
}

// Stopped before particle k: the particles before it have moved, the others stay where they are, as
// when memory runs out.
void SIMULATOR::stop_transport(Eigen::Index kept, Eigen::Index k, Eigen::Index count) {
    keep_unmoved(kept, k, count);
    throw interrupted();
}

// After the transport stopped at particle k: the particles from k on, not moved, follow the kept
// ones, and the removed ones are gone.
// Allocates nothing: it runs when memory has run out.
void SIMULATOR::keep_unmoved(Eigen::Index kept, Eigen::Index k, Eigen::Index count) {
    double* const position = contamination_position->data();
    std::copy(position + 2 * k, position + 2 * count, position + 2 * kept);  // kept <= k: front to back
    contamination_position.resize_columns(kept + (count - k));
}

// Each source in turn adds flow to the shared accumulator and releases particles while the
// accumulator allows it and fuel is left. New particles are appended once, after the last source.
// Should memory run out before they are all in place, or the step be interrupted, none of this
// step's releases happens: their counts, the fuel and the accumulator are taken back, so that no
// particle is counted, or has used fuel, without existing.
void SIMULATOR::release() {
    const int32_t fuel_before = source_fuel;
    const float accumulator_before = emission_accumulator;
    std::vector<double> released;  // x, y of each new particle, in the order of release
    try {
        release_into(released);
        if (released.empty()) return;
        const Eigen::Index before = contamination_position->cols();
        const Eigen::Index added = static_cast<Eigen::Index>(released.size() / 2);
        contamination_position.resize_columns(before + added);
        contamination_position->rightCols(added) = Eigen::Map<const Eigen::MatrixXd>(released.data(), 2, added);
    } catch (...) {
        // The particles counted are those whose two coordinates were both kept.
        Eigen::MatrixXi& counts = *density;
        for (std::size_t k = 0; k + 1 < released.size(); k += 2)
            counts(static_cast<int32_t>(released[k]), static_cast<int32_t>(released[k + 1])) -= 1;
        source_fuel = fuel_before;
        emission_accumulator = accumulator_before;
        throw;
    }
}

// The releases of one step, their positions appended to released. A release is counted (its cell,
// the fuel, the accumulator) only once its position is kept.
void SIMULATOR::release_into(std::vector<double>& released) {
    const Eigen::MatrixXi& sources = *source_points;
    Eigen::MatrixXi& counts = *density;
    const bool attempts_hopeless = landing_share(gamma, map.x_size, map.y_size) < 0x1p-20;
    // Read through locals: the writes to the counts and to the released positions could otherwise
    // alias these members, and the loop would reload them for every attempt.
    const double step_length = dt, jitter = gamma;
    const int32_t x_size = map.x_size, y_size = map.y_size, capacity = max_contamination_value;
    for (Eigen::Index s = 0; s < sources.cols(); ++s) {
        if (source_fuel <= 0) continue;
        emission_accumulator = static_cast<float>(static_cast<double>(emission_accumulator) + flow);
        const double sx = sources(0, s), sy = sources(1, s);
        while (static_cast<double>(emission_accumulator) * step_length > 1.0 && source_fuel > 0) {
            interruption.check();
            double r1, r2;
            uniform_real_pair(rng, -2.0, 2.0, r1, r2);
            Eigen::Vector2d position(sx + jitter * r1, sy + jitter * r2);
            int32_t jx, jy;
            if (!cell_coordinate(position[0], x_size, jx) || !cell_coordinate(position[1], y_size, jy)) {
                print_notice("something really bad happened with simulator, particle spawned outside map");
                const float before = emission_accumulator;
                emission_accumulator = emission_accumulator - 1.0f;
                // Off-map attempts end the loop by wearing the accumulator down. Once they no longer can
                // (the float has stopped falling, or dt is not positive) only releases end it, and when
                // practically no attempt lands on the map the loop would never end: the source stops
                // for this step instead.
                if ((emission_accumulator == before || !(dt > 0.0)) && attempts_hopeless) break;
                interruption.check(NOTICE_WORK);
                continue;
            }
            if (map.value_on_map(jx, jy) == 0) {  // no jitter onto land of value 0
                position = Eigen::Vector2d(sx, sy);
                jx = static_cast<int32_t>(sx);
                jy = static_cast<int32_t>(sy);
            }
            if (counts(jx, jy) >= capacity) {
                position = find_free_cell(position);
                jx = static_cast<int32_t>(position[0]);
                jy = static_cast<int32_t>(position[1]);
            }
            released.push_back(position[0]);
            released.push_back(position[1]);
            counts(jx, jy) += 1;
            source_fuel -= 1;
            emission_accumulator = emission_accumulator - 1.0f;
        }
    }
}

}  // namespace marlinth
