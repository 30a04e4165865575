#pragma once
// The replay's book and metrics over price ladders. After every event it
// yields the same row as compute_metrics_entry over an OrderBook and a
// MarketState fed the same events, bit for bit, and fails at the same event
// with the same message; only the total volumes are kept up to date
// incrementally (SideTotal) instead of summed afresh.

#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "book/price_ladder.hpp"
#include "metrics/metric_variables.hpp"
#include "metrics/order_book_metrics_entry.hpp"
#include "replay/replay_event.hpp"

namespace tessaline {

class MetricsReplay {
public:
    void apply(const ReplayEvent& event) {
        switch (event.kind) {
            case EventKind::Bid: book_.bids.apply(event.price, event.quantity); break;
            case EventKind::Ask: book_.asks.apply(event.price, event.quantity); break;
            case EventKind::Trade:
                has_last_trade_ = true;
                last_trade_buyer_is_maker_ = event.is_buyer_market_maker;
                break;
        }
    }

    // False (no row) while a side holds fewer than two levels or no trade has
    // been seen. Otherwise fills the selected fields of `row` (a default row
    // on entry) and returns true; throws std::runtime_error as
    // compute_metrics_entry does.
    bool compute_row(MetricFlags flags, OrderBookMetricsEntry& row) {
        auto& asks = book_.asks;
        auto& bids = book_.bids;
        if (bids.size() < 2 || asks.size() < 2 || !has_last_trade_) return false;
        // With two levels a side, only the zero total of the volume imbalance can fail.
        if (flags & BEST_ASK) row.best_ask = asks.price(0);
        if (flags & BEST_BID) row.best_bid = bids.price(0);
        if (flags & MID_PRICE) row.mid_price = (asks.price(0) + bids.price(0)) * 0.5;
        if (flags & BEST_VOLUME_IMBALANCE) {
            const double ask_quantity = asks.quantity(0);
            const double bid_quantity = bids.quantity(0);
            row.best_volume_imbalance = (bid_quantity - ask_quantity) / (bid_quantity + ask_quantity);
        }
        if (flags & QUEUE_IMBALANCE) {
            const std::size_t ask_levels = asks.size();
            const std::size_t bid_levels = bids.size();
            const auto difference =
                static_cast<std::int64_t>(bid_levels) - static_cast<std::int64_t>(ask_levels);
            row.queue_imbalance =
                static_cast<double>(difference) / static_cast<double>(bid_levels + ask_levels);
        }
        if (flags & VOLUME_IMBALANCE) {
            const double bid_volume = bids.total_quantity();
            const double ask_volume = asks.total_quantity();
            const double total = ask_volume + bid_volume;
            if (total == 0.0) {
                throw std::runtime_error("Total volume is zero, cannot calculate volume imbalance");
            }
            row.volume_imbalance = (bid_volume - ask_volume) / total;
        }
        if (flags & GAP) row.gap = (asks.price(1) + bids.price(1)) - (bids.price(0) + asks.price(0));
        if (flags & IS_AGGRESSOR_ASK) row.is_aggressor_ask = last_trade_buyer_is_maker_;
        return true;
    }

private:
    PriceLadder<NoLevelPayload, true> book_;
    bool has_last_trade_ = false;
    bool last_trade_buyer_is_maker_ = false;
};

}  // namespace tessaline
