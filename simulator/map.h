// The map grid: cell values of a rectangular sea area and the list of its water cells.
#pragma once

#include <Eigen/Dense>

#include <cstdint>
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

    // Value of cell (x, y). The column is bounds-tested; every caller has checked x already.
    int32_t value(int32_t x, int32_t y) const {
        if (y < 0 || y >= y_size) throw invalid_subscript();
        return cells[index(x, y)];
    }
    // Value of a cell that the caller has checked to lie on the map.
    int32_t value_on_map(int32_t x, int32_t y) const { return cells[index(x, y)]; }
    bool contains(int32_t x, int32_t y) const { return x >= 0 && x < x_size && y >= 0 && y < y_size; }

private:
    // All columns one after the other: column y holds the values of cells (0, y), (1, y), ...
    std::vector<int32_t> cells;

    std::size_t index(int32_t x, int32_t y) const {
        return static_cast<std::size_t>(y) * static_cast<std::size_t>(x_size) + static_cast<std::size_t>(x);
    }
    void read_grid_file();
    void list_visitable_cells();
};

}  // namespace marlinth
