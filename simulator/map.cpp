#include "map.h"

#include <fstream>
#include <limits>

namespace marlinth {

namespace {

std::string file_name_of(std::string path) {
    // Only the forward slash separates directories.
    for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/'))
        path.erase(0, slash + 1);
    return path;
}

void warn_if_missing(const std::string& filepath, const std::string& name) {
    std::ifstream probe = MAP::open_file(filepath);
    if (!probe.good()) print_notice("\x1b[1;31mmap \"" + name + "\" does not exist\x1b[0m");
}

}  // namespace

MAP::MAP(const std::string& path) : filepath(path), name(file_name_of(path)) {
    warn_if_missing(filepath, name);
    read_grid_file();
    list_visitable_cells();
}

MAP::MAP(const Eigen::MatrixXi& matrix) : filepath("Not provided"), name("Not provided") {
    constexpr Eigen::Index limit = std::numeric_limits<int32_t>::max();
    if (matrix.rows() > limit || matrix.cols() > limit) throw std::runtime_error("map is too large");
    x_size = static_cast<int32_t>(matrix.rows());
    y_size = static_cast<int32_t>(matrix.cols());
    // Both are column-major with x running fastest, so the matrix is the cell list as it stands.
    cells.assign(matrix.data(), matrix.data() + matrix.size());
    list_visitable_cells();
}

void MAP::list_visitable_cells() {
    for (int32_t y = 0; y < y_size; ++y)
        for (int32_t x = 0; x < x_size; ++x)
            if (value_on_map(x, y) == 1) visitable_cells.push_back({x, y});
}

void MAP::build_row_bits() const {
    ROW_BITS& bits = row_bit_words;
    bits.x_size = x_size;
    bits.y_size = y_size;
    bits.words_per_column = static_cast<int32_t>((static_cast<int64_t>(x_size) + 63) / 64);
    const std::size_t words = static_cast<std::size_t>(bits.words_per_column) * static_cast<std::size_t>(y_size);
    bits.water.assign(words, 0);
    bits.counting.assign(words, 0);
    bits.full_block.assign(words, 0);
    auto set = [&bits](std::vector<uint64_t>& target, int32_t x, int32_t y) {
        target[bits.word(x / 64, y)] |= uint64_t{1} << (x % 64);
    };
    for (const CELL& cell : visitable_cells) set(bits.water, cell.x, cell.y);
    for (int32_t y = 2; y <= y_size - 2; ++y)
        for (int32_t x = 2; x <= x_size - 3; ++x)
            if (value_on_map(x, y) != 0) set(bits.counting, x, y);
    for (int32_t y = 0; y < y_size; ++y)
        for (int32_t x = 0; x < x_size; ++x) {
            bool full = true;
            for (int32_t b = -2; b <= 2 && full; ++b) full = bits.five_rows(bits.counting, x - 2, y + b) == 31u;
            if (full) set(bits.full_block, x, y);
        }
    row_bits_built = true;
}

}  // namespace marlinth
