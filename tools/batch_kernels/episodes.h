// The spill-response task's step for the episodes of a batch, one episode at a time: the vessels'
// moves, then, after the episode's simulator stepped, the recovery of the particles in the sweeps,
// the oil reaching the coast, the reward and the episode's end.
//
// The rules are those of the single environment (tools/marlinth_tools/envs/task.py), which the tests
// hold this against bit for bit:
// - a vessel goes up to `speed` cells in its action's direction, one at a time, and stops before land
//   or the map's edge;
// - vessel 0 takes the particles of its sweep in column order (the oldest first), at most `capacity`,
//   then vessel 1 what is left of its sweep, and so on. One pass in column order gives the same:
//   whether vessel k takes particle n depends only on the particles before n;
// - when every particle would be taken while the sources still release, the last one stays: a reset
//   without particles would put new ones on the sources;
// - reward = recovered - shoreline_penalty * arrived, arrived counted on the coast right after the
//   simulator's step, before the recovery: with the "once" charge the particles on coastal cells that
//   were never charged before (flags carried through the step as shore_charge.py says), with the
//   "net" charge the rise of the coast's load.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <utility>
#include <vector>

#include "arrays.h"

namespace marlinth_tools::kernels {

struct TASK_SETTINGS {
    int64_t vessels, speed, radius, capacity, max_steps;
    bool square_sweep, end_when_ashore, charge_once;
    double shoreline_penalty;
    double kw, kc, dt, gamma;  // the simulator's, for the moves that may leave the map
};

// What the "once" charge keeps of an episode between its steps.
struct CHARGE_STATE {
    std::vector<uint8_t> charged;      // per particle, in the simulator's column order
    std::vector<double> before;        // the particles' positions after the last recovery: x0, y0, x1, ...
    py::array v, u;                    // the episode's currents, (y_size, x_size)
    const double* v_data = nullptr;
    const double* u_data = nullptr;
    double wind[2] = {0.0, 0.0};
};

// One row per episode of every array; the arrays belong to the Python side (BatchTask), which reads
// and writes them between the kernels' calls.
struct EPISODE_ROWS {
    int64_t* vessels;          // (episodes, vessels, 2): x, y
    int64_t* steps;            // steps taken in the episode
    uint8_t* emptied;          // every particle recovered after the fuel was spent
    int64_t* particles;        // the simulator's particle count
    int64_t* coastal_before;   // particles on coastal cells after the last recovery
    int64_t* recovered_total;
    int64_t* arrived_total;
    int64_t* recovered;        // (episodes, vessels): this step's catch
    int64_t* arrived;          // this step's particles reaching the coast
    double* rewards;
    uint8_t* terminated;
    uint8_t* truncated;
    int64_t* fuel;             // the fuel left after this step (set before the step by the Python side)
    int64_t* released;         // the particles this step releases (likewise)
};

class EPISODES {
public:
    EPISODES(py::dict settings, py::array water_with_border, py::array coastal, py::array moves, py::dict rows)
        : arrays_{water_with_border, coastal, moves} {
        settings_.vessels = settings["vessels"].cast<int64_t>();
        settings_.speed = settings["vessel_speed"].cast<int64_t>();
        settings_.radius = settings["sweep_radius"].cast<int64_t>();
        settings_.capacity = settings["recovery_capacity"].cast<int64_t>();
        settings_.max_steps = settings["max_steps"].cast<int64_t>();
        settings_.square_sweep = settings["sweep_shape"].cast<std::string>() == "square";
        settings_.end_when_ashore = settings["end_when_ashore"].cast<bool>();
        settings_.shoreline_penalty = settings["shoreline_penalty"].cast<double>();
        settings_.charge_once = settings["shore_charge"].cast<std::string>() == "once";
        settings_.kw = settings["kw"].cast<double>();
        settings_.kc = settings["kc"].cast<double>();
        settings_.dt = settings["dt"].cast<double>();
        settings_.gamma = settings["gamma"].cast<double>();
        x_size_ = coastal.ndim() == 2 ? coastal.shape(0) : 0;
        y_size_ = coastal.ndim() == 2 ? coastal.shape(1) : 0;
        water_ = checked_data<uint8_t>(water_with_border, "water", {x_size_ + 2, y_size_ + 2}, false);
        coastal_ = checked_data<uint8_t>(coastal, "coastal", {x_size_, y_size_}, false);
        moves_ = checked_data<int64_t>(moves, "moves", {-1, 2}, false);
        move_count_ = moves.shape(0);
        const py::array vessels = rows["vessels"];
        episodes_ = vessels.ndim() == 3 ? vessels.shape(0) : 0;
        const py::ssize_t n = episodes_, k = settings_.vessels;
        rows_.vessels = take<int64_t>(rows, "vessels", {n, k, 2});
        rows_.steps = take<int64_t>(rows, "steps", {n});
        rows_.emptied = take<uint8_t>(rows, "emptied", {n});
        rows_.particles = take<int64_t>(rows, "particles", {n});
        rows_.coastal_before = take<int64_t>(rows, "coastal_before", {n});
        rows_.recovered_total = take<int64_t>(rows, "recovered_total", {n});
        rows_.arrived_total = take<int64_t>(rows, "arrived_total", {n});
        rows_.recovered = take<int64_t>(rows, "recovered", {n, k});
        rows_.arrived = take<int64_t>(rows, "arrived", {n});
        rows_.rewards = take<double>(rows, "rewards", {n});
        rows_.terminated = take<uint8_t>(rows, "terminated", {n});
        rows_.truncated = take<uint8_t>(rows, "truncated", {n});
        rows_.fuel = take<int64_t>(rows, "fuel", {n});
        rows_.released = take<int64_t>(rows, "released", {n});
        charges_.resize(static_cast<std::size_t>(n));
    }

