// Read-only NumPy views over the simulator's matrices.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <memory>
#include <vector>

#include "instance.h"
#include "shared_matrix.h"

namespace marlinth::bindings {

namespace py = pybind11;

// A member's storage and shape as they were at one moment between two calls on the instance.
template <class M>
struct SNAPSHOT {
    std::shared_ptr<const M> storage;
    const typename M::Scalar* data;
    Eigen::Index rows, cols;
};

// What a view keeps alive: the storage it shows, and the Python instance that owns the simulator.
template <class M>
struct VIEW_OWNERS {
    std::shared_ptr<const M> storage;
    py::object instance;
};

// An array over the member's current storage, without copying. Its base is a capsule that holds the
// storage and the instance, so neither goes away while the array exists, even if the simulator gives
// the member new storage meanwhile. The array cannot be written.
//
// The storage and its shape are taken while no call runs on the instance, so the array never shows
// a call half done; holding the storage, it is shared from then on, and the calls that follow give
// the positions new storage rather than write into it (see SHARED_MATRIX).
template <class M>
py::array view_of(const SELF& self, const SHARED_MATRIX<M> SIMULATOR::*member) {
    using Scalar = typename M::Scalar;
    const SNAPSHOT<M> snapshot = read_alone(*self.instance, [member](const SIMULATOR& simulator) {
        std::shared_ptr<const M> storage = (simulator.*member).share();
        const auto* data = storage->data();
        const Eigen::Index rows = storage->rows(), cols = storage->cols();
        return SNAPSHOT<M>{std::move(storage), data, rows, cols};
    });
    auto owners = std::make_unique<VIEW_OWNERS<M>>(
        VIEW_OWNERS<M>{snapshot.storage, py::reinterpret_borrow<py::object>(self.object)});
    const auto item = static_cast<py::ssize_t>(sizeof(Scalar));
    std::vector<py::ssize_t> shape, strides;
    if constexpr (M::ColsAtCompileTime == 1) {
        shape = {snapshot.rows};
        strides = {item};
    } else {
        shape = {snapshot.rows, snapshot.cols};
        strides = {item, item * snapshot.rows};
    }
    py::capsule base(owners.get(), [](void* pointer) { delete static_cast<VIEW_OWNERS<M>*>(pointer); });
    owners.release();
    py::array array(py::dtype::of<Scalar>(), shape, strides, snapshot.data, base);
    py::detail::array_proxy(array.ptr())->flags &= ~py::detail::npy_api::NPY_ARRAY_WRITEABLE_;
    return array;
}

}  // namespace marlinth::bindings
