// Writing a simulator's state as bytes and reading it back, with explicit byte order so that a state
// saved on one machine reads the same on any other.
#include "saved_state.h"

#include <cstring>
#include <limits>

#include "simulator.h"

namespace marlinth {

namespace {

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr bool LITTLE_ENDIAN_HOST = true;
#else
// A compiler that does not define the macros lands here too, even on a little-endian machine. That
// costs only speed, because the element-by-element path gives the same bytes.
constexpr bool LITTLE_ENDIAN_HOST = false;
#endif

// Eight characters with no terminating null, so sizeof MAGIC is exactly the number of bytes
// written and compared.
constexpr char MAGIC[8] = {'M', 'A', 'R', 'L', 'I', 'N', 'T', 'H'};

// Appends values to one growing string. Multi-byte numbers outside the bulk matrix copy pass
// through u32 or u64, so those two functions alone fix their byte order.
class STATE_WRITER {
public:
    std::string bytes;

    void raw(const void* data, std::size_t size) { bytes.append(static_cast<const char*>(data), size); }
    void u64(uint64_t value) {
        char out[8];
        // Shifting works on the value and not on its memory, so the lowest byte comes first on any
        // host: 0x0102 becomes 02 01 followed by six zero bytes.
        for (int i = 0; i < 8; ++i) out[i] = static_cast<char>(value >> (8 * i));
        raw(out, 8);
    }
    void u32(uint32_t value) {
        char out[4];
        for (int i = 0; i < 4; ++i) out[i] = static_cast<char>(value >> (8 * i));
        raw(out, 4);
    }
    void u8(uint8_t value) { raw(&value, 1); }
    void i32(int32_t value) { u32(static_cast<uint32_t>(value)); }
    void i64(int64_t value) { u64(static_cast<uint64_t>(value)); }
    void f64(double value) {
        uint64_t bits;
        // The bit pattern is copied, not converted, so negative zero, infinities and the last
        // digit of a fraction come back exactly.
        std::memcpy(&bits, &value, sizeof bits);
        u64(bits);
    }
    void f32(float value) {
        uint32_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        u32(bits);
    }
    void text(const std::string& value) {
        // The length goes first, so the text may hold any byte, zero included, and needs no
        // terminator.
        u64(value.size());
        raw(value.data(), value.size());
    }
    void element(int32_t value) { i32(value); }
    void element(double value) { f64(value); }
    // Both branches must give identical bytes. A matrix of another scalar type would need its own
    // element overload here and in the reader, of the same width as the scalar.
    template <class M>
    void matrix(const M& value) {
        i64(value.rows());
        i64(value.cols());
        if (LITTLE_ENDIAN_HOST) {  // the elements as they lie in memory are already the bytes to write
            raw(value.data(), static_cast<std::size_t>(value.size()) * sizeof(typename M::Scalar));
            return;
        }
        for (Eigen::Index k = 0; k < value.size(); ++k) element(value.data()[k]);
    }
};

// Reads in sequence from bytes it does not own, so they must outlive the reader. Only take() moves
// the position, and never past the end, which keeps the subtraction in left() from wrapping.
class STATE_READER {
public:
    explicit STATE_READER(std::string_view bytes) : in(bytes) {}