    // Episode i starts (with the "once" charge): its currents and wind, its particles and which of
    // them count as charged already.
    void start(py::ssize_t i, py::array v, py::array u, py::array wind, py::array positions, py::array charged) {
        check_episode(i);
        CHARGE_STATE& state = charges_[static_cast<std::size_t>(i)];
        state.v_data = checked_data<double>(v, "v", {y_size_, x_size_}, false);
        state.u_data = checked_data<double>(u, "u", {y_size_, x_size_}, false);
        const double* const w = checked_data<double>(wind, "wind", {2}, false);
        state.v = v;
        state.u = u;
        state.wind[0] = w[0];
        state.wind[1] = w[1];
        const auto p = py::array_t<double>::ensure(positions);
        if (!p || p.ndim() != 2 || p.shape(0) != 2) throw py::value_error("positions: expected a 2 x N array of numbers");
        const py::ssize_t count = p.shape(1);
        state.before.resize(static_cast<std::size_t>(2 * count));
        for (py::ssize_t n = 0; n < count; ++n) {
            state.before[2 * n] = p.at(0, n);
            state.before[2 * n + 1] = p.at(1, n);
        }
        const uint8_t* const flags = checked_data<uint8_t>(charged, "charged", {count}, false);
        state.charged.assign(flags, flags + count);
    }

    // Episode i's charged flags, one per particle of its simulator, as a new array.
    py::array_t<bool> charged(py::ssize_t i) const {
        check_episode(i);
        const std::vector<uint8_t>& flags = charges_[static_cast<std::size_t>(i)].charged;
        py::array_t<bool> out(static_cast<py::ssize_t>(flags.size()));
        std::copy(flags.begin(), flags.end(), out.mutable_data());
        return out;
    }

