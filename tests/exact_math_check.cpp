// Evaluates the core's exact_sin, exact_cos, exact_exp and exact_pow for tests/test_exact_math.py.
//
// Reads lines "sin X", "cos X", "exp X" or "pow X Y" from standard input, X and Y the bit
// patterns of doubles as 16 hex digits, and prints for each the bit pattern of the result the
// same way, one line each, so that no decimal conversion stands between the test and the bits.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "exact_math.h"

namespace {

double from_bits(const std::string& hex) {
    const std::uint64_t bits = std::stoull(hex, nullptr, 16);
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

void print_bits(double value) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    std::printf("%016llx\n", static_cast<unsigned long long>(bits));
}

}  // namespace

int main() {
    std::string function, x, y;
    while (std::cin >> function >> x) {
        if (function == "sin") {
            print_bits(marlinth::exact_sin(from_bits(x)));
        } else if (function == "cos") {
            print_bits(marlinth::exact_cos(from_bits(x)));
        } else if (function == "exp") {
            print_bits(marlinth::exact_exp(from_bits(x)));
        } else if (function == "pow" && std::cin >> y) {
            print_bits(marlinth::exact_pow(from_bits(x), from_bits(y)));
        } else {
            std::fprintf(stderr, "bad request: %s\n", function.c_str());
            return 2;
        }
    }
    return 0;
}
