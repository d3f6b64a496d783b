// Stopping a long step or reset part-way, when whoever called it asks (the bindings: on Ctrl-C).
#pragma once

#include <cstdint>
#include <exception>

namespace marlinth {

// Thrown out of an operation that was asked to stop. The operation first puts the simulator in a
// consistent state (see step and reset for which).
class interrupted : public std::exception {
public:
    const char* what() const noexcept override { return "interrupted"; }
};

// How an operation learns that it should stop. The caller gives a function and its context; the
// operation counts its work as it goes and asks the function once every PERIOD units of work, about
// a particle moved or a few dozen cells scanned each: a fraction of a millisecond apart, and rarely
// enough that asking costs nothing measurable. Without a function nothing is ever asked.
class INTERRUPTION {
public:
    using ASK = bool (*)(void* context);  // true: stop now
    static constexpr int64_t PERIOD = int64_t{1} << 14;

    void set(ASK function, void* context_) {
        ask = function;
        context = context_;
        budget = PERIOD;
    }

    // Counts `work` units done; true when the operation must stop.
    bool requested(int64_t work = 1) {
        budget -= work;
        return budget <= 0 && ask_now();
    }
    // As requested(), throwing instead: for loops that have nothing to put back.
    void check(int64_t work = 1) {
        if (requested(work)) throw interrupted();
    }

private:
    [[gnu::noinline]] bool ask_now() {
        budget = PERIOD;
        return ask != nullptr && ask(context);
    }

    ASK ask = nullptr;
    void* context = nullptr;
    int64_t budget = PERIOD;
};

}  // namespace marlinth
