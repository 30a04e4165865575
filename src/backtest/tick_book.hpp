#pragma once
// Both sides of one instrument's book in ticks and lots, on the replay's
// ladders: the exchange's book, changed after every row, and the
// strategy's view, changed a whole message at a time.

#include <cmath>
#include <cstddef>

#include "backtest/market_event.hpp"
#include "book/level_change.hpp"
#include "book/price_ladder.hpp"
#include "book/price_search.hpp"

namespace tessaline::backtest {

class TickBook {
public:
    LevelChange apply(Side side, double ticks, double lots) {
        return side == Side::Buy ? ladder_.bids.apply(ticks, lots) : ladder_.asks.apply(ticks, lots);
    }

    void clear() { ladder_ = PriceLadder<>{}; }

    std::size_t levels(Side side) const noexcept {
        return side == Side::Buy ? ladder_.bids.size() : ladder_.asks.size();
    }
    bool empty(Side side) const noexcept { return levels(side) == 0; }

    // Level `position` from the best (0); the position must exist.
    double price(Side side, std::size_t position) const noexcept {
        return side == Side::Buy ? ladder_.bids.price(position) : ladder_.asks.price(position);
    }
    double quantity(Side side, std::size_t position) const noexcept {
        return side == Side::Buy ? ladder_.bids.quantity(position) : ladder_.asks.quantity(position);
    }

    // The best price of a side, NaN when it is empty.
    double best(Side side) const noexcept { return empty(side) ? std::nan("") : price(side, 0); }
    double best_quantity(Side side) const noexcept { return empty(side) ? 0.0 : quantity(side, 0); }

    // The quantity at exactly `ticks`, 0 where there is no level.
    double quantity_at(Side side, double ticks) const noexcept {
        const std::size_t count = levels(side);
        const auto price_at = [this, side](std::size_t position) { return price(side, position); };
        const std::size_t position = side == Side::Buy ? lower_bound_price<false>(count, ticks, price_at)
                                                       : lower_bound_price<true>(count, ticks, price_at);
        return position < count && price(side, position) == ticks ? quantity(side, position) : 0.0;
    }

private:
    PriceLadder<> ladder_;
};

}  // namespace tessaline::backtest
