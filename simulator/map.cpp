#include "map.h"

#include <filesystem>
#include <fstream>
#include <limits>
#include <system_error>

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

}  // namespace marlinth
