// The window observations of the episodes of a batch: for every vessel a square of `view` cells
// centred on it, every cell `pixels` x `pixels` pixels, written straight into the batch's
// observation array.
//
// A vessel's window has, cell by cell, its layers in this order: the oil, with an overview of `k`
// the oil far around (the most of the k x k cells around cell (x + k a, y + k b) of window cell
// (a, b), a and b counted from the centre), the layers that stay the same through an episode
// (land, the sources, the drift: laid out by the Python side in `records`, the map with a margin
// of `view / 2` cells around it), and the other vessels. The values are those
// of the single environment (tools/marlinth_tools/envs/observations.py):
// - oil: the simulator's normalized density d of the cell, min(max(d, 0), 1) as float32, or for
//   uint8 images min(max(d * 255 + 0.5, 0), 255.5) truncated; 0 beyond the map's edge;
// - the sources' layer only while the sources have fuel left;
// - `high` (1 or 255) on the cells of the other vessels.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "arrays.h"

namespace marlinth_tools::kernels {

template <class T>
T oil_value(double density);

template <>
inline uint8_t oil_value<uint8_t>(double density) {
    double value = density * 255.0;
    value = value + 0.5;
    return static_cast<uint8_t>(std::min(std::max(value, 0.0), 255.5));
}

template <>
inline float oil_value<float>(double density) {
    return static_cast<float>(std::min(std::max(density, 0.0), 1.0));
}

template <class T>
class WINDOWS {
public:
    // records: (episodes, x_size + 2 margin, y_size + 2 margin, layers), every layer of a window
    // cell (the oil's and the other vessels' 0, the kernel writes those); vessels: the batch's
    // (episodes, vessels, 2) positions; fuel: the fuel left per episode; sources_layer: the index of
    // the sources among the unchanging layers, or -1.
    WINDOWS(py::array records, py::array vessels, py::array fuel, py::ssize_t view, py::ssize_t pixels,
            bool channels_last, py::ssize_t sources_layer, py::ssize_t overview)
        : view_(view), margin_(view / 2), pixels_(pixels), last_(channels_last), sources_layer_(sources_layer),
          overview_(overview), first_static_(overview ? 2 : 1), arrays_{records, vessels, fuel} {
        if (records.ndim() != 4 || vessels.ndim() != 3 || view < 1 || view % 2 == 0 || pixels < 1 || overview < 0 ||
            (overview > 0 && overview % 2 == 0))
            throw py::value_error("windows: records must be 4-D, vessels 3-D, view odd, pixels at least 1 and "
                                  "overview 0 or odd");
        episodes_ = records.shape(0);
        padded_x_ = records.shape(1);
        padded_y_ = records.shape(2);
        layers_ = records.shape(3);
        vessels_ = vessels.shape(1);
        x_size_ = padded_x_ - 2 * margin_;
        y_size_ = padded_y_ - 2 * margin_;
        if (x_size_ < 1 || y_size_ < 1 || layers_ < first_static_ + 1 || sources_layer < -1 ||
            sources_layer >= layers_ - first_static_ - 1)
            throw py::value_error("windows: the records do not fit the view, or no such sources layer");
        records_ = checked_data<T>(records, "records", {episodes_, padded_x_, padded_y_, layers_}, false);
        positions_ = checked_data<int64_t>(vessels, "vessels", {episodes_, vessels_, 2}, false);
        fuel_ = checked_data<int64_t>(fuel, "fuel", {episodes_}, false);
        channels_ = vessels_ * layers_;
        side_ = view_ * pixels_;
        oil_.assign(static_cast<std::size_t>(episodes_ * vessels_ * view_ * view_), T(0));
        if (overview_) far_.assign(oil_.size(), T(0));
    }

