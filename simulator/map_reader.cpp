// The map file reader: one pass to detect the delimiter from the first line, one pass for the values.
// Both passes read the file a character at a time and keep nothing but the values: no line is held
// whole, so memory follows the size of the map, and a file whose first line never ends (a device
// such as /dev/zero) runs into the reader's own error instead of filling memory. Only the error of a
// short line looks at a line a second time, from the file, to say where its reading stopped.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "map.h"

namespace marlinth {

namespace {

constexpr int END = std::char_traits<char>::eof();

bool is_space(int c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }
bool is_digit(int c) { return c >= '0' && c <= '9'; }

std::ifstream open_map(const std::string& filepath) {
    std::ifstream file = MAP::open_file(filepath);
    if (!file.is_open()) throw std::runtime_error("Could not open file");
    return file;
}

// The characters of a map file, from the start of its first line (a UTF-8 byte-order mark in front
// of it is not part of the map) to the end of the file, read through a buffer of our own. Keeps a
// tally of the characters taken on the current line: how many equal the counted character, and the
// last two taken; and the offset in the file where the current line starts.
class MAP_TEXT {
public:
    explicit MAP_TEXT(const std::string& filepath) : MAP_TEXT(open_map(filepath), 0, NO_LIMIT) {
        if (end - at >= 3 && std::memcmp(buffer.data() + at, "\xEF\xBB\xBF", 3) == 0) at += 3;
        current_line = at;
    }
    // The characters of a file already open and positioned at offset `from`, up to offset `to`.
    MAP_TEXT(std::ifstream&& opened, std::uint64_t from, std::uint64_t to)
        : file(std::move(opened)), buffer(1 << 16), buffer_offset(from), remaining(to - from), current_line(from) {
        refill();
    }

    // The next character (as an unsigned char), or END after the last one; not taken.
    int peek() { return at < end || refill() ? static_cast<unsigned char>(buffer[at]) : END; }
    // Takes the character that peek() has just shown.
    void take() {
        const int c = static_cast<unsigned char>(buffer[at++]);
        counted += c == counting;
        before_last = last;
        last = c;
    }
    bool at_line_end() {
        const int c = peek();
        return c == '\n' || c == END;
    }
    // Takes the rest of the line, up to its newline.
    void skip_to_line_end() {
        while (!at_line_end()) take();
    }
    // Moves past the newline that ends the current line; false when no further line follows.
    bool next_line() {
        if (peek() != '\n') return false;
        ++at;
        current_line = offset();
        counting = NO_CHARACTER;
        return peek() != END;
    }

    // Starts the tally over for the current line, counting the character c.
    void count(char c) {
        counting = static_cast<unsigned char>(c);
        counted = 0;
        last = before_last = END;
    }
    std::size_t count_taken() const { return counted; }
    // The last two characters taken since count(), END where there was none.
    int last_taken() const { return last; }
    int taken_before_last() const { return before_last; }

    // Offsets in the file: of the next character, and of the first character of the current line.
    std::uint64_t offset() const { return buffer_offset + at; }
    std::uint64_t line_start() const { return current_line; }

private:
    static constexpr int NO_CHARACTER = 256;  // counting it counts nothing
    static constexpr std::uint64_t NO_LIMIT = UINT64_MAX;

    bool refill() {
        buffer_offset += end;
        at = 0;
        const std::size_t wanted = remaining < buffer.size() ? static_cast<std::size_t>(remaining) : buffer.size();
        end = static_cast<std::size_t>(file.rdbuf()->sgetn(buffer.data(), static_cast<std::streamsize>(wanted)));
        if (remaining != NO_LIMIT) remaining -= end;
        return end > 0;
    }