    // Episode i's particles' positions after its last recovery (2 x N), as a new array.
    py::array_t<double> positions_before(py::ssize_t i) const {
        check_episode(i);
        const std::vector<double>& before = charges_[static_cast<std::size_t>(i)].before;
        const py::ssize_t count = static_cast<py::ssize_t>(before.size() / 2);
        py::array_t<double> out({py::ssize_t{2}, count});
        for (py::ssize_t n = 0; n < count; ++n) {
            out.mutable_at(0, n) = before[2 * n];
            out.mutable_at(1, n) = before[2 * n + 1];
        }
        return out;
    }

    // Every vessel of the episodes where `going` is set moves by its action. False, with nothing
    // moved, when an action is no move (below 0 or beyond the last).
    bool move(py::array actions, py::array going) {
        const int64_t* const action = checked_data<int64_t>(actions, "actions", {episodes_, settings_.vessels}, false);
        const uint8_t* const goes = checked_data<uint8_t>(going, "going", {episodes_}, false);
        // A few cells per vessel: quicker done than the interpreter lock is handed over.
        const int64_t count = episodes_ * settings_.vessels;
        for (int64_t j = 0; j < count; ++j)
            if (action[j] < 0 || action[j] >= move_count_) return false;
        // The moves read the water around each vessel: every vessel that moves must stand on the map.
        for (int64_t i = 0; i < episodes_; ++i)
            if (goes[i]) check_vessels(i);
        {
            const int64_t stride = y_size_ + 2;
            for (int64_t i = 0; i < episodes_; ++i) {
                if (!goes[i]) continue;
                for (int64_t k = 0; k < settings_.vessels; ++k) {
                    const int64_t* const step = moves_ + 2 * action[i * settings_.vessels + k];
                    if (step[0] == 0 && step[1] == 0) continue;
                    int64_t* const at = rows_.vessels + 2 * (i * settings_.vessels + k);
                    for (int64_t s = 0; s < settings_.speed; ++s) {
                        const int64_t x = at[0] + step[0], y = at[1] + step[1];
                        // The border of the water array is land: the map's edge stops a vessel too.
                        if (!water_[(x + 1) * stride + (y + 1)]) break;
                        at[0] = x;
                        at[1] = y;
                    }
                }
            }
        }
        return true;
    }

    // After the simulators of the `episodes` stepped, with each one's particles' positions (2 x N; None
    // for an episode whose simulator did not step, as it was emptied): the vessels recover, the coast
    // is charged, the outcome rows are filled. One call for many episodes lets go of the interpreter
    // lock once. Returns, episode by episode, the positions of the particles the simulator keeps
    // (2 x M, column-ordered) when some but not all of them were taken, else None.
    py::list recover(const std::vector<py::ssize_t>& episodes, const std::vector<py::object>& positions) {
        if (episodes.size() != positions.size())
            throw py::value_error("recover: one array of positions per episode");
        struct GIVEN {
            py::ssize_t episode;
            py::object array;  // holds the positions read below
            const double* data = nullptr;  // null: the simulator did not step
            py::ssize_t sx = 0, sn = 0, count = 0;
            std::vector<double> kept;
        };
        std::vector<GIVEN> given(episodes.size());
        for (std::size_t e = 0; e < episodes.size(); ++e) {
            check_episode(episodes[e]);
            GIVEN& item = given[e];
            item.episode = episodes[e];
            if (positions[e].is_none()) continue;
            const auto array = py::array_t<double>::ensure(positions[e]);
            if (!array || array.ndim() != 2 || array.shape(0) != 2)
                throw py::value_error("positions: expected 2 x N arrays of numbers");
            item.data = array.data();
            item.sx = array.strides(0) / static_cast<py::ssize_t>(sizeof(double));
            item.sn = array.strides(1) / static_cast<py::ssize_t>(sizeof(double));
            item.count = array.shape(1);
            item.array = array;
        }
        without_interpreter_lock([&] {
            for (GIVEN& item : given) {
                if (item.data == nullptr)
                    rest(item.episode);
                else
                    item.kept = recover_rows(item.episode, item.data, item.sx, item.sn, item.count);
            }
        });
        py::list result;
        for (GIVEN& item : given) {
            if (item.kept.empty()) {
                result.append(py::none());
                continue;
            }
            const py::ssize_t left = static_cast<py::ssize_t>(item.kept.size() / 2);
            py::array_t<double, py::array::f_style> out({py::ssize_t{2}, left});
            std::memcpy(out.mutable_data(), item.kept.data(), item.kept.size() * sizeof(double));
            result.append(std::move(out));
        }
        return result;
    }

