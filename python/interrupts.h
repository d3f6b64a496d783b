// Ctrl-C inside a long step or reset: the call stops and raises KeyboardInterrupt (or whatever the
// Python signal handler raises), as a loop written in Python would.
#pragma once

#include <pybind11/pybind11.h>

#include "instance.h"
#include "interruption.h"
#include "simulator.h"

namespace marlinth::bindings {

namespace py = pybind11;

// The thread in which Python runs its signal handlers: the main thread of the main interpreter.
// Taken when the module is imported, from the interpreter's own record (the thread that imports
// the module need not be the main one).
inline unsigned long main_thread_ident = 0;

inline void remember_main_thread() {
    const py::module_ thread = py::module_::import("_thread");
    const py::object ident = py::hasattr(thread, "_get_main_thread_ident")
                                 ? thread.attr("_get_main_thread_ident")()
                                 : py::module_::import("threading").attr("main_thread")().attr("ident");
    main_thread_ident = ident.cast<unsigned long>();
}

inline bool handles_signals() {
    return PyThread_get_thread_ident() == main_thread_ident && PyInterpreterState_Get() == PyInterpreterState_Main();
}

// Asked by the simulator every so often, from the thread that called it without the interpreter
// lock: takes the lock just long enough for Python to run the handlers of the signals that arrived
// meanwhile. True when a handler raised (KeyboardInterrupt for Ctrl-C); the exception stays set, to
// be raised when the call returns.
inline bool python_handler_raised(void* instance) {
    const PyGILState_STATE state = PyGILState_Ensure();
    const INSTANCE* const outer = instance_running_handlers;
    instance_running_handlers = static_cast<const INSTANCE*>(instance);
    const bool raised = PyErr_CheckSignals() != 0;
    instance_running_handlers = outer;
    PyGILState_Release(state);
    return raised;
}

// Runs f(simulator) as call_alone does, letting it be interrupted when called from the thread that
// handles signals. Other threads never take the interpreter lock for this: their calls run to the
// end, and Python handles the signal in the main thread.
template <class F>
auto call_interruptible(INSTANCE& instance, F&& f) {
    const INTERRUPTION::ASK ask = handles_signals() ? &python_handler_raised : nullptr;
    try {
        return call_alone(instance, [&](SIMULATOR& simulator) {
            struct UNSET {
                INTERRUPTION& interruption;
                ~UNSET() { interruption.set(nullptr, nullptr); }
            } unset{simulator.interruption};
            simulator.interruption.set(ask, &instance);
            return f(simulator);
        });
    } catch (const interrupted&) {
        throw py::error_already_set();  // the handler's exception, set by python_handler_raised
    }
}

}  // namespace marlinth::bindings
