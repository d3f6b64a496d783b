// Matrix and vector arguments: what Python gives, copied into a new matrix of the simulator's type.
#pragma once

#include <pybind11/eigen.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "interpreter_lock.h"

namespace marlinth::bindings {

namespace py = pybind11;

// The argument as a matrix, and, for an int32 matrix, the first element of the argument that did not
// fit (beyond the int32 range, or not a finite number).
template <class M>
struct MATRIX_ARGUMENT {
    M matrix;
    std::string misfit;  // "at [i, j] (value)" in the argument's own indices, else empty

    // Refuses the argument, named in the message, when an element did not fit.
    void require_fits(const char* argument) const {
        if (!misfit.empty())
            throw py::value_error(std::string(argument) + ": the element " + misfit + " does not fit in int32");
    }
};

using INT32_MATRIX = MATRIX_ARGUMENT<Eigen::MatrixXi>;
using REAL_MATRIX = MATRIX_ARGUMENT<Eigen::MatrixXd>;
using REAL_VECTOR = MATRIX_ARGUMENT<Eigen::VectorXd>;

namespace conversion {

using npy = py::detail::npy_api;

// NumPy's array of the type given (any type for -1) made from src, aligned, converting as NumPy
// converts (unsafe casting); null, the error cleared, when NumPy cannot make one.
//
// NumPy may let go of the interpreter lock while it converts a large array, and if the interpreter is
// shutting down meanwhile, a daemon thread is ended right there by unwinding its stack. Nothing the
// unwinding meets may then touch a Python object, as it would without the lock: the callers hold
// their arrays as plain pointers across these calls and release them by hand.
inline PyObject* numpy_array(PyObject* src, int type) {
    npy& api = npy::get();
    PyObject* const descr = type < 0 ? nullptr : api.PyArray_DescrFromType_(type);
    const int flags = npy::NPY_ARRAY_ALIGNED_ | (type < 0 ? 0 : npy::NPY_ARRAY_FORCECAST_);
    PyObject* const array = api.PyArray_FromAny_(src, descr, 0, 0, flags, nullptr);
    if (array == nullptr) PyErr_Clear();
    return array;
}

// The type an int32 matrix is first converted to, so that a value that does not fit can be seen
// before it is narrowed: a wide integer, or a double for the floating and complex types (of a complex
// number NumPy keeps the real part). Types whose every value fits, and types that are not numbers
// (NumPy converts those itself and refuses what it cannot convert), go straight to int32.
inline int wide_type(PyObject* array) {
    const auto dtype = py::reinterpret_borrow<py::dtype>(py::detail::array_proxy(array)->descr);
    const char kind = dtype.kind();
    const auto size = dtype.itemsize();
    if (kind == 'i' && size > 4) return npy::NPY_LONGLONG_;
    if (kind == 'u' && size > 2) return npy::NPY_ULONGLONG_;
    if (kind == 'f' || kind == 'c') return npy::NPY_DOUBLE_;
    return py::detail::npy_format_descriptor<int32_t>::value;
}

template <class T>
bool fits_int32(T value) {
    if constexpr (std::is_floating_point_v<T>)
        return value > -2147483649.0 && value < 2147483648.0;  // false for NaN; truncated, it fits
    else if constexpr (std::is_signed_v<T>)
        return value >= std::numeric_limits<int32_t>::min() && value <= std::numeric_limits<int32_t>::max();
    else
        return value <= static_cast<T>(std::numeric_limits<int32_t>::max());
}

template <class T>
std::string text_of(T value) {
    if constexpr (std::is_floating_point_v<T>)
        return py::repr(py::float_(value)).template cast<std::string>();
    else
        return std::to_string(value);
}

// Below this a copy keeps the interpreter lock: letting it go and taking it back costs more.
inline constexpr std::size_t LARGE_COPY_BYTES = std::size_t{1} << 20;

// Copies an aligned array of element type T, of one or two dimensions, into out, each element
// converted to the matrix's type. For an int32 matrix from a wider type, the first element in the
// array's own order that does not fit is noted in misfit (and copied as 0). False when the shape does
// not suit the matrix: a vector takes (n) or (n, 1), a matrix takes (n), as n x 1, or (r, c).
template <class T, class M>
bool copy_into(PyObject* array, M& out, std::string& misfit) {
    using Scalar = typename M::Scalar;
    const auto* proxy = py::detail::array_proxy(array);
    if (proxy->nd < 1 || proxy->nd > 2) return false;
    const Eigen::Index rows = proxy->dimensions[0], cols = proxy->nd == 2 ? proxy->dimensions[1] : 1;
    const Eigen::Index row_stride = proxy->strides[0], column_stride = proxy->nd == 2 ? proxy->strides[1] : 0;
    if (M::ColsAtCompileTime == 1 && cols != 1) return false;
    out.resize(rows, cols);
    const char* const data = proxy->data;
    Eigen::Index misfit_row = -1, misfit_column = -1;
    T misfit_value{};
    auto copy = [&](Eigen::Index i, Eigen::Index j) {
        T value;
        std::memcpy(&value, data + i * row_stride + j * column_stride, sizeof(T));
        if constexpr (std::is_same_v<Scalar, int32_t> && !std::is_same_v<T, int32_t>) {
            if (!fits_int32(value)) {
                if (misfit_row < 0 || i < misfit_row || (i == misfit_row && j < misfit_column)) {
                    misfit_row = i;
                    misfit_column = j;
                    misfit_value = value;
                }
                out(i, j) = 0;
                return;
            }
        }
        out(i, j) = static_cast<Scalar>(value);
    };
    // An array already laid out as the matrix is (column by column, of its very type: what the
    // simulator's own views give back, as when particles are replaced) is copied whole.
    // A large real one (the fields a reset is given) is copied without the interpreter lock, as the
    // reset itself runs (the array is held by a plain pointer, see numpy_array), so that threads
    // handing fields to simulators of their own copy them side by side. A map, given to a
    // construction, is copied with the lock held, as the construction runs.
    if constexpr (std::is_same_v<T, Scalar>) {
        const auto item = static_cast<Eigen::Index>(sizeof(T));
        if (row_stride == item && (cols == 1 || column_stride == rows * item)) {
            const auto bytes = static_cast<std::size_t>(rows * cols) * sizeof(T);
            if (std::is_floating_point_v<Scalar> && bytes >= LARGE_COPY_BYTES)
                without_interpreter_lock([&] { std::memcpy(out.data(), data, bytes); });
            else if (bytes > 0)
                std::memcpy(out.data(), data, bytes);
            return true;
        }
    }
    // Otherwise element by element, in the order in which the array lies in memory.
    if (std::abs(row_stride) <= std::abs(column_stride)) {
        for (Eigen::Index j = 0; j < cols; ++j)
            for (Eigen::Index i = 0; i < rows; ++i) copy(i, j);
    } else {
        for (Eigen::Index i = 0; i < rows; ++i)
            for (Eigen::Index j = 0; j < cols; ++j) copy(i, j);
    }
    if (misfit_row >= 0) {
        const std::string where = proxy->nd == 2 ? std::to_string(misfit_row) + ", " + std::to_string(misfit_column)
                                                 : std::to_string(misfit_row);
        misfit = "at [" + where + "] (" + text_of(misfit_value) + ")";
    }
    return true;
}

// Loads a matrix argument as pybind11 loads an Eigen matrix (the same arguments accepted and refused,
// the same conversion), without holding a Python object while NumPy converts.
template <class M>
bool load(py::handle src, bool convert, MATRIX_ARGUMENT<M>& value) {
    using Scalar = typename M::Scalar;
    // Without conversion only an array of the very element type is taken.
    if (!convert && !py::isinstance<py::array_t<Scalar>>(src)) return false;
    int type = py::detail::npy_format_descriptor<Scalar>::value;
    PyObject* given = nullptr;
    if constexpr (std::is_same_v<Scalar, int32_t>) {
        if (convert && !py::isinstance<py::array_t<Scalar>>(src)) {
            given = numpy_array(src.ptr(), -1);
            if (given == nullptr) return false;
            type = wide_type(given);
        }
    }
    PyObject* const converted = numpy_array(given != nullptr ? given : src.ptr(), type);
    Py_XDECREF(given);
    if (converted == nullptr) return false;
    // The converted array is released by hand: a large copy lets go of the interpreter lock (see
    // copy_into), and a thread ended while it asks for the lock back must not release it.
    value.misfit.clear();
    bool copied;
    try {
        switch (type) {
            case npy::NPY_LONGLONG_: copied = copy_into<long long>(converted, value.matrix, value.misfit); break;
            case npy::NPY_ULONGLONG_:
                copied = copy_into<unsigned long long>(converted, value.matrix, value.misfit);
                break;
            case npy::NPY_DOUBLE_: copied = copy_into<double>(converted, value.matrix, value.misfit); break;
            default: copied = copy_into<Scalar>(converted, value.matrix, value.misfit);
        }
#if defined(__GLIBCXX__)
    } catch (abi::__forced_unwind&) {
        throw;  // the thread is being ended: the array stays, as everything does at the end
#endif
    } catch (...) {
        Py_DECREF(converted);
        throw;
    }
    Py_DECREF(converted);
    return copied;
}

}  // namespace conversion

}  // namespace marlinth::bindings

namespace pybind11::detail {

template <class M>
struct type_caster<marlinth::bindings::MATRIX_ARGUMENT<M>> {
    // Named in the signatures as the matrix itself.
    PYBIND11_TYPE_CASTER(marlinth::bindings::MATRIX_ARGUMENT<M>, make_caster<M>::name);

    bool load(handle src, bool convert) { return marlinth::bindings::conversion::load(src, convert, value); }
};

}  // namespace pybind11::detail