    // Episode i restarts in this step: an empty outcome, neither terminated nor truncated.
    void restart(py::ssize_t i) {
        check_episode(i);
        std::fill_n(rows_.recovered + i * settings_.vessels, settings_.vessels, 0);
        rows_.arrived[i] = 0;
        rows_.rewards[i] = 0.0;
        rows_.terminated[i] = rows_.truncated[i] = 0;
    }

private:
    // The outcome of episode i for a step in which its simulator did not step (it was emptied):
    // nothing recovered, nothing arrived.
    void rest(py::ssize_t i) {
        std::fill_n(rows_.recovered + i * settings_.vessels, settings_.vessels, 0);
        rows_.arrived[i] = 0;
        finish(i, 0, 0);
    }

    template <class T>
    T* take(py::dict rows, const char* name, std::initializer_list<py::ssize_t> shape) {
        const py::array array = rows[name];
        T* const data = checked_data<T>(array, name, shape);
        arrays_.push_back(array);
        return data;
    }

    void check_vessels(py::ssize_t i) const {
        check_vessels_on_map(rows_.vessels + 2 * i * settings_.vessels, i, settings_.vessels, x_size_, y_size_);
    }

    void check_episode(py::ssize_t i) const {
        if (i < 0 || i >= episodes_) throw py::index_error("episode " + std::to_string(i) + " is not in the batch");
    }

    bool in_sweep(int64_t dx, int64_t dy) const {
        const int64_t r = settings_.radius;
        if (settings_.square_sweep) return (dx < 0 ? -dx : dx) <= r && (dy < 0 ? -dy : dy) <= r;
        return dx * dx + dy * dy <= r * r;
    }

