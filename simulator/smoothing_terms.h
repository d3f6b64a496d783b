// The terms of the smoothed density, (count * weight) / capacity, looked up rather than divided.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace marlinth {

// The smoothing adds (count * kernel[a][b]) / m for every neighbour that counts. A quotient depends on
// the count and the weight only, and the 25 weights take few distinct values (the kernel depends on
// the distance alone: 6 of them), so the quotients of the counts 0 .. table_counts - 1 are worked out
// once per call for each distinct weight, by the same expression, and looked up: a division per
// neighbour is what the smoothing would otherwise spend most of its time on.
class SMOOTHING_TERMS {
public:
    // counts_or: the OR of all counts as unsigned words, or ~0u when it is not known. When it is below
    // 64, every count lies in 0 .. counts_or, and the table covers every count there is.
    SMOOTHING_TERMS(const double (&kernel)[5][5], double m, uint32_t counts_or) : m(m) {
        // Weights with the same bits share a class, and so do their quotients.
        for (int a = 0; a < 5; ++a)
            for (int b = 0; b < 5; ++b) {
                int c = 0;
                while (c < classes && !same_bits(weight[c], kernel[a][b])) ++c;
                if (c == classes) weight[classes++] = kernel[a][b];
                class_of[a][b] = c;
            }
        covers_all = counts_or < MAX_TABLE_COUNTS;
        table_counts = 1;
        while (table_counts < MAX_TABLE_COUNTS && table_counts <= counts_or) table_counts *= 2;
        table.resize(static_cast<std::size_t>(classes) * table_counts);
        for (int c = 0; c < classes; ++c)
            for (uint32_t d = 0; d < table_counts; ++d)
                table[c * table_counts + d] = (static_cast<double>(d) * weight[c]) / m;
    }

    // (count * kernel[a][b]) / m
    double operator()(int a, int b, int32_t count) const { return of_class(class_of[a][b], count); }
    // (count * weight of class c) / m
    double of_class(int c, int32_t count) const {
        if (static_cast<uint32_t>(count) < table_counts) return table[c * table_counts + static_cast<uint32_t>(count)];
        return (static_cast<double>(count) * weight[c]) / m;
    }

    // The quotients of class c for the counts 0 .. table_counts - 1, by count.
    const double* class_table(int c) const { return table.data() + static_cast<std::size_t>(c) * table_counts; }
    // Whether class_table() holds the quotient of every count there is.
    bool table_covers_all() const { return covers_all; }

    int classes = 0;
    int class_of[5][5] = {};

private:
    static constexpr uint32_t MAX_TABLE_COUNTS = 64;
    static bool same_bits(double p, double q) {
        uint64_t a, b;
        std::memcpy(&a, &p, sizeof a);
        std::memcpy(&b, &q, sizeof b);
        return a == b;
    }

    double weight[25] = {};
    const double m;
    uint32_t table_counts;
    bool covers_all;
    std::vector<double> table;
};

}  // namespace marlinth
