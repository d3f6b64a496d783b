// The map grid: cell values of a rectangular sea area and the list of its water cells.
#pragma once

#include <Eigen/Dense>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "errors.h"

namespace marlinth {

struct CELL {
    int32_t x;
    int32_t y;
    bool operator==(const CELL& other) const { return x == other.x && y == other.y; }
};

// Built once, from a delimited text file or from an integer matrix, and never changed afterwards.
// x is the row index (the line of the file), y the column index (the position within a line).
class MAP {
public:
    explicit MAP(const std::string& filepath);
    explicit MAP(const Eigen::MatrixXi& matrix);

    std::string filepath;
    std::string name;
    char delimiter = ',';
    int32_t y_size = 0;
    int32_t x_size = 0;
    // Cells whose value is exactly 1, ordered by y, then by x.
    std::vector<CELL> visitable_cells;

    // Value of a cell that the caller has checked to lie on the map.
    int32_t value_on_map(int32_t x, int32_t y) const { return cells[index(x, y)]; }
    // Opens the map file for reading; a stream that is not open when the path names no file to read.
    static std::ifstream open_file(const std::string& path);

    // The water cells at a glance, for the loops that test many cells: one byte per cell (1 for a
    // value of exactly 1, else 0) in the order of the cells, and the smallest box that holds every
    // water cell (empty, with x_max < x_min, when there is none). Built on first use: the map never
    // changes afterwards, and like the rest of a simulator it is used by one thread at a time.
    struct WATER {
        std::vector<uint8_t> mask;
        int32_t x_min = 0, x_max = -1, y_min = 0, y_max = -1;
    };
    const WATER& water() const {
        if (!water_built) build_water();
        return water_cells;
    }
    // For the smoothing of the normalized density, the cells in bits, 64 rows to a word: bit i of word
    // w of column y stands for cell (64 w + i, y), and a column takes words_per_column words. `water`
    // marks the cells of value 1; `counting` the cells that count as a neighbour in the smoothing:
    // those in the window of rows 2 .. x_size - 3 and columns 2 .. y_size - 2 with a value other than
    // 0; `full_block` the cells whose whole 5 x 5 block counts. Built on first use.
    struct ROW_BITS {
        int32_t x_size = 0, y_size = 0, words_per_column = 0;
        std::vector<uint64_t> water, counting, full_block;
        std::size_t word(int32_t w, int32_t y) const {
            return static_cast<std::size_t>(y) * static_cast<std::size_t>(words_per_column) +
                   static_cast<std::size_t>(w);
        }
        // The bits of rows first .. first + 63 of column y, bit k for row first + k; rows and columns off
        // the map give 0.
        uint64_t rows_from(const std::vector<uint64_t>& bits, int64_t first, int64_t y) const {
            if (y < 0 || y >= y_size || first + 64 <= 0 || first >= x_size) return 0;
            const uint64_t* column = bits.data() + word(0, static_cast<int32_t>(y));
            if (first < 0) return column[0] << -first;
            const int64_t w = first / 64, shift = first % 64;
            uint64_t rows = column[w] >> shift;
            if (shift > 0 && w + 1 < words_per_column) rows |= column[w + 1] << (64 - shift);
            return rows;
        }
        uint32_t five_rows(const std::vector<uint64_t>& bits, int64_t first, int64_t y) const {
            return static_cast<uint32_t>(rows_from(bits, first, y)) & 31u;
        }
    };
    const ROW_BITS& row_bits() const {
        if (!row_bits_built) build_row_bits();
        return row_bit_words;
    }
    // Position of cell (x, y) in the cell order, shared by the water mask and the simulator's counts.
    std::size_t index(int32_t x, int32_t y) const {
        return static_cast<std::size_t>(y) * static_cast<std::size_t>(x_size) + static_cast<std::size_t>(x);
    }

private:
    // All columns one after the other: column y holds the values of cells (0, y), (1, y), ...
    std::vector<int32_t> cells;

    mutable WATER water_cells;
    mutable bool water_built = false;

    void build_water() const {
        water_cells.mask.resize(cells.size());
        uint8_t* const mask = water_cells.mask.data();
        for (std::size_t k = 0; k < cells.size(); ++k) mask[k] = cells[k] == 1;
        if (!visitable_cells.empty()) {
            // The list runs by y, then x: its ends give the y extent of the box.
            water_cells.y_min = visitable_cells.front().y;
            water_cells.y_max = visitable_cells.back().y;
            int32_t x_min = x_size, x_max = -1;
            for (const CELL& cell : visitable_cells) {
                x_min = std::min(x_min, cell.x);
                x_max = std::max(x_max, cell.x);
            }
            water_cells.x_min = x_min;
            water_cells.x_max = x_max;
        }
        water_built = true;
    }
    mutable ROW_BITS row_bit_words;
    mutable bool row_bits_built = false;
    void build_row_bits() const;

    void read_grid_file();
    void list_visitable_cells();
};

}  // namespace marlinth
