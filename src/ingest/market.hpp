#pragma once
// The exchange market and the recorded stream kind of a row, and their text
// forms as CSV cells spell them.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tessaline {

enum class Market : std::uint8_t { SPOT = 0, USD_M_FUTURES = 1, COIN_M_FUTURES = 2 };
inline constexpr std::size_t kMarketCount = 3;

// FINAL_DEPTH_SNAPSHOT is a value of its own but decodes exactly like
// DEPTH_SNAPSHOT; nothing downstream tells the two apart.
enum class StreamType : std::uint8_t {
    DIFFERENCE_DEPTH_STREAM = 0,
    TRADE_STREAM = 1,
    DEPTH_SNAPSHOT = 2,
    FINAL_DEPTH_SNAPSHOT = 3,
};

// Whole-cell, case-sensitive match of the enumerator name. Anything else throws
// std::invalid_argument "Unknown Market: " + text.
Market market_from_text(std::string_view text);

// The enumerator name, as a CSV cell spells it.
std::string_view market_text(Market market) noexcept;

// As above with "Unknown StreamType: " + text.
StreamType stream_type_from_text(std::string_view text);

constexpr bool is_snapshot(StreamType type) noexcept {
    return type == StreamType::DEPTH_SNAPSHOT || type == StreamType::FINAL_DEPTH_SNAPSHOT;
}

}  // namespace tessaline
