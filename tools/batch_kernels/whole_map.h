// The batched environment's whole-map observation, today's default: float32, channels first, one
// pixel per cell, the channels oil (the normalized density clipped to [0, 1]), land, then one per
// vessel with 1 on its cell. Written for a thread's share of episodes in one call, without the
// interpreter lock, straight from the simulators' densities (column-major, as the module returns them)
// into the batch's observation rows (row-major).
//
// The clipping is NumPy's, as the single environment does it: maximum(d, 0) then minimum(., 1),
// rounded to float32. NumPy passes a NaN through and takes the second operand on a tie, so -0.0
// becomes +0.0 (the tests hold this against NumPy).
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "arrays.h"

namespace marlinth_tools::kernels {

class WHOLE_MAP {
public:
    // land: float32 (x_size, y_size), 1 on every cell that is not water; vessels: the batch's
    // (episodes, vessels, 2) positions.
    WHOLE_MAP(py::array land, py::array vessels) : arrays_{land, vessels} {
        if (land.ndim() != 2 || vessels.ndim() != 3)
            throw py::value_error("whole map: land must be 2-D and vessels 3-D");
        x_size_ = land.shape(0);
        y_size_ = land.shape(1);
        land_ = checked_data<float>(land, "land", {x_size_, y_size_}, false);
        episodes_ = vessels.shape(0);
        vessels_ = vessels.shape(1);
        positions_ = checked_data<int64_t>(vessels, "vessels", {episodes_, vessels_, 2}, false);
    }

    // The observations of `episodes` into their rows of `out` (episodes, 2 + vessels, x_size, y_size),
    // each from its density (x_size x y_size float64; None: no oil afloat).
    void write(const std::vector<py::ssize_t>& episodes, const std::vector<py::object>& densities, py::array out) {
        if (episodes.size() != densities.size()) throw py::value_error("write: one density per episode");
        const py::ssize_t planes = 2 + vessels_;
        float* const rows = checked_data<float>(out, "out", {episodes_, planes, x_size_, y_size_});
        struct GIVEN {
            py::ssize_t episode;
            py::object array;  // holds the density read below
            const double* data = nullptr;
            py::ssize_t sx = 0, sy = 0;
        };
        std::vector<GIVEN> given(episodes.size());
        for (std::size_t e = 0; e < episodes.size(); ++e) {
            const py::ssize_t i = episodes[e];
            if (i < 0 || i >= episodes_) throw py::index_error("episode " + std::to_string(i) + " is not in the batch");
            check_vessels(i);
            given[e].episode = i;
            if (densities[e].is_none()) continue;
            const auto array = py::array_t<double>::ensure(densities[e]);
            if (!array || array.ndim() != 2 || array.shape(0) != x_size_ || array.shape(1) != y_size_)
                throw py::value_error("density: expected a float array of the map's shape");
            given[e].data = array.data();
            given[e].sx = array.strides(0) / static_cast<py::ssize_t>(sizeof(double));
            given[e].sy = array.strides(1) / static_cast<py::ssize_t>(sizeof(double));
            given[e].array = array;
        }
        const py::ssize_t cells = x_size_ * y_size_;
        without_interpreter_lock([&] {
            for (const GIVEN& item : given) {
                float* const row = rows + item.episode * planes * cells;
                if (item.data == nullptr) {
                    std::fill_n(row, cells, 0.0f);
                } else {
                    // Column by column through the density (its contiguous axis when column-major),
                    // in blocks of rows so that the writes stay within a few cache lines.
                    constexpr py::ssize_t BLOCK = 16;
                    for (py::ssize_t x0 = 0; x0 < x_size_; x0 += BLOCK) {
                        const py::ssize_t x1 = std::min(x0 + BLOCK, x_size_);
                        for (py::ssize_t y = 0; y < y_size_; ++y) {
                            const double* const column = item.data + y * item.sy;
                            for (py::ssize_t x = x0; x < x1; ++x) {
                                double d = column[x * item.sx];
                                d = (d > 0.0 || d != d) ? d : 0.0;    // NumPy's maximum(d, 0)
                                d = (d < 1.0 || d != d) ? d : 1.0;    // NumPy's minimum(d, 1)
                                row[x * y_size_ + y] = static_cast<float>(d);
                            }
                        }
                    }
                }
                std::memcpy(row + cells, land_, static_cast<std::size_t>(cells) * sizeof(float));
                float* const marks = row + 2 * cells;
                std::fill_n(marks, vessels_ * cells, 0.0f);
                const int64_t* const at = positions_ + item.episode * vessels_ * 2;
                for (py::ssize_t k = 0; k < vessels_; ++k) marks[k * cells + at[2 * k] * y_size_ + at[2 * k + 1]] = 1.0f;
            }
        });
    }

private:
    void check_vessels(py::ssize_t i) const {
        check_vessels_on_map(positions_ + i * vessels_ * 2, i, vessels_, x_size_, y_size_);
    }

    std::vector<py::array> arrays_;
    const float* land_ = nullptr;
    const int64_t* positions_ = nullptr;
    py::ssize_t episodes_ = 0, vessels_ = 0, x_size_ = 0, y_size_ = 0;
};

}  // namespace marlinth_tools::kernels
