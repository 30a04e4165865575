#pragma once
// The formulas of the metric row: the one place where a row is computed from
// what it reads of the two sides, used by compute_metrics_entry over an
// OrderBook and by the replay over its per-side views alike.

#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "metrics/metric_variables.hpp"
#include "metrics/order_book_metrics_entry.hpp"

namespace tessaline {

// What a row reads of one side. Prices and quantities are valid only for the
// levels the side holds; the total only when the volume imbalance is asked for.
struct SideView {
    double best_price = 0.0;
    double second_price = 0.0;
    double best_quantity = 0.0;
    double total_quantity = 0.0;  // the left fold from 0.0 over the side, best level first
    std::size_t levels = 0;
};

// The row of the selected metrics, computed in bit order; the other fields
// keep their defaults. Both sides must hold at least two levels. Throws
// std::runtime_error when the total volume is zero, the one metric that can
// fail once both sides have two levels.
inline OrderBookMetricsEntry metrics_row(const SideView& bids, const SideView& asks, bool last_trade_buyer_is_maker,
                                         MetricFlags flags) {
    OrderBookMetricsEntry row;
    if (flags & BEST_ASK) row.best_ask = asks.best_price;
    if (flags & BEST_BID) row.best_bid = bids.best_price;
    if (flags & MID_PRICE) row.mid_price = (asks.best_price + bids.best_price) * 0.5;
    if (flags & BEST_VOLUME_IMBALANCE) {
        const double ask_quantity = asks.best_quantity;
        const double bid_quantity = bids.best_quantity;
        row.best_volume_imbalance = (bid_quantity - ask_quantity) / (bid_quantity + ask_quantity);
    }
    if (flags & QUEUE_IMBALANCE) {
        const auto difference = static_cast<std::int64_t>(bids.levels) - static_cast<std::int64_t>(asks.levels);
        row.queue_imbalance = static_cast<double>(difference) / static_cast<double>(bids.levels + asks.levels);
    }
    if (flags & VOLUME_IMBALANCE) {
        const double bid_volume = bids.total_quantity;
        const double ask_volume = asks.total_quantity;
        const double total = ask_volume + bid_volume;
        if (total == 0.0) throw std::runtime_error("Total volume is zero, cannot calculate volume imbalance");
        row.volume_imbalance = (bid_volume - ask_volume) / total;
    }
    if (flags & GAP) row.gap = (asks.second_price + bids.second_price) - (bids.best_price + asks.best_price);
    if (flags & IS_AGGRESSOR_ASK) row.is_aggressor_ask = last_trade_buyer_is_maker;
    return row;
}

}  // namespace tessaline
