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
    // For the smoothing of the normalized density, one byte per cell in the order of the cells: 1 when
    // the 5 x 5 block centred on the cell lies within rows 2 .. x_size - 3 and columns 2 .. y_size - 2
    // and holds no value 0, so that every cell of the block counts, else 0. Built on first use.
    const std::vector<uint8_t>& full_blocks() const {
        if (!full_blocks_built) build_full_blocks();
        return full_block_cells;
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
    mutable std::vector<uint8_t> full_block_cells;
    mutable bool full_blocks_built = false;

    void build_full_blocks() const {
        full_block_cells.assign(cells.size(), 0);
        // zeros[k]: how many of the cells (x - 2 .. x + 2, y) have the value 0, for 2 <= x <= x_size - 3.
        std::vector<uint8_t> zeros(cells.size(), 0);
        for (int32_t y = 0; y < y_size; ++y)
            for (int32_t x = 2; x <= x_size - 3; ++x) {
                uint8_t n = 0;
                for (int32_t a = -2; a <= 2; ++a) n += cells[index(x + a, y)] == 0;
                zeros[index(x, y)] = n;
            }
        // The block of (x, y) stays in the window when 4 <= x <= x_size - 5 and 4 <= y <= y_size - 4.
        for (int32_t y = 4; y <= y_size - 4; ++y)
            for (int32_t x = 4; x <= x_size - 5; ++x) {
                int32_t n = 0;
                for (int32_t b = -2; b <= 2; ++b) n += zeros[index(x, y + b)];
                full_block_cells[index(x, y)] = n == 0;
            }
        full_blocks_built = true;
    }
    void read_grid_file();
    void list_visitable_cells();
};

}  // namespace marlinth
