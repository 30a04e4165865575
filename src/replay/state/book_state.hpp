#pragma once
// What a replay needs to go on where another one stopped: the levels of the
// book and the latest trade, as plain values that belong to no file. The
// next day of a recording is replayed from the state that the day before
// left, and the state crosses processes as a few bytes per level.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ingest/row_views.hpp"

namespace tessaline {

struct BookLevel {
    double price = 0.0;
    double quantity = 0.0;
};

// The latest trade, with its numbers (a row reads only is_buyer_market_maker;
// the rest says which trade it was). Its text cells are not kept.
struct LastTrade {
    std::int64_t timestamp_of_receive = 0;
    std::int64_t event_time = 0;
    std::int64_t transaction_time = 0;
    std::int64_t trade_id = 0;
    double price = 0.0;
    double quantity = 0.0;
    bool is_buyer_market_maker = false;
};

// The numbers of a decoded trade row.
inline LastTrade last_trade_of(const TradeRow& trade) noexcept {
    return {trade.timestamp_of_receive,
            trade.event_time,
            trade.transaction_time,
            trade.trade_id,
            trade.price,
            trade.quantity,
            trade.is_buyer_market_maker};
}

// A book and the latest trade. Levels best first on each side (bids by
// falling, asks by rising price), one per price, none with a zero quantity.
struct BookState {
    std::vector<BookLevel> bids;
    std::vector<BookLevel> asks;
    std::optional<LastTrade> last_trade;
};

// Equal when every level and the trade hold the same bits (so a NaN quantity
// equals itself, and 0.0 and -0.0 prices differ).
bool same_state(const BookState& a, const BookState& b) noexcept;
bool same_trade(const std::optional<LastTrade>& a, const std::optional<LastTrade>& b) noexcept;
bool same_levels(const std::vector<BookLevel>& a, const std::vector<BookLevel>& b) noexcept;

// The state as bytes: a small header, the trade, then each side's levels as
// little-endian doubles (price, quantity). The same bytes on every machine.
std::string serialize_state(const BookState& state);

// The state of serialize_state's bytes; throws std::invalid_argument for
// bytes that are not such a state (wrong size or version, unsorted or
// repeated prices, a zero quantity).
BookState deserialize_state(std::string_view bytes);

// Throws std::invalid_argument, naming the level ("bids level 3"), unless
// `levels` is a side as BookState keeps it: best first, strictly ordered,
// finite prices, finite quantities above 0.
void check_side(const std::vector<BookLevel>& levels, bool is_ask, const char* side_name);

// Whether both sides pass check_side.
bool valid_sides(const BookState& state) noexcept;

// Whether the best bid is at or above the best ask: a damaged day can end
// so, and its state must still carry on (only a warning).
bool crossed(const BookState& state) noexcept;

// Loads a state's levels into a book with the ladder's apply(price, quantity)
// (PriceLadder, OrderBook-like), worst level first: each level then lands at
// the best end, where the ladder adds without moving any other.
template <class Ladder>
void seed_ladder(const BookState& state, Ladder& ladder) {
    for (auto level = state.bids.rbegin(); level != state.bids.rend(); ++level) {
        ladder.bids.apply(level->price, level->quantity);
    }
    for (auto level = state.asks.rbegin(); level != state.asks.rend(); ++level) {
        ladder.asks.apply(level->price, level->quantity);
    }
}

// The levels of a ladder side (price(i), quantity(i), size()), best first.
template <class Side>
std::vector<BookLevel> levels_of(const Side& side) {
    std::vector<BookLevel> levels(side.size());
    for (std::size_t position = 0; position < levels.size(); ++position) {
        levels[position] = {side.price(position), side.quantity(position)};
    }
    return levels;
}

}  // namespace tessaline