    // Episode i's recovery from its particles' positions: coordinate c of particle n at
    // p[c * sx + n * sn].
    std::vector<double> recover_rows(py::ssize_t i, const double* p, py::ssize_t sx, py::ssize_t sn,
                                     py::ssize_t count) {
        const int64_t vessels = settings_.vessels, capacity = settings_.capacity;
        const int64_t* const at = rows_.vessels + 2 * i * vessels;
        int64_t* const taken = rows_.recovered + i * vessels;
        std::fill_n(taken, vessels, 0);
        // The particles taken, in column order, and by which vessel.
        thread_local std::vector<py::ssize_t> taken_index;
        thread_local std::vector<int64_t> taken_by;
        taken_index.clear();
        taken_by.clear();
        // A particle's cell: each coordinate truncated toward zero; the simulator keeps every
        // particle on the map.
        auto cell_of = [&](py::ssize_t n) {
            return std::pair<int64_t, int64_t>{static_cast<int64_t>(p[n * sn]), static_cast<int64_t>(p[sx + n * sn])};
        };
        // Each sweep as the box of cells around it (a disc is tested within its box), the vessels
        // that can take more this step, and their catch so far, all held locally for the scan.
        const int64_t r = settings_.radius;
        const bool square = settings_.square_sweep;
        std::vector<int64_t> box(static_cast<std::size_t>(4 * vessels));
        for (int64_t k = 0; k < vessels; ++k) {
            box[4 * k] = at[2 * k] - r;
            box[4 * k + 1] = at[2 * k] + r;
            box[4 * k + 2] = at[2 * k + 1] - r;
            box[4 * k + 3] = at[2 * k + 1] + r;
        }
        std::vector<int64_t> caught(static_cast<std::size_t>(vessels), 0);
        const uint8_t* const coastal = coastal_;
        const py::ssize_t y_size = y_size_;
        const bool once = settings_.charge_once;
        CHARGE_STATE& charge = charges_[static_cast<std::size_t>(i)];
        if (once) follow_flags(i, charge, count - rows_.released[i]);
        uint8_t* const flags = once ? charge.charged.data() : nullptr;
        int64_t fresh = 0;  // particles on the coast never charged before
        int64_t load = 0;
        int64_t with_room = capacity > 0 ? vessels : 0;
        for (py::ssize_t n = 0; n < count; ++n) {
            const auto [x, y] = cell_of(n);
            if (x < 0 || x >= x_size_ || y < 0 || y >= y_size) throw std::out_of_range("a particle lies off the map");
            const uint8_t on_coast = coastal[x * y_size + y];
            load += on_coast;
            if (once && on_coast && !flags[n]) {
                ++fresh;
                flags[n] = 1;
            }
            if (with_room == 0) continue;
            for (int64_t k = 0; k < vessels; ++k) {
                const int64_t* const b = box.data() + 4 * k;
                if (x < b[0] || x > b[1] || y < b[2] || y > b[3]) continue;
                if (caught[k] == capacity || !(square || in_sweep(x - at[2 * k], y - at[2 * k + 1]))) continue;
                taken_index.push_back(n);
                taken_by.push_back(k);
                if (++caught[k] == capacity) --with_room;
                break;
            }
        }
        std::copy(caught.begin(), caught.end(), taken);
        rows_.particles[i] = count;
        const int64_t arrived = once ? fresh : std::max<int64_t>(0, load - rows_.coastal_before[i]);
        rows_.arrived[i] = arrived;
        const bool releasing = rows_.fuel[i] > 0;
        py::ssize_t taken_count = static_cast<py::ssize_t>(taken_index.size());
        if (count > 0 && taken_count == count && releasing) {
            // The sources release again, so the simulator must go on: the last particle stays.
            --taken[taken_by.back()];
            taken_index.pop_back();
            taken_by.pop_back();
            --taken_count;
        }
        std::vector<double> kept;
        if (count > 0 && taken_count == count) {
            rows_.emptied[i] = 1;
            load = 0;
        } else if (taken_count > 0) {
            kept.reserve(static_cast<std::size_t>(2 * (count - taken_count)));
            std::size_t next = 0;  // the next taken particle
            py::ssize_t to = 0;    // the next flag kept
            for (py::ssize_t n = 0; n < count; ++n) {
                if (next < taken_index.size() && taken_index[next] == n) {
                    const auto [x, y] = cell_of(n);
                    load -= coastal_[x * y_size_ + y];
                    ++next;
                } else {
                    kept.push_back(p[n * sn]);
                    kept.push_back(p[sx + n * sn]);
                    if (once) flags[to++] = flags[n];
                }
            }
            rows_.particles[i] = count - taken_count;
            if (once) {
                charge.charged.resize(static_cast<std::size_t>(to));
                charge.before = kept;
            }
        } else if (once) {
            charge.before.resize(static_cast<std::size_t>(2 * count));
            for (py::ssize_t n = 0; n < count; ++n) {
                charge.before[2 * n] = p[n * sn];
                charge.before[2 * n + 1] = p[sx + n * sn];
            }
        }
        rows_.coastal_before[i] = load;
        finish(i, taken_count, arrived);
        return kept;
    }