    std::size_t left() const { return in.size() - at; }
    const char* take(std::size_t size) {
        // Compares with what is left instead of adding size to the position, since that sum could
        // wrap for a huge size.
        if (left() < size) throw invalid_state("the state is cut short");
        const char* data = in.data() + at;
        at += size;
        return data;
    }
    uint64_t u64() {
        // Bytes are read as unsigned because a signed char of 0x80 or more would be sign-extended
        // and set all the higher bits of the value.
        const auto* data = reinterpret_cast<const unsigned char*>(take(8));
        uint64_t value = 0;
        for (int i = 0; i < 8; ++i) value |= static_cast<uint64_t>(data[i]) << (8 * i);
        return value;
    }
    uint32_t u32() {
        const auto* data = reinterpret_cast<const unsigned char*>(take(4));
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(data[i]) << (8 * i);
        return value;
    }
    uint8_t u8() { return static_cast<uint8_t>(*take(1)); }
    int32_t i32() { return static_cast<int32_t>(u32()); }
    int64_t i64() { return static_cast<int64_t>(u64()); }
    double f64() {
        const uint64_t bits = u64();
        double value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
    float f32() {
        const uint32_t bits = u32();
        float value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
    // Accepts exactly the two values the writer produces; 2 or 255 is refused rather than taken as
    // true.
    bool flag(const char* name) {
        const uint8_t value = u8();
        if (value > 1) throw invalid_state(std::string(name) + " is neither true nor false");
        return value == 1;
    }
    std::string text() {
        const uint64_t size = u64();
        // The length is compared while still 64 bits wide, so the casts below cannot cut it down
        // to a smaller, plausible size.
        if (size > left()) throw invalid_state("the state is cut short");
        return std::string(take(static_cast<std::size_t>(size)), static_cast<std::size_t>(size));
    }
    void element(int32_t& value) { value = i32(); }
    void element(double& value) { value = f64(); }
    // Rows and columns first, checked against the bytes that are left before anything is allocated,
    // so that a damaged size is refused rather than tried.
    template <class M>
    void matrix(const char* name, M& value) {
        const int64_t rows = i64(), cols = i64();
        constexpr std::size_t item = sizeof(typename M::Scalar);
        if (rows < 0 || cols < 0) throw invalid_state(std::string(name) + " has a negative size");
        if (M::ColsAtCompileTime == 1 && cols != 1) throw invalid_state(std::string(name) + " is not one column");
        const uint64_t limit = left() / item;
        // Dividing first keeps the product from overflowing. With 80 bytes left and 8-byte
        // elements the limit is 10, so 4 columns allow 10 / 4 = 2 rows and 3 x 4 is refused. Zero
        // columns skip the division, and their product is 0.
        if ((cols > 0 && static_cast<uint64_t>(rows) > limit / static_cast<uint64_t>(cols)) ||
            static_cast<uint64_t>(rows) * static_cast<uint64_t>(cols) > limit)
            throw invalid_state("the state is cut short");
        value.resize(rows, cols);
        if (LITTLE_ENDIAN_HOST) {
            const std::size_t size = static_cast<std::size_t>(value.size()) * item;
            // An empty matrix may have a null data pointer, which memcpy must not be given even
            // for zero bytes.
            if (size > 0) std::memcpy(value.data(), take(size), size);
            return;
        }
        for (Eigen::Index k = 0; k < value.size(); ++k) element(value.data()[k]);
    }

private:
    std::string_view in;
    std::size_t at = 0;
};

}  // namespace

// The order of the writes is the format: decode_state reads the same fields in the same order, so
// a change here needs the same change there and a new STATE_FORMAT_VERSION.
std::string encode_state(const SIMULATOR& simulator) {
    STATE_WRITER out;
    const MAP& map = simulator.map;
    // Reserves enough to avoid regrowth. The fixed fields, text lengths and six matrix headers
    // take 78 + 25 + 96 = 199 bytes, within the 256.
    out.bytes.reserve(256 + map.filepath.size() + map.name.size() + 4 * (std::size_t{MT19937::STATE_SIZE} + 1) +
                      4 * static_cast<std::size_t>(map.x_size) * static_cast<std::size_t>(map.y_size) +
                      4 * static_cast<std::size_t>(simulator.source_points->size() + simulator.density->size()) +
                      8 * static_cast<std::size_t>(simulator.contamination_position->size() + simulator.v->size() +
                                                   simulator.u->size() + simulator.wind_speed->size()));
    out.raw(MAGIC, sizeof MAGIC);
    out.u32(STATE_FORMAT_VERSION);
    out.f64(simulator.dt);
    out.f64(simulator.kw);
    out.f64(simulator.kc);
    out.f64(simulator.gamma);
    out.f64(simulator.flow);
    out.i32(simulator.number_of_sources);
    out.i32(simulator.max_contamination_value);
    out.i32(simulator.source_fuel);
    out.i32(simulator.random_seed);
    out.f32(simulator.emission_accumulator);
    out.u8(simulator.initiated ? 1 : 0);
    out.i32(simulator.step_count);
    out.u8(simulator.triangular ? 1 : 0);

    out.i32(map.x_size);
    out.i32(map.y_size);
    out.u8(static_cast<uint8_t>(map.delimiter));
    out.text(map.filepath);
    out.text(map.name);
    // x runs fastest, matching the column-major map_cells that decode_state fills in one linear
    // pass: with x_size 3, cell (1, 2) is number 2 * 3 + 1 = 7.
    for (int32_t y = 0; y < map.y_size; ++y)
        for (int32_t x = 0; x < map.x_size; ++x) out.i32(map.value_on_map(x, y));

    out.u32(static_cast<uint32_t>(simulator.rng.position()));
    const uint32_t* words = simulator.rng.state_words();
    for (int i = 0; i < MT19937::STATE_SIZE; ++i) out.u32(words[i]);

    out.matrix(*simulator.source_points);
    out.matrix(*simulator.contamination_position);
    out.matrix(*simulator.density);
    out.matrix(*simulator.v);
    out.matrix(*simulator.u);
    out.matrix(*simulator.wind_speed);
    // A member of a local object is not moved implicitly on return, so without std::move the whole
    // string would be copied.
    return std::move(out.bytes);
}

STATE_CONTENTS decode_state(std::string_view bytes) {
    STATE_READER in(bytes);
    // The length test comes first, so input shorter than the marker is reported as not a saved
    // state rather than as cut short.
    if (in.left() < sizeof MAGIC || std::memcmp(in.take(sizeof MAGIC), MAGIC, sizeof MAGIC) != 0)
        throw invalid_state("not a saved marlinth simulator");
    const uint32_t version = in.u32();
    // Checked before any further field, because the meaning of the bytes that follow depends on
    // the version.
    if (version != STATE_FORMAT_VERSION)
        throw invalid_state("format version " + std::to_string(version) + " (this module reads version " +
                            std::to_string(STATE_FORMAT_VERSION) + ")");
    STATE_CONTENTS state;
    state.dt = in.f64();
    state.kw = in.f64();
    state.kc = in.f64();
    state.gamma = in.f64();
    state.flow = in.f64();
    state.number_of_sources = in.i32();
    state.max_contamination_value = in.i32();
    state.source_fuel = in.i32();
    state.random_seed = in.i32();
    state.emission_accumulator = in.f32();
    state.initiated = in.flag("initiated");
    state.step_count = in.i32();
    state.triangular = in.flag("triangular");

    const int32_t x_size = in.i32(), y_size = in.i32();
    // Must precede the unsigned casts below, where -1 would turn into an enormous size.
    if (x_size < 0 || y_size < 0) throw invalid_state("the map has a negative size");
    state.map_delimiter = static_cast<char>(in.u8());
    state.map_filepath = in.text();
    state.map_name = in.text();
    // Two non-negative 32-bit sizes multiply to less than 2^62, so this product cannot overflow
    // and needs no division first.
    if (static_cast<uint64_t>(x_size) * static_cast<uint64_t>(y_size) > in.left() / 4)
        throw invalid_state("the state is cut short");
    state.map_cells.resize(x_size, y_size);
    for (Eigen::Index k = 0; k < state.map_cells.size(); ++k) state.map_cells.data()[k] = in.i32();

    const uint32_t position = in.u32();
    // A position equal to STATE_SIZE, one past the last word, is accepted.
    if (position > static_cast<uint32_t>(MT19937::STATE_SIZE))
        throw invalid_state("the random engine's position is beyond its words");
    state.engine_position = static_cast<int>(position);
    for (uint32_t& word : state.engine_words) word = in.u32();
    // From all-zero words the Mersenne Twister recurrence yields only zeros, a state it can never
    // leave.
    if (MT19937::degenerate(state.engine_words)) throw invalid_state("the random engine's words are all zero");

    in.matrix("source_points", state.source_points);
    in.matrix("contamination_position", state.contamination_position);
    in.matrix("density", state.density);
    in.matrix("v", state.v);
    in.matrix("u", state.u);
    in.matrix("wind_speed", state.wind_speed);
    if (in.left() != 0) throw invalid_state(std::to_string(in.left()) + " bytes follow the end of the state");
    return state;
}

}  // namespace marlinth
