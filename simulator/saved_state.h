// A simulator's whole state as bytes, to copy it or to carry it to another process: the copy goes
// on exactly as the original would, random draws included.
#pragma once

#include <Eigen/Dense>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "random_draws.h"

namespace marlinth {

// A state that cannot be read back: not one at all, of another version, cut short, or describing a
// simulator that no sequence of operations could have produced.
class invalid_state : public std::invalid_argument {
public:
    explicit invalid_state(const std::string& reason) : std::invalid_argument("invalid simulator state: " + reason) {}
};

// The bytes of a saved simulator, handed to the constructor that restores it.
struct SAVED_STATE {
    std::string_view bytes;
};

// What the bytes hold, read but not yet checked against each other (the simulator built from it
// does that, once its map exists).
struct STATE_CONTENTS {
    double dt, kw, kc, gamma, flow;
    int32_t number_of_sources, max_contamination_value, source_fuel, random_seed;
    float emission_accumulator;
    bool initiated;
    int32_t step_count;
    bool triangular;

    std::string map_filepath, map_name;
    char map_delimiter;
    Eigen::MatrixXi map_cells;  // x_size x y_size, element (x, y) the value of cell (x, y)

    uint32_t engine_words[MT19937::STATE_SIZE];
    int engine_position;

    Eigen::MatrixXi source_points;
    Eigen::MatrixXd contamination_position;
    Eigen::MatrixXi density;
    Eigen::MatrixXd v, u;
    Eigen::VectorXd wind_speed;
};

class SIMULATOR;

// The layout, all numbers little-endian whatever the machine:
//   "MARLINTH" and the format version (u32);
//   dt, kw, kc, gamma, flow (f64); number_of_sources, max_contamination_value, source_fuel,
//   random_seed (i32); emission_accumulator (f32); initiated (u8); step_count (i32); triangular (u8);
//   the map: x_size, y_size (i32), delimiter (u8), file path and name (u64 length, then the bytes),
//   the cell values (i32, column by column);
//   the engine: the index of its next word (u32), its 624 words (u32);
//   source_points, contamination_position, density, v, u, wind_speed: each rows and columns (i64),
//   then the elements column by column (i32 or f64).
// What construction computes from these (the index grids, the smoothing kernel, the water cells) is
// computed again, and the constants that no operation changes are not stored.
constexpr uint32_t STATE_FORMAT_VERSION = 1;

std::string encode_state(const SIMULATOR& simulator);
STATE_CONTENTS decode_state(std::string_view bytes);

}  // namespace marlinth
