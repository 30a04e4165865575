#pragma once
// What PriceLadderSide::apply did to its side, for SideTotalBatch to follow.

#include <cstddef>
#include <cstdint>

namespace tessaline {

// A position is counted from the best level; for an insertion it is the new
// level's, which is also the position in the side before it of the level it
// was inserted in front of.
struct LevelChange {
    enum class Kind : std::uint8_t { None, Replaced, Inserted, Removed };
    Kind kind = Kind::None;
    std::size_t position = 0;
    double old_quantity = 0.0;  // replaced or removed level
    double new_quantity = 0.0;  // replaced or inserted level
};

}  // namespace tessaline
