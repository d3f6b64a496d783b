// Read-only NumPy views over the simulator's matrices.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <memory>
#include <vector>

#include "shared_matrix.h"

namespace marlinth::bindings {

namespace py = pybind11;

// What a view keeps alive: the storage it shows, and the Python instance that owns the simulator.
template <class M>
struct VIEW_OWNERS {
    std::shared_ptr<const M> storage;
    py::object instance;
};

// An array over the member's current storage, without copying. Its base is a capsule that holds the
// storage and the instance, so neither goes away while the array exists, even if the simulator gives
// the member new storage meanwhile. The array cannot be written.
template <class M>
py::array view_of(py::object instance, const SHARED_MATRIX<M>& member) {
    using Scalar = typename M::Scalar;
    auto owners = std::make_unique<VIEW_OWNERS<M>>(VIEW_OWNERS<M>{member.share(), std::move(instance)});
    const M& matrix = *owners->storage;
    const auto item = static_cast<py::ssize_t>(sizeof(Scalar));
    std::vector<py::ssize_t> shape, strides;
    if constexpr (M::ColsAtCompileTime == 1) {
        shape = {matrix.size()};
        strides = {item};
    } else {
        shape = {matrix.rows(), matrix.cols()};
        strides = {item, item * matrix.rows()};
    }
    py::capsule base(owners.get(), [](void* pointer) { delete static_cast<VIEW_OWNERS<M>*>(pointer); });
    owners.release();
    py::array array(py::dtype::of<Scalar>(), shape, strides, matrix.data(), base);
    py::detail::array_proxy(array.ptr())->flags &= ~py::detail::npy_api::NPY_ARRAY_WRITEABLE_;
    return array;
}

}  // namespace marlinth::bindings
