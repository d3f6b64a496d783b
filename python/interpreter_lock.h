// Work done without the interpreter lock, so that other Python threads run meanwhile.
#pragma once

#include <Python.h>

#if defined(__GLIBCXX__)
#include <cxxabi.h>
#endif
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace marlinth::bindings {

// Runs f without the interpreter lock and takes the lock back afterwards, also when f throws.
//
// Not in a destructor (as a scoped release would do it): once the interpreter has begun to shut down,
// a daemon thread that asks for the interpreter lock is ended by unwinding its stack, and that
// unwinding stops the process when it meets a frame that must not throw. Here it passes through.
template <class F>
auto without_interpreter_lock(F&& f) {
    using RESULT = decltype(f());
    std::optional<std::conditional_t<std::is_void_v<RESULT>, bool, RESULT>> result;
    std::exception_ptr failure;
    PyThreadState* const state = PyEval_SaveThread();
    try {
        if constexpr (std::is_void_v<RESULT>) {
            f();
        } else {
            result.emplace(f());
        }
#if defined(__GLIBCXX__)
    } catch (abi::__forced_unwind&) {
        throw;  // the thread is being ended: let it end
#endif
    } catch (...) {
        failure = std::current_exception();
    }
    PyEval_RestoreThread(state);
    if (failure) std::rethrow_exception(failure);
    if constexpr (!std::is_void_v<RESULT>) return std::move(*result);
}

}  // namespace marlinth::bindings
