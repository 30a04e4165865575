/*
 * Writers append to the caller's string and Reader consumes a view from the front, so fields must
 * be read in the order they were written. The bytes carry no tags or counts: put_levels does not
 * store how many levels follow, and put_trade leaves out the market maker flag, so the caller has
 * to keep both and pass them to the read functions.
 */
#pragma once
// The byte form that states and effects travel in: fixed-width little-endian
// numbers appended to a string, and read back with every length checked.

#include <bit>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "replay/state/book_state.hpp"

namespace tessaline::level_bytes {

// Its own inverse, so the same function serves writing and reading. On a big-endian machine the
// loop moves the lowest byte to the top, the next one below it, and so on.
inline std::uint64_t to_little_endian(std::uint64_t value) noexcept {
    if constexpr (std::endian::native == std::endian::little) {
        return value;
    } else {
        std::uint64_t swapped = 0;
        for (int byte = 0; byte < 8; ++byte) swapped = (swapped << 8) | ((value >> (8 * byte)) & 0xFF);
        return swapped;
    }
}

inline void put_word(std::string& out, std::uint64_t value) {
    const std::uint64_t little = to_little_endian(value);
    char bytes[8];
    std::memcpy(bytes, &little, 8);
    out.append(bytes, 8);
}

// The bit pattern is stored, so the value comes back exactly, including the sign of -0.0.
inline void put_double(std::string& out, double value) { put_word(out, std::bit_cast<std::uint64_t>(value)); }

// Reads what put_* wrote, front to back; throws std::invalid_argument when
// the bytes run out.
class Reader {
public:
    // Only a view is kept: the bytes must outlive the reader.
    explicit Reader(std::string_view bytes) noexcept : bytes_(bytes) {}

    std::uint8_t byte() {
        need(1);
        const auto value = static_cast<std::uint8_t>(bytes_[0]);
        bytes_.remove_prefix(1);
        return value;
    }

    std::uint64_t word() {
        need(8);
        std::uint64_t little = 0;
        std::memcpy(&little, bytes_.data(), 8);
        bytes_.remove_prefix(8);
        return to_little_endian(little);
    }

    double real() { return std::bit_cast<double>(word()); }

    std::size_t remaining() const noexcept { return bytes_.size(); }

private:
    void need(std::size_t count) const {
        if (bytes_.size() < count) throw std::invalid_argument("book state bytes end too early");
    }

    std::string_view bytes_;
};

inline void put_levels(std::string& out, const std::vector<BookLevel>& levels) {
    out.reserve(out.size() + 16 * levels.size());
    for (const BookLevel& level : levels) {
        put_double(out, level.price);
        put_double(out, level.quantity);
    }
}

inline std::vector<BookLevel> read_levels(Reader& in, std::uint64_t count) {
    // Checked before the allocation, so a corrupt count cannot ask for huge memory, and by
    // division, since 16 * count could overflow. With 40 bytes left, 2 levels pass and 3 throw.
    if (count > in.remaining() / 16) throw std::invalid_argument("book state bytes end too early");
    std::vector<BookLevel> levels(static_cast<std::size_t>(count));
    for (BookLevel& level : levels) {
        level.price = in.real();
        level.quantity = in.real();
    }
    return levels;
}

inline void put_trade(std::string& out, const LastTrade& trade) {
    // The casts to unsigned and back keep negative values: -1 travels as all one bits and is read
    // as -1.
    put_word(out, static_cast<std::uint64_t>(trade.timestamp_of_receive));
    put_word(out, static_cast<std::uint64_t>(trade.event_time));
    put_word(out, static_cast<std::uint64_t>(trade.transaction_time));
    put_word(out, static_cast<std::uint64_t>(trade.trade_id));
    put_double(out, trade.price);
    put_double(out, trade.quantity);
}

inline LastTrade read_trade(Reader& in, bool is_buyer_market_maker) {
    LastTrade trade;
    trade.timestamp_of_receive = static_cast<std::int64_t>(in.word());
    trade.event_time = static_cast<std::int64_t>(in.word());
    trade.transaction_time = static_cast<std::int64_t>(in.word());
    trade.trade_id = static_cast<std::int64_t>(in.word());
    trade.price = in.real();
    trade.quantity = in.real();
    trade.is_buyer_market_maker = is_buyer_market_maker;
    return trade;
}

}  // namespace tessaline::level_bytes
