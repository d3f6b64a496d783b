// Exceptions raised by the simulator and the plain-text notices it writes to standard output.
#pragma once

#include <cstdio>
#include <iostream>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

namespace marlinth {

// Standard libraries word their out-of-range and allocation messages differently; these carry the
// simulator's own text on every platform.
class invalid_subscript : public std::out_of_range {
public:
    invalid_subscript() : std::out_of_range("invalid vector subscript") {}
};

class allocation_failure : public std::bad_alloc {
public:
    const char* what() const noexcept override { return "bad allocation"; }
};

// Runs f, turning any allocation failure into the simulator's own.
template <class F>
decltype(auto) guard_allocation(F&& f) {
    try {
        return std::forward<F>(f)();
    } catch (const allocation_failure&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw allocation_failure();
    }
}

// printf-style formatting into a std::string.
template <class... Args>
std::string format_message(const char* format, Args... args) {
    const int length = std::snprintf(nullptr, 0, format, args...);
    std::string text(static_cast<std::size_t>(length), '\0');
    std::snprintf(text.data(), text.size() + 1, format, args...);
    return text;
}

// One line on the process's standard output, flushed at once so that it appears before anything
// the caller prints afterwards. The text and its newline go out in one write: simulators running in
// other threads print too, and two writes per line would let their lines run into each other.
inline void print_notice(const std::string& line) {
    std::string text;
    text.reserve(line.size() + 1);
    text.append(line).push_back('\n');
    std::cout.write(text.data(), static_cast<std::streamsize>(text.size())).flush();
}

// A validation failure: the message goes to standard output first, then it is thrown.
[[noreturn]] inline void fail_with(const std::string& message) {
    print_notice(message);
    throw std::runtime_error(message);
}

}  // namespace marlinth