    // Reads the oil under episode i's windows from its simulator's normalized density (x_size x
    // y_size; None: no oil afloat), for the next `write`. A few hundred values: read at once, under
    // the interpreter lock, so that the density can go before the next one is made; an overview
    // reads k x k times more, without the lock.
    void gather(py::ssize_t i, py::object density) {
        check_episode(i);
        check_vessels(i);
        T* const oil = oil_.data() + i * vessels_ * view_ * view_;
        T* const far = overview_ ? far_.data() + i * vessels_ * view_ * view_ : nullptr;
        if (density.is_none()) {
            std::fill_n(oil, vessels_ * view_ * view_, T(0));
            if (far) std::fill_n(far, vessels_ * view_ * view_, T(0));
            return;
        }
        const auto array = py::array_t<double>::ensure(density);
        if (!array || array.ndim() != 2 || array.shape(0) != x_size_ || array.shape(1) != y_size_)
            throw py::value_error("density: expected a float array of the map's shape");
        const int64_t* const at = positions_ + i * vessels_ * 2;
        const py::ssize_t sx = array.strides(0) / py::ssize_t{sizeof(double)};
        const py::ssize_t sy = array.strides(1) / py::ssize_t{sizeof(double)};
        gather_oil(at, array.data(), sx, sy, oil);
        if (far) without_interpreter_lock([&] { gather_far(at, array.data(), sx, sy, far); });
    }

    // Writes the observation of each of the `episodes` (their oil gathered since their last step)
    // into its row of `out`: (episodes, side, side, channels) for channels last, else (episodes,
    // channels, side, side). One call for many episodes lets go of the interpreter lock once.
    void write(const std::vector<py::ssize_t>& episodes, py::array out) {
        T* const rows = last_ ? checked_data<T>(out, "out", {episodes_, side_, side_, channels_})
                              : checked_data<T>(out, "out", {episodes_, channels_, side_, side_});
        for (const py::ssize_t i : episodes) {
            check_episode(i);
            check_vessels(i);
        }
        without_interpreter_lock([&] {
            for (const py::ssize_t i : episodes) fill(i, rows + i * side_ * side_ * channels_);
        });
    }

private:
    // The windows are read from `records` around the vessels: each must be on the map.
    void check_vessels(py::ssize_t i) const {
        check_vessels_on_map(positions_ + i * vessels_ * 2, i, vessels_, x_size_, y_size_);
    }

    void check_episode(py::ssize_t i) const {
        if (i < 0 || i >= episodes_) throw py::index_error("episode " + std::to_string(i) + " is not in the batch");
    }

    void fill(py::ssize_t i, T* out) const {
        const T* const oil = oil_.data() + i * vessels_ * view_ * view_;
        const T* const far = overview_ ? far_.data() + i * vessels_ * view_ * view_ : nullptr;
        if (!last_) {
            fill_channels_first(i, out, oil, far);
            return;
        }
        // Channels last: a pixel is the vessels' records one after the other, a record the `layers`
        // values of one vessel's window cell. A cell row of the windows is assembled as records, one
        // row of them per vessel (the unchanging layers copied from `records` as they lie there),
        // then spread over the first pixel row of the observation, which the other pixel rows repeat.
        const int64_t* const at = positions_ + i * vessels_ * 2;
        const bool dark = sources_layer_ >= 0 && fuel_[i] <= 0;
        const T* const records = records_ + i * padded_x_ * padded_y_ * layers_;
        const std::size_t record = static_cast<std::size_t>(layers_) * sizeof(T);
        thread_local std::vector<unsigned char> assembled;
        assembled.resize(static_cast<std::size_t>(vessels_ * view_) * record);
        const std::size_t row_bytes = static_cast<std::size_t>(side_ * channels_) * sizeof(T);
        unsigned char* const bytes = reinterpret_cast<unsigned char*>(out);
        for (py::ssize_t a = 0; a < view_; ++a) {
            for (py::ssize_t k = 0; k < vessels_; ++k) {
                T* const cells = reinterpret_cast<T*>(assembled.data() + static_cast<std::size_t>(k * view_) * record);
                const int64_t pad_x = at[2 * k] + a, pad_y = at[2 * k + 1];
                std::memcpy(cells, records + (pad_x * padded_y_ + pad_y) * layers_, view_ * record);
                const T* const oil_row = oil + (k * view_ + a) * view_;
                for (py::ssize_t b = 0; b < view_; ++b) cells[b * layers_] = oil_row[b];
                if (far) {
                    const T* const far_row = far + (k * view_ + a) * view_;
                    for (py::ssize_t b = 0; b < view_; ++b) cells[b * layers_ + 1] = far_row[b];
                }
                if (dark)
                    for (py::ssize_t b = 0; b < view_; ++b)
                        cells[b * layers_ + first_static_ + sources_layer_] = T(0);
            }
            for_other_vessels(at, a, [&](py::ssize_t k, py::ssize_t b) {
                reinterpret_cast<T*>(assembled.data())[(k * view_ + b) * layers_ + layers_ - 1] = high();
            });
            unsigned char* const first = bytes + a * pixels_ * row_bytes;
            // Records of the levels' sizes (8 layers, 9 with the overview, as uint8 or float32) are
            // copied with their size known at compile time, as a few word moves.
            switch (record) {
                case 8: spread<8>(first, assembled.data(), record); break;
                case 9: spread<9>(first, assembled.data(), record); break;
                case 16: spread<16>(first, assembled.data(), record); break;
                case 32: spread<32>(first, assembled.data(), record); break;
                case 36: spread<36>(first, assembled.data(), record); break;
                default: spread<0>(first, assembled.data(), record); break;
            }
            for (py::ssize_t r = 1; r < pixels_; ++r) std::memcpy(first + r * row_bytes, first, row_bytes);
        }
    }

