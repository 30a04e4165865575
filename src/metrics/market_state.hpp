#pragma once
// What the metrics read after each replayed event: the book built so far and
// the most recent trade. Both point into the decoded-entry list that the
// replay keeps alive and unchanged for as long as the state exists.

#include <variant>

#include "book/order_book.hpp"
#include "ingest/records.hpp"

namespace tessaline {

struct MarketState {
    OrderBook order_book;
    const TradeEntry* last_trade = nullptr;  // null until the first trade
    bool has_last_trade = false;             // set together with last_trade
};

// Applies one event: a book level goes to add_order, a trade becomes the
// latest trade. A trade never changes the book; a level never changes the trade.
inline void apply_event(MarketState& state, DecodedEntry& event) {
    if (auto* level = std::get_if<DifferenceDepthEntry>(&event)) {
        state.order_book.add_order(level);
    } else {
        state.last_trade = &std::get<TradeEntry>(event);
        state.has_last_trade = true;
    }
}

}  // namespace tessaline
