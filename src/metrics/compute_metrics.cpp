#include "metrics/compute_metrics.hpp"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace tessaline {

namespace {

// Left fold from 0.0 in side order, best level first.
double side_volume(const std::vector<DifferenceDepthEntry*>& side) noexcept {
    double total = 0.0;
    for (const DifferenceDepthEntry* level : side) total += level->quantity;
    return total;
}

}  // namespace

std::optional<OrderBookMetricsEntry> compute_metrics_entry(const MarketState& state, MetricFlags flags) {
    const OrderBook& book = state.order_book;
    const auto& asks = book.asks;
    const auto& bids = book.bids;
    if (bids.size() < 2 || asks.size() < 2 || !state.has_last_trade) return std::nullopt;

    OrderBookMetricsEntry row;
    if (flags & BEST_ASK) row.best_ask = book.get_best_ask();
    if (flags & BEST_BID) row.best_bid = book.get_best_bid();
    if (flags & MID_PRICE) {
        if (asks.empty()) throw std::runtime_error("Orderbook has no asks");
        if (bids.empty()) throw std::runtime_error("Orderbook has no bids");
        row.mid_price = (asks[0]->price + bids[0]->price) * 0.5;
    }
    if (flags & BEST_VOLUME_IMBALANCE) {
        if (asks.empty() || bids.empty()) {
            throw std::runtime_error("Orderbook has insufficient data for imbalance calculation");
        }
        const double ask_quantity = asks[0]->quantity;
        const double bid_quantity = bids[0]->quantity;
        row.best_volume_imbalance = (bid_quantity - ask_quantity) / (bid_quantity + ask_quantity);
    }
    if (flags & QUEUE_IMBALANCE) {
        const std::size_t ask_levels = asks.size();
        const std::size_t bid_levels = bids.size();
        if (ask_levels + bid_levels == 0) throw std::runtime_error("Orderbook has no orders");
        const auto difference =
            static_cast<std::int64_t>(bid_levels) - static_cast<std::int64_t>(ask_levels);
        row.queue_imbalance =
            static_cast<double>(difference) / static_cast<double>(bid_levels + ask_levels);
    }
    if (flags & VOLUME_IMBALANCE) {
        const double bid_volume = side_volume(bids);
        const double ask_volume = side_volume(asks);
        const double total = ask_volume + bid_volume;
        if (total == 0.0) throw std::runtime_error("Total volume is zero, cannot calculate volume imbalance");
        row.volume_imbalance = (bid_volume - ask_volume) / total;
    }
    if (flags & GAP) {
        if (bids.size() < 2 || asks.size() < 2) throw std::runtime_error("Insufficient data to calculate gap");
        row.gap = (asks[1]->price + bids[1]->price) - (bids[0]->price + asks[0]->price);
    }
    if (flags & IS_AGGRESSOR_ASK) row.is_aggressor_ask = state.last_trade->is_buyer_market_maker;
    return row;
}

}  // namespace tessaline
