// A gate that starts the batch's worker threads on a step's work and tells the calling thread when
// they are done, with a short spin before sleeping, and without the interpreter lock in between.
//
// A sleeping thread takes tens of microseconds to wake on some machines, as long as a whole batch
// step of a small map: a thread pool that sleeps between steps spends more waking its threads than
// they save. Here a waiting thread first watches the gate for `spin_seconds` (without the
// interpreter lock, so it holds up nobody), and only then sleeps until it is woken. For the same
// reason no thread asks for the interpreter lock while another is bound to hold it: a thread that
// finds it taken sleeps too.
#pragma once

#include <pybind11/pybind11.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "arrays.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace marlinth_tools::kernels {

inline void spin_pause() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

class GATE {
public:
    explicit GATE(double spin_seconds) : spin_(std::chrono::duration<double>(spin_seconds)) {}

    // The calling thread starts a round of work and waits until its shares are done, `count`
    // shares in all since the gate was made. The interpreter lock is let go first, so the workers
    // find it free when they set off.
    void run_round(int64_t count) {
        without_interpreter_lock([&] {
            {
                const std::lock_guard<std::mutex> hold(lock_);
                round_.fetch_add(1, std::memory_order_release);
            }
            changed_.notify_all();
            wait_until([&] { return finished_.load(std::memory_order_acquire) >= count; }, [] { return 0; });
        });
    }

    // A worker reports its share of round `seen` done (none for round 0) and waits for the next
    // round; returns that round, or -1 once the gate is closed. The report is made after the
    // interpreter lock is let go, so the calling thread finds it free when it goes on.
    int64_t finish_and_wait(int64_t seen) {
        int64_t round = seen;
        without_interpreter_lock([&] {
            if (seen > 0) {
                {
                    const std::lock_guard<std::mutex> hold(lock_);
                    finished_.fetch_add(1, std::memory_order_release);
                }
                changed_.notify_all();
            }
            round = wait_until([&] { return closed_.load(std::memory_order_acquire) ||
                                            round_.load(std::memory_order_acquire) != seen; },
                               [&] { return round_.load(std::memory_order_acquire); });
        });
        return closed_.load(std::memory_order_acquire) ? -1 : round;
    }

    // Every worker's wait ends with -1.
    void close() {
        {
            const std::lock_guard<std::mutex> hold(lock_);
            closed_.store(true, std::memory_order_release);
        }
        changed_.notify_all();
    }

private:
    // Spins while `ready` is false, then sleeps until it is true; returns value() then.
    template <class READY, class VALUE>
    int64_t wait_until(READY&& ready, VALUE&& value) {
        const auto start = std::chrono::steady_clock::now();
        for (unsigned turn = 0; !ready(); ++turn) {
            // Yielding, not only pausing: on a machine with as many cores as threads, the thread
            // this one waits for may need this core.
            if (turn % 16 == 15) std::this_thread::yield(); else spin_pause();
            if (turn % 64 == 63 && std::chrono::steady_clock::now() - start > spin_) {
                std::unique_lock<std::mutex> hold(lock_);
                changed_.wait(hold, ready);
                break;
            }
        }
        return value();
    }

    std::chrono::duration<double> spin_;
    std::atomic<int64_t> round_{0}, finished_{0};
    std::atomic<bool> closed_{false};
    std::mutex lock_;
    std::condition_variable changed_;
};

}  // namespace marlinth_tools::kernels
