// One Python instance of the simulator class, and how the bindings use it from several threads.
#pragma once

#include <pybind11/pybind11.h>

#include <mutex>
#include <stdexcept>
#include <utility>

#include "interpreter_lock.h"
#include "simulator.h"

namespace marlinth::bindings {

namespace py = pybind11;

// The simulator of one Python instance and the lock that gives it to one thread at a time. The
// methods run without the interpreter lock, so without this lock two threads could change the same
// matrices at once.
struct INSTANCE {
    template <class... Args>
    explicit INSTANCE(Args&&... args) : simulator(std::forward<Args>(args)...) {}

    std::mutex lock;
    SIMULATOR simulator;
};

// The `self` of every method and attribute: the Python object and its instance. An object made with
// __new__ alone has no instance yet; using it raises TypeError instead of reaching memory that holds
// no simulator.
struct SELF {
    py::handle object;
    INSTANCE* instance = nullptr;
};

// The instance whose call, in this thread, is running Python's signal handlers (see interrupts.h). The
// call holds the instance meanwhile, so a handler that used it would wait for it forever: it is
// refused instead.
inline thread_local const INSTANCE* instance_running_handlers = nullptr;

inline void refuse_use_from_handler(const INSTANCE& instance) {
    if (instance_running_handlers == &instance)
        throw std::runtime_error("a signal handler cannot use the simulator whose call it interrupted");
}

// Runs f(simulator) as one of the calls on the instance: calls from several threads take turns, each
// whole. It runs without the interpreter lock, and a thread that waits for its turn waits without it
// too, so other threads run meanwhile and the thread whose turn it is can finish. The instance's
// lock is let go before the interpreter lock is taken back: no thread ever holds one while it waits
// for the other in that order, and none waits for the instance's lock while it holds the
// interpreter's, so no two threads can wait for each other.
template <class F>
auto call_alone(INSTANCE& instance, F&& f) {
    refuse_use_from_handler(instance);
    // Taken at once when it is free: then no other thread can slip in between.
    std::unique_lock<std::mutex> turn(instance.lock, std::try_to_lock);
    return without_interpreter_lock([&] {
        if (!turn.owns_lock()) turn.lock();
        const std::unique_lock<std::mutex> held(std::move(turn));
        return f(instance.simulator);
    });
}

// Runs f(simulator), which must be quick and must not call into Python, at a moment when no call is
// running on the instance. When none is, f runs at once, under the interpreter lock; otherwise the
// thread waits for its turn without the interpreter lock, as in call_alone.
template <class F>
auto read_alone(INSTANCE& instance, F&& f) {
    refuse_use_from_handler(instance);
    {
        const std::unique_lock<std::mutex> turn(instance.lock, std::try_to_lock);
        if (turn.owns_lock()) return f(std::as_const(instance.simulator));
    }
    return without_interpreter_lock([&] {
        const std::lock_guard<std::mutex> turn(instance.lock);
        return f(std::as_const(instance.simulator));
    });
}

}  // namespace marlinth::bindings

namespace pybind11::detail {

template <>
struct type_caster<marlinth::bindings::SELF> {
    using SELF = marlinth::bindings::SELF;
    using INSTANCE = marlinth::bindings::INSTANCE;
    // Shown as the class in the generated signatures.
    PYBIND11_TYPE_CASTER(SELF, const_name<INSTANCE>());

    bool load(handle src, bool) {
        if (!isinstance<INSTANCE>(src)) return false;
        value_and_holder held =
            reinterpret_cast<instance*>(src.ptr())->get_value_and_holder(get_type_info(typeid(INSTANCE)));
        if (!held.holder_constructed())
            throw type_error("marlinth.marlinth.__init__() was not called on this instance");
        value = SELF{src, held.value_ptr<INSTANCE>()};
        return true;
    }
};

}  // namespace pybind11::detail
