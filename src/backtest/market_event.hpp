#pragma once
// One row of one instrument's recording as the order simulation consumes it:
// both of its times, what it does to the book or which trade it prints. The
// simulation reads these in file order from an EventSource and never reads a
// file itself.

#include <cstdint>

namespace tessaline::backtest {

// A book side, an order's side, and a trade's aggressor: a buy is the bid side.
enum class Side : std::uint8_t { Buy, Sell };

inline constexpr Side opposite(Side side) noexcept { return side == Side::Buy ? Side::Sell : Side::Buy; }

enum class RowKind : std::uint8_t {
    Depth,     // a depth update: sets one level (quantity 0 removes it)
    Snapshot,  // one level of a snapshot; a run of them replaces the whole book
    Trade,     // a trade print; `side` is its aggressor
};

struct MarketEvent {
    std::int64_t exchange_time = 0;
    std::int64_t local_time = 0;  // when the strategy receives it
    double price = 0.0;
    double quantity = 0.0;
    RowKind kind = RowKind::Depth;
    Side side = Side::Buy;
    // The book is whole after this row: the last row of a depth message or
    // of a snapshot run, or a trade outside any message. The strategy's view
    // of the book is only ever taken after such a row.
    bool ends_message = true;
    // The first level of a snapshot run: the book is emptied before it.
    bool starts_snapshot = false;
};

}  // namespace tessaline::backtest