    // Carries episode i's charged flags through its simulator's step, after which `survivors` of its
    // particles before the step are still on the map, the releases behind them: the rules of
    // follow_flags in shore_charge.py. The flags' vector then has one entry per particle after the step.
    void follow_flags(py::ssize_t i, CHARGE_STATE& charge, py::ssize_t survivors) const {
        const py::ssize_t count = static_cast<py::ssize_t>(charge.charged.size());
        const py::ssize_t released = rows_.released[i];
        const py::ssize_t left = count - survivors;
        if (survivors < 0 || left < 0) throw std::out_of_range("the simulator's particles do not match the episode's");
        std::vector<uint8_t>& flags = charge.charged;
        if (left == 0) {
            flags.resize(static_cast<std::size_t>(count + released), 0);
            return;
        }
        // Which particles the step may have moved off the map.
        std::vector<uint8_t> may(static_cast<std::size_t>(count), 0);
        py::ssize_t may_total = 0;
        const double reach = 2.0 * (settings_.gamma < 0 ? -settings_.gamma : settings_.gamma);
        const double tolerance = 1e-7;
        for (py::ssize_t n = 0; n < count; ++n) {
            const double x = charge.before[2 * n], y = charge.before[2 * n + 1];
            const int64_t ix = static_cast<int64_t>(x), iy = static_cast<int64_t>(y);
            if (ix < 0 || ix >= x_size_ || iy < 0 || iy >= y_size_) throw std::out_of_range("a particle lies off the map");
            const double cx = charge.v_data[iy * x_size_ + ix], cy = charge.u_data[iy * x_size_ + ix];
            const double drift_x = (settings_.kw * charge.wind[0] + settings_.kc * cx) * settings_.dt;
            const double drift_y = (settings_.kw * charge.wind[1] + settings_.kc * cy) * settings_.dt;
            const bool leaves = (drift_x - reach) + x <= -1 + tolerance ||
                                (drift_x + reach) + x >= static_cast<double>(x_size_) - tolerance ||
                                (drift_y - reach) + y <= -1 + tolerance ||
                                (drift_y + reach) + y >= static_cast<double>(y_size_) - tolerance;
            may[static_cast<std::size_t>(n)] = leaves;
            may_total += leaves;
        }
        std::vector<uint8_t> after(static_cast<std::size_t>(survivors + released), 0);
        if (left > may_total) {
            std::fill_n(after.begin(), survivors, uint8_t{1});
        } else {
            py::ssize_t before = 0;  // may leave, before n
            for (py::ssize_t n = 0; n < count; ++n) {
                const py::ssize_t self = may[static_cast<std::size_t>(n)];
                const py::ssize_t behind = may_total - before - self;
                if (flags[static_cast<std::size_t>(n)]) {
                    const py::ssize_t low = std::max<py::ssize_t>(0, left - behind), high = std::min(left, before);
                    for (py::ssize_t d = low; d <= high; ++d) after[static_cast<std::size_t>(n - d)] = 1;
                }
                before += self;
            }
        }
        flags.swap(after);
    }

    // The totals, the reward and the end of episode i after a step with this catch and arrival.
    void finish(py::ssize_t i, int64_t recovered, int64_t arrived) {
        rows_.recovered_total[i] += recovered;
        rows_.arrived_total[i] += arrived;
        rows_.rewards[i] =
            static_cast<double>(recovered) - settings_.shoreline_penalty * static_cast<double>(arrived);
        const int64_t afloat = rows_.emptied[i] ? 0 : rows_.particles[i];
        // With end_when_ashore, also once every particle left lies on a coastal cell.
        const bool ended = afloat == 0 || (settings_.end_when_ashore && rows_.coastal_before[i] == afloat);
        const bool terminated = rows_.fuel[i] == 0 && ended;
        rows_.terminated[i] = terminated;
        // Reached also when the episode ends on its last step, as Gymnasium's TimeLimit says it.
        rows_.truncated[i] = rows_.steps[i] >= settings_.max_steps;
    }

    TASK_SETTINGS settings_{};
    EPISODE_ROWS rows_{};
    std::vector<py::array> arrays_;
    std::vector<CHARGE_STATE> charges_;
    const uint8_t* water_ = nullptr;
    const uint8_t* coastal_ = nullptr;
    const int64_t* moves_ = nullptr;
    int64_t move_count_ = 0;
    py::ssize_t episodes_ = 0, x_size_ = 0, y_size_ = 0;
};

}  // namespace marlinth_tools::kernels
