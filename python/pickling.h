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

// The bytes of a bytes object, which cannot change; the caller keeps it alive while they are read.
inline std::string_view bytes_of(const py::bytes& state) {
    char* data = nullptr;
    Py_ssize_t size = 0;
    if (PyBytes_AsStringAndSize(state.ptr(), &data, &size) != 0) throw py::error_already_set();
    return std::string_view(data, static_cast<std::size_t>(size));
}

// __setstate__ on any instance of the class. An object made with __new__ alone (as pickle and copy
// make it) becomes the saved simulator. A live one takes the saved simulator's place, as a Python
// object's __setstate__ replaces its state: the new simulator is built first, without the interpreter
// lock, so that a state that is refused leaves the instance as it was; it then replaces the old one as
// one of the calls on the instance. Views read before keep showing the old simulator's arrays, as
// views do whenever a call gives a member new storage.
inline void set_state(py::handle object, const py::bytes& state) {
    if (!py::isinstance<INSTANCE>(object))
        throw py::type_error("__setstate__ needs a marlinth.marlinth instance");
    py::detail::value_and_holder held = reinterpret_cast<py::detail::instance*>(object.ptr())
                                            ->get_value_and_holder(py::detail::get_type_info(typeid(INSTANCE)));
    const std::string_view bytes = bytes_of(state);
    if (!held.holder_constructed()) {
        std::unique_ptr<INSTANCE> made =
            without_interpreter_lock([bytes] { return std::make_unique<INSTANCE>(SAVED_STATE{bytes}); });
        py::detail::initimpl::construct<py::class_<INSTANCE>>(held, std::move(made), false);
        return;
    }
    INSTANCE& instance = *held.value_ptr<INSTANCE>();
    refuse_use_from_handler(instance);
    auto restored = without_interpreter_lock([bytes] { return std::make_unique<SIMULATOR>(SAVED_STATE{bytes}); });
    call_alone(instance, [&restored](SIMULATOR& simulator) { simulator = std::move(*restored); });
}

// __getstate__ and __setstate__, and a __reduce__ that names them for every pickle protocol: by
// default protocols 0 and 1 would rebuild the object through its base class, which pybind11's base
// cannot do. With it, every protocol and copy.copy / copy.deepcopy make the object with __new__ and
// give it the state, as protocol 2 and later do by default.
template <class Class>
void def_pickling(Class& cls) {
    cls.def("__getstate__", [](const SELF& self) { return state_of(self); });
    cls.def("__setstate__", &set_state, py::arg("state"), py::pos_only());
    // pybind11 takes any function named __setstate__ for a constructor, and then ignores a call on an
    // instance that has been constructed; this one handles both kinds of instance itself.
    const py::handle function = py::detail::get_function(cls.attr("__setstate__"));
    py::detail::function_record_ptr_from_PyObject(PyCFunction_GET_SELF(function.ptr()))->is_constructor = false;
    cls.def("__reduce__", [](const SELF& self) {
        const py::object new_object = py::module_::import("copyreg").attr("__newobj__");
        return py::make_tuple(new_object, py::make_tuple(py::type::of(self.object)), state_of(self));
    });
}

}  // namespace marlinth::bindings