    // The assembled records of a cell row over the first pixel row of the observation: pixel by
    // pixel, each the vessels' records one after the other. SIZE: the record's size in bytes when
    // known at compile time, else 0.
    template <std::size_t SIZE>
    void spread(unsigned char* target, const unsigned char* assembled, std::size_t record) const {
        for (py::ssize_t b = 0; b < view_; ++b)
            for (py::ssize_t c = 0; c < pixels_; ++c)
                for (py::ssize_t k = 0; k < vessels_; ++k, target += record) {
                    const unsigned char* const source = assembled + static_cast<std::size_t>(k * view_ + b) * record;
                    if constexpr (SIZE > 0)
                        std::memcpy(target, source, SIZE);
                    else
                        std::memcpy(target, source, record);
                }
    }

    void fill_channels_first(py::ssize_t i, T* out, const T* oil, const T* far) const {
        const int64_t* const at = positions_ + i * vessels_ * 2;
        const bool dark = sources_layer_ >= 0 && fuel_[i] <= 0;
        const T* const records = records_ + i * padded_x_ * padded_y_ * layers_;
        const py::ssize_t plane = side_ * side_;
        // One value of a cell, over its square of pixels.
        auto put = [&](T* channel, py::ssize_t a, py::ssize_t b, T value) {
            for (py::ssize_t r = 0; r < pixels_; ++r)
                std::fill_n(channel + (a * pixels_ + r) * side_ + b * pixels_, pixels_, value);
        };
        for (py::ssize_t k = 0; k < vessels_; ++k) {
            T* const layers = out + k * layers_ * plane;
            for (py::ssize_t a = 0; a < view_; ++a) {
                const int64_t pad_x = at[2 * k] + a, pad_y = at[2 * k + 1];
                const T* fixed = records + (pad_x * padded_y_ + pad_y) * layers_;
                for (py::ssize_t b = 0; b < view_; ++b, fixed += layers_) {
                    put(layers, a, b, oil[(k * view_ + a) * view_ + b]);
                    if (far) put(layers + plane, a, b, far[(k * view_ + a) * view_ + b]);
                    for (py::ssize_t l = first_static_; l < layers_; ++l)
                        put(layers + l * plane, a, b, dark && l == first_static_ + sources_layer_ ? T(0) : fixed[l]);
                }
            }
        }
        for (py::ssize_t a = 0; a < view_; ++a)
            for_other_vessels(at, a, [&](py::ssize_t k, py::ssize_t b) {
                put(out + (k * layers_ + layers_ - 1) * plane, a, b, high());
            });
    }

