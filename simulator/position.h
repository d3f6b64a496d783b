// The cell of a real position.
#pragma once

#include <cstdint>

namespace marlinth {

// The cell coordinate of a real coordinate is its truncation toward zero. It lies within 0..size-1
// exactly when the coordinate lies in (-1, size); a coordinate that is not a number lies nowhere.
inline bool cell_coordinate(double coordinate, int32_t size, int32_t& cell) {
    if (!(coordinate > -1.0 && coordinate < static_cast<double>(size))) return false;
    cell = static_cast<int32_t>(coordinate);
    return true;
}

}  // namespace marlinth
