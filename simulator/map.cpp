#include "map.h"

#include <filesystem>
#include <fstream>
#include <limits>
#include <system_error>
#include <vector>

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

std::ifstream MAP::open_file(const std::string& path) {
    // A path with a NUL character in it names no file: the system call would see only the text
    // before the NUL, another file. A directory opens on some systems, but it is no file to read.
    std::error_code ignored;
    if (path.find('\0') == std::string::npos && !std::filesystem::is_directory(path, ignored))
        return std::ifstream(path);
    std::ifstream unopened;
    unopened.setstate(std::ios::failbit);  // as a failed open leaves it
    return unopened;
}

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
    // runs[k]: the cells whose rows x - 2 .. x + 2 of their own column all count; a cell's block counts
    // whole when the runs of its column and the two columns on either side all hold it.
    const int32_t words_per_column = bits.words_per_column;
    std::vector<uint64_t> runs(words, 0);
    for (int32_t y = 0; y < y_size; ++y)
        for (int32_t w = 0; w < words_per_column; ++w) {
            const uint64_t here = bits.counting[bits.word(w, y)];
            const uint64_t before = w > 0 ? bits.counting[bits.word(w - 1, y)] : 0;
            const uint64_t after = w + 1 < words_per_column ? bits.counting[bits.word(w + 1, y)] : 0;
            runs[bits.word(w, y)] = here & (here << 1 | before >> 63) & (here << 2 | before >> 62) &
                                    (here >> 1 | after << 63) & (here >> 2 | after << 62);
        }
    for (int32_t y = 2; y < y_size - 2; ++y)
        for (int32_t w = 0; w < words_per_column; ++w)
            bits.full_block[bits.word(w, y)] = runs[bits.word(w, y - 2)] & runs[bits.word(w, y - 1)] &
                                               runs[bits.word(w, y)] & runs[bits.word(w, y + 1)] &
                                               runs[bits.word(w, y + 2)];
    row_bits_built = true;
}

}  // namespace marlinth
