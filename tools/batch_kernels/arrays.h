// NumPy arrays held by the kernels: checked once when they are handed over, then read and written
// through plain pointers, without the interpreter lock.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <exception>
#include <initializer_list>
#include <string>
#include <type_traits>
#include <vector>

namespace marlinth_tools::kernels {

namespace py = pybind11;

inline std::string shape_text(const py::array& array) {
    std::string text = "(";
    for (py::ssize_t d = 0; d < array.ndim(); ++d) text += (d ? ", " : "") + std::to_string(array.shape(d));
    return text + (array.ndim() == 1 ? ",)" : ")");
}

// The array's data, after checking that it is a writeable C-ordered array of element type T with the
// given shape (-1: any length). The kernels keep the array itself alive next to the pointer.
template <class T>
T* checked_data(const py::array& array, const char* name, std::initializer_list<py::ssize_t> shape,
                bool writeable = true) {
    // Bytes take NumPy's bools too, whose values are 0 and 1.
    const char kind = array.dtype().kind();
    const bool right_type = array.dtype().itemsize() == static_cast<py::ssize_t>(sizeof(T)) &&
                            (kind == py::dtype::of<T>().kind() || (std::is_same_v<T, uint8_t> && kind == 'b'));
    bool right_shape = array.ndim() == static_cast<py::ssize_t>(shape.size());
    py::ssize_t d = 0;
    for (const py::ssize_t length : shape) {
        if (right_shape && length >= 0 && array.shape(d) != length) right_shape = false;
        ++d;
    }
    if (!right_type || !right_shape || !(array.flags() & py::array::c_style) ||
        (writeable && !array.writeable()))
        throw py::value_error(std::string(name) + ": expected a C-ordered" + (writeable ? " writeable" : "") +
                              " array of " + std::string(py::str(py::dtype::of<T>())) + " with " +
                              std::to_string(shape.size()) + " dimensions, got " +
                              std::string(py::str(array.dtype())) + " of shape " + shape_text(array));
    return static_cast<T*>(const_cast<void*>(array.data()));
}

// The vessels of episode `episode` (its `vessels` (x, y) pairs, from `at`) must lie on the map: every
// kernel reads the map's arrays around them.
inline void check_vessels_on_map(const int64_t* at, py::ssize_t episode, int64_t vessels, int64_t x_size,
                                 int64_t y_size) {
    for (int64_t k = 0; k < vessels; ++k)
        if (at[2 * k] < 0 || at[2 * k] >= x_size || at[2 * k + 1] < 0 || at[2 * k + 1] >= y_size)
            throw py::value_error("vessel " + std::to_string(k) + " of episode " + std::to_string(episode) +
                                  " is off the map");
}

// Runs f without the interpreter lock and takes the lock back afterwards, also when f throws. The
// lock is taken back outside of any destructor: a thread ended by the interpreter's shutdown while it
// waits for the lock is unwound, and an unwinding that meets a frame that must not throw stops the
// process.
template <class F>
void without_interpreter_lock(F&& f) {
    std::exception_ptr failure;
    PyThreadState* const state = PyEval_SaveThread();
    try {
        f();
    } catch (...) {
        failure = std::current_exception();
    }
    PyEval_RestoreThread(state);
    if (failure) std::rethrow_exception(failure);
}

}  // namespace marlinth_tools::kernels
