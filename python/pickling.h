// Copying and pickling an instance: its simulator's whole state as bytes, read back into a new
// simulator that goes on exactly as the original would.
#pragma once

#include <pybind11/pybind11.h>

#include <memory>
#include <string>
#include <string_view>

#include "instance.h"
#include "simulator.h"

namespace marlinth::bindings {

namespace py = pybind11;

// The state is taken as one of the calls on the instance, so it never shows a call half done.
inline py::bytes state_of(const SELF& self) {
    const std::string state =
        call_alone(*self.instance, [](SIMULATOR& simulator) { return std::as_const(simulator).save_state(); });
    return py::bytes(state.data(), state.size());
}

// Reads the bytes without the interpreter lock: the bytes object cannot change, and the argument
// keeps it alive until the new simulator is built.
inline std::unique_ptr<INSTANCE> instance_from_state(const py::bytes& state) {
    char* data = nullptr;
    Py_ssize_t size = 0;
    if (PyBytes_AsStringAndSize(state.ptr(), &data, &size) != 0) throw py::error_already_set();
    const std::string_view bytes(data, static_cast<std::size_t>(size));
    return without_interpreter_lock([bytes] { return std::make_unique<INSTANCE>(SAVED_STATE{bytes}); });
}

// __getstate__ and __setstate__, and a __reduce__ that names them for every pickle protocol: by
// default protocols 0 and 1 would rebuild the object through its base class, which pybind11's base
// cannot do. With it, every protocol and copy.copy / copy.deepcopy make the object with __new__ and
// give it the state, as protocol 2 and later do by default.
template <class Class>
void def_pickling(Class& cls) {
    cls.def(py::pickle([](const SELF& self) { return state_of(self); },
                       [](const py::bytes& state) { return instance_from_state(state); }));
    cls.def("__reduce__", [](const SELF& self) {
        const py::object new_object = py::module_::import("copyreg").attr("__newobj__");
        return py::make_tuple(new_object, py::make_tuple(py::type::of(self.object)), state_of(self));
    });
}

}  // namespace marlinth::bindings