    // The oil under every vessel's window into oil (vessel, a, b), 0 beyond the map's edge; read
    // along the density's columns, contiguous in the simulator's densities.
    void gather_oil(const int64_t* at, const double* density, py::ssize_t sx, py::ssize_t sy, T* oil) const {
        std::fill_n(oil, vessels_ * view_ * view_, T(0));
        for (py::ssize_t k = 0; k < vessels_; ++k) {
            const int64_t x0 = at[2 * k] - margin_, y0 = at[2 * k + 1] - margin_;
            const py::ssize_t a_from = std::max<int64_t>(0, -x0), a_to = std::min<int64_t>(view_, x_size_ - x0);
            const py::ssize_t b_from = std::max<int64_t>(0, -y0), b_to = std::min<int64_t>(view_, y_size_ - y0);
            T* const window = oil + k * view_ * view_;
            for (py::ssize_t b = b_from; b < b_to; ++b) {
                const double* const column = density + (y0 + b) * sy;
                for (py::ssize_t a = a_from; a < a_to; ++a) window[a * view_ + b] = oil_value<T>(column[(x0 + a) * sx]);
            }
        }
    }

    // The overview under every vessel's window into far (vessel, a, b): the most oil of the k x k
    // cells of the map around cell (x + k (a - margin), y + k (b - margin)), 0 where none is on the
    // map. The most of the converted values is the converted most: the conversion never falls, and
    // the densities are never below 0.
    void gather_far(const int64_t* at, const double* density, py::ssize_t sx, py::ssize_t sy, T* far) const {
        const int64_t k = overview_, half = overview_ / 2;
        // Block row by block row: for every map column under the overview, the most of the block
        // row's cells in that column (-1: none on the map), read along the map's rows, then the
        // most across each block's columns.
        thread_local std::vector<double> most;
        const int64_t width = view_ * k;
        most.resize(static_cast<std::size_t>(width));
        double* const m_row = most.data();
        for (py::ssize_t v = 0; v < vessels_; ++v) {
            const int64_t x0 = at[2 * v] - k * margin_ - half, y0 = at[2 * v + 1] - k * margin_ - half;
            const int64_t c_from = std::max<int64_t>(0, -y0), c_to = std::min<int64_t>(width, y_size_ - y0);
            T* const window = far + v * view_ * view_;
            for (py::ssize_t a = 0; a < view_; ++a) {
                std::fill_n(m_row, width, -1.0);
                const int64_t x_from = std::max<int64_t>(0, x0 + a * k), x_to = std::min<int64_t>(x_size_, x0 + a * k + k);
                for (int64_t x = x_from; x < x_to; ++x) {
                    const double* const row = density + x * sx;
                    for (int64_t c = c_from; c < c_to; ++c) m_row[c] = std::max(m_row[c], row[(y0 + c) * sy]);
                }
                for (py::ssize_t b = 0; b < view_; ++b) {
                    double m = -1.0;
                    for (int64_t c = b * k; c < b * k + k; ++c) m = std::max(m, m_row[c]);
                    window[a * view_ + b] = m < 0.0 ? T(0) : oil_value<T>(m);
                }
            }
        }
    }

    // Calls f(k, b) for every cell (a, b) of vessel k's window on which another vessel lies.
    template <class F>
    void for_other_vessels(const int64_t* at, py::ssize_t a, F&& f) const {
        for (py::ssize_t k = 0; k < vessels_; ++k)
            for (py::ssize_t j = 0; j < vessels_; ++j) {
                if (j == k || at[2 * j] - at[2 * k] + margin_ != a) continue;
                const int64_t b = at[2 * j + 1] - at[2 * k + 1] + margin_;
                if (b >= 0 && b < view_) f(k, b);
            }
    }

    static constexpr T high() { return std::is_same_v<T, uint8_t> ? T(255) : T(1); }

    py::ssize_t view_, margin_, pixels_;
    bool last_;
    py::ssize_t sources_layer_;
    py::ssize_t overview_, first_static_;
    std::vector<py::array> arrays_;
    py::ssize_t episodes_ = 0, padded_x_ = 0, padded_y_ = 0, vessels_ = 0, x_size_ = 0, y_size_ = 0;
    py::ssize_t layers_ = 0, channels_ = 0, side_ = 0;
    const T* records_ = nullptr;
    const int64_t* positions_ = nullptr;
    const int64_t* fuel_ = nullptr;
    std::vector<T> oil_;  // (episodes, vessels, view, view): the oil gathered for the next write
    std::vector<T> far_;  // the same for the overview
};

}  // namespace marlinth_tools::kernels
