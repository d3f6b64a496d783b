// The map file reader: one pass to detect the delimiter from the first line, one pass for the values.
#include <algorithm>
#include <fstream>
#include <limits>

#include "map.h"

namespace marlinth {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Formatted input of one signed decimal integer starting at pos: white space is skipped, a sign is
// optional, at least one digit must follow, and a value beyond 32 bits fails. On success pos is left
// just after the last digit.
bool read_int(const std::string& line, std::size_t& pos, int32_t& value) {
    std::size_t at = pos;
    while (at < line.size() && is_space(line[at])) ++at;
    bool negative = false;
    if (at < line.size() && (line[at] == '+' || line[at] == '-')) negative = line[at++] == '-';
    if (at >= line.size() || !is_digit(line[at])) return false;
    const int64_t limit = negative ? int64_t{1} << 31 : (int64_t{1} << 31) - 1;
    int64_t magnitude = 0;
    bool overflow = false;
    for (; at < line.size() && is_digit(line[at]); ++at) {
        magnitude = magnitude * 10 + (line[at] - '0');
        if (magnitude > limit) {
            overflow = true;
            magnitude = limit;  // keeps the accumulator bounded while the digits are consumed
        }
    }
    if (overflow) return false;
    value = static_cast<int32_t>(negative ? -magnitude : magnitude);
    pos = at;
    return true;
}

std::ifstream open_map(const std::string& filepath) {
    std::ifstream file = MAP::open_file(filepath);
    if (!file.is_open()) throw std::runtime_error("Could not open file");
    return file;
}

// A UTF-8 byte-order mark in front of the first line is not part of the map.
void drop_byte_order_mark(std::string& line) {
    if (line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
}

bool read_first_line(std::ifstream& file, std::string& line) {
    if (!std::getline(file, line)) return false;
    drop_byte_order_mark(line);
    return true;
}

// The delimiter is the first ',', ' ' or ';' met right after an integer of the first line.
bool detect_delimiter(const std::string& line, char& delimiter) {
    std::size_t pos = 0;
    int32_t value;
    while (read_int(line, pos, value)) {
        if (pos < line.size() && (line[pos] == ',' || line[pos] == ' ' || line[pos] == ';')) {
            delimiter = line[pos];
            return true;
        }
        ++pos;
    }
    return false;
}

// Fields of the first line: a delimiter at the very end adds none, an empty line has none.
std::size_t count_fields(const std::string& line, char delimiter) {
    std::size_t fields = 0;
    for (std::size_t start = 0; start < line.size(); ++fields) {
        const std::size_t end = line.find(delimiter, start);
        if (end == std::string::npos) {
            ++fields;
            break;
        }
        start = end + 1;
    }
    return fields;
}

// Appends the integers of one line to the columns, in order; returns how many it found.
std::size_t parse_data_line(const std::string& line, char delimiter, std::vector<std::vector<int32_t>>& columns) {
    std::size_t pos = 0, k = 0;
    int32_t value;
    while (read_int(line, pos, value)) {
        if (k >= columns.size()) throw invalid_subscript();
        columns[k].push_back(value);
        if (pos < line.size() && line[pos] == delimiter) ++pos;
        ++k;
    }
    return k;
}

// What stopped the reading of a line short of its values, for the error message: the field in
// which it stopped, when that is not an integer (empty when it stopped at the end of the line).
std::string reading_stop(const std::string& line, char delimiter) {
    std::size_t pos = 0;
    int32_t value;
    while (read_int(line, pos, value))
        if (pos < line.size() && line[pos] == delimiter) ++pos;
    std::size_t rest = pos;
    while (rest < line.size() && is_space(line[rest])) ++rest;
    if (rest == line.size()) return "";
    std::size_t start = 0;  // just after the last delimiter before pos
    if (pos > 0 && line.rfind(delimiter, pos - 1) != std::string::npos) start = line.rfind(delimiter, pos - 1) + 1;
    std::size_t end = line.find(delimiter, pos);
    if (end == std::string::npos) end = line.size();
    const std::size_t field = static_cast<std::size_t>(std::count(line.begin(), line.begin() + start, delimiter)) + 1;
    // The field as printable text: other bytes as \xHH, so that the message stays valid text.
    std::string text;
    for (std::size_t i = start; i < end && text.size() < 40; ++i) {
        const unsigned char c = static_cast<unsigned char>(line[i]);
        text += c >= 0x20 && c < 0x7f ? std::string(1, static_cast<char>(c)) : format_message("\\x%02X", c);
    }
    if (end - start > 40) text += "...";
    return format_message(": reading stopped at field %zu, \"%s\", not an integer of 32 bits", field, text.c_str());
}

}  // namespace

void MAP::read_grid_file() {
    std::string line;
    {
        std::ifstream file = open_map(filepath);
        if (!read_first_line(file, line) || !detect_delimiter(line, delimiter))
            throw std::runtime_error("Could not recognise delimiter in map");
    }

    std::ifstream file = open_map(filepath);
    if (!read_first_line(file, line)) line.clear();
    std::vector<std::vector<int32_t>> columns(count_fields(line, delimiter));
    if (columns.empty()) throw invalid_subscript();

    // Every line that yields a value must fill every column, so that no column is shorter than
    // the first one (a row with missing cells would leave the grid ragged).
    constexpr std::size_t max_rows = std::numeric_limits<int32_t>::max();
    std::size_t line_number = 1;
    do {
        const std::size_t found = parse_data_line(line, delimiter, columns);
        if (found > 0 && found < columns.size())
            throw std::runtime_error(format_message("map line %zu has %zu values where the first line has %zu",
                                                    line_number, found, columns.size()) +
                                     reading_stop(line, delimiter));
        if (columns[0].size() > max_rows) throw std::runtime_error("map is too large");
        ++line_number;
    } while (std::getline(file, line));

    if (columns.size() > max_rows) throw std::runtime_error("map is too large");
    y_size = static_cast<int32_t>(columns.size());
    x_size = static_cast<int32_t>(columns[0].size());
    cells.reserve(static_cast<std::size_t>(x_size) * static_cast<std::size_t>(y_size));
    for (auto& column : columns) {
        cells.insert(cells.end(), column.begin(), column.end());
        std::vector<int32_t>().swap(column);  // release each column as soon as it is copied
    }
}

}  // namespace marlinth