    std::ifstream file;
    std::vector<char> buffer;
    std::size_t at = 0, end = 0;
    std::uint64_t buffer_offset;  // of buffer[0] in the file
    std::uint64_t remaining;      // characters left to read before the end given, or NO_LIMIT
    std::uint64_t current_line;
    int counting = NO_CHARACTER;
    std::size_t counted = 0;
    int last = END, before_last = END;
};

// Formatted input of one signed decimal integer on the current line: white space other than the
// newline is skipped, a sign is optional, at least one digit must follow, and a value beyond 32 bits
// fails. On success the next character is the one after the last digit. A failed read leaves the
// line somewhere in what it looked at; every caller then gives up on the rest of the line.
bool read_int(MAP_TEXT& text, int32_t& value) {
    int c = text.peek();
    while (is_space(c)) {
        text.take();
        c = text.peek();
    }
    bool negative = false;
    if (c == '+' || c == '-') {
        negative = c == '-';
        text.take();
        c = text.peek();
    }
    if (!is_digit(c)) return false;
    const int64_t limit = negative ? int64_t{1} << 31 : (int64_t{1} << 31) - 1;
    int64_t magnitude = 0;
    bool overflow = false;
    for (; is_digit(c); c = text.peek()) {
        magnitude = magnitude * 10 + (c - '0');
        if (magnitude > limit) {
            overflow = true;
            magnitude = limit;  // keeps the accumulator bounded while the digits are consumed
        }
        text.take();
    }
    if (overflow) return false;
    value = static_cast<int32_t>(negative ? -magnitude : magnitude);
    return true;
}

// The delimiter is the first ',', ' ' or ';' met right after an integer of the first line.
bool detect_delimiter(MAP_TEXT& text, char& delimiter) {
    int32_t value;
    while (read_int(text, value)) {
        const int c = text.peek();
        if (c == ',' || c == ' ' || c == ';') {
            delimiter = static_cast<char>(c);
            return true;
        }
        if (c == '\n' || c == END) return false;
        text.take();
    }
    return false;
}

// Appends the integers of the current line to the columns, in order, each optionally followed by the
// delimiter, until a read fails; the rest of the line is passed over. Returns how many it found; a
// value beyond the last column is an error.
std::size_t parse_data_line(MAP_TEXT& text, char delimiter, std::vector<std::vector<int32_t>>& columns) {
    std::size_t k = 0;
    int32_t value;
    while (read_int(text, value)) {
        if (k >= columns.size()) throw invalid_subscript();
        columns[k].push_back(value);
        if (text.peek() == static_cast<unsigned char>(delimiter)) text.take();
        ++k;
    }
    text.skip_to_line_end();
    return k;
}

// The first line read as a data line; its fields give the columns. A field ends at the next
// delimiter or at the end of the line; a delimiter at the very end adds none, an empty line has
// none. A carriage return before the newline is white space: after a trailing delimiter it would
// make a field of its own, and it does so only when the line fills that field too (so a file read
// with it before reads the same). Returns the columns, each holding the line's value for it; found
// is the number of values the line holds.
std::vector<std::vector<int32_t>> parse_first_line(MAP_TEXT& text, char delimiter, std::size_t& found) {
    text.count(delimiter);
    std::vector<std::vector<int32_t>> columns;
    int32_t value;
    // Read as a data line, each value in a column of its own until the number of fields is known.
    for (found = 0; read_int(text, value); ++found) {
        columns.emplace_back(1, value);
        if (text.peek() == static_cast<unsigned char>(delimiter)) text.take();
    }
    text.skip_to_line_end();

    const int d = static_cast<unsigned char>(delimiter), last = text.last_taken();
    std::size_t fields = text.count_taken() + (last != d && last != END ? 1 : 0);
    if (last == '\r' && text.taken_before_last() == d && found < fields) --fields;
    if (fields == 0 || found > fields) throw invalid_subscript();
    columns.resize(fields);
    return columns;
}

// One line of the file, [from, to), read a second time; none when the file is no regular file (a
// pipe or a device would not give the same characters again) or cannot be opened and positioned.
std::optional<MAP_TEXT> reread_line(const std::string& filepath, std::uint64_t from, std::uint64_t to) {
    std::error_code ignored;
    if (!std::filesystem::is_regular_file(filepath, ignored)) return std::nullopt;
    std::ifstream file = MAP::open_file(filepath);
    if (!file.is_open() || !file.seekg(static_cast<std::streamoff>(from))) return std::nullopt;
    return std::optional<MAP_TEXT>(std::in_place, std::move(file), from, to);
}

// Where the reading of a short line stopped, when something other than white space stopped it: the
// field in which it stopped and the text of that field, shown as printable text (empty for an empty
// field). The field starts just after the last delimiter before the stop, wherever that delimiter was
// met (white space skipped before a value holds delimiters too when the delimiter is a space), and
// ends at the next delimiter or at the end of the line. The line [from, to) is read again from the
// file, twice, so that no more than 40 of its characters are held: once as it was parsed, to find the
// stop, and once character by character, to find the field. None when only white space follows the
// last value read, or when the line cannot be read again.
struct READING_STOP {
    std::size_t field;
    std::string shown;
};

std::optional<READING_STOP> reading_stop(const std::string& filepath, char delimiter, std::uint64_t from,
                                         std::uint64_t to) {
    const int d = static_cast<unsigned char>(delimiter);
    std::uint64_t stop = from;          // after the last value read and the delimiter that follows it
    std::size_t delimiters_before = 0;  // delimiters in [from, stop)
    {
        std::optional<MAP_TEXT> line = reread_line(filepath, from, to);
        if (!line) return std::nullopt;
        line->count(delimiter);
        int32_t value;
        while (read_int(*line, value)) {
            if (line->peek() == d) line->take();
            stop = line->offset();
            delimiters_before = line->count_taken();
        }
    }

    std::optional<MAP_TEXT> line = reread_line(filepath, from, to);
    if (!line) return std::nullopt;
    bool text_after_stop = false;
    bool in_field = delimiters_before == 0, field_ended = false;
    std::size_t delimiters_met = 0;
    std::uint64_t field_length = 0;
    std::string field;  // its first 40 characters at most
    for (; !line->at_line_end() && !(text_after_stop && field_ended); line->take()) {
        const int c = line->peek();
        if (line->offset() >= stop && !is_space(c)) text_after_stop = true;
        if (in_field) {
            // No delimiter lies between the field's start and the stop: the first one met ends it.
            if (c == d) {
                in_field = false;
                field_ended = true;
            } else if (++field_length <= 40) {
                field += static_cast<char>(c);
            }
        } else if (!field_ended && c == d && ++delimiters_met == delimiters_before) {
            in_field = true;
        }
    }
    if (!text_after_stop) return std::nullopt;

    // The field as printable text: other bytes as \xHH, so that the message stays valid text.
    std::string shown;
    for (std::size_t i = 0; i < field.size() && shown.size() < 40; ++i) {
        const unsigned char c = static_cast<unsigned char>(field[i]);
        shown += c >= 0x20 && c < 0x7f ? std::string(1, static_cast<char>(c)) : format_message("\\x%02X", c);
    }
    if (field_length > 40) shown += "...";
    return READING_STOP{delimiters_before + 1, shown};
}

// The error of a line that yields fewer values than the first line has fields: the field that
// stopped its reading, when one did, and the count. For the first line the count against the first
// line says nothing: it is given against the line's own fields, or left out beside the field.
std::string short_line_message(std::size_t line_number, std::size_t found, std::size_t columns,
                               const std::optional<READING_STOP>& stop) {
    const char* plural = found == 1 ? "" : "s";
    if (!stop) {
        if (line_number == 1)
            return format_message("map line 1 has %zu value%s in its %zu fields", found, plural, columns);
        return format_message("map line %zu has %zu value%s where the first line has %zu", line_number, found, plural,
                              columns);
    }
    std::string message = stop->shown.empty()
                              ? format_message("map line %zu, field %zu is empty", line_number, stop->field)
                              : format_message("map line %zu, field %zu: \"%s\" is not an integer of 32 bits",
                                               line_number, stop->field, stop->shown.c_str());
    if (line_number > 1)
        message += format_message(" (the line has %zu value%s where the first line has %zu)", found, plural, columns);
    return message;
}

}  // namespace

void MAP::read_grid_file() {
    {
        MAP_TEXT text(filepath);
        if (!detect_delimiter(text, delimiter)) throw std::runtime_error("Could not recognise delimiter in map");
    }

    MAP_TEXT text(filepath);
    std::size_t found;
    std::vector<std::vector<int32_t>> columns = parse_first_line(text, delimiter, found);

    // Every line that yields a value must fill every column, so that no column is shorter than
    // the first one (a row with missing cells would leave the grid ragged).
    constexpr std::size_t max_rows = std::numeric_limits<int32_t>::max();
    std::size_t line_number = 1;
    for (;;) {
        if (found > 0 && found < columns.size())
            throw std::runtime_error(
                short_line_message(line_number, found, columns.size(),
                                   reading_stop(filepath, delimiter, text.line_start(), text.offset())));
        if (columns[0].size() > max_rows) throw std::runtime_error("map is too large");
        if (!text.next_line()) break;
        ++line_number;
        found = parse_data_line(text, delimiter, columns);
    }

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
