#include "metrics/compute_metrics.hpp"

#include <vector>

#include "metrics/metric_formulas.hpp"

namespace tessaline {

namespace {

// What the row reads of a pointer side; the total is the left fold from 0.0
// in side order, best level first, summed only when asked for.
SideView view_of(const std::vector<DifferenceDepthEntry*>& side, bool keeps_total) noexcept {
    SideView view;
    view.levels = side.size();
    if (!side.empty()) {
        view.best_price = side[0]->price;
        view.best_quantity = side[0]->quantity;
    }
    if (side.size() >= 2) view.second_price = side[1]->price;
    if (keeps_total) {
        for (const DifferenceDepthEntry* level : side) view.total_quantity += level->quantity;
    }
    return view;
}

}  // namespace

std::optional<OrderBookMetricsEntry> compute_metrics_entry(const MarketState& state, MetricFlags flags) {
    const OrderBook& book = state.order_book;
    if (book.bids.size() < 2 || book.asks.size() < 2 || !state.has_last_trade) return std::nullopt;
    const bool keeps_total = (flags & VOLUME_IMBALANCE) != 0;
    return metrics_row(view_of(book.bids, keeps_total), view_of(book.asks, keeps_total),
                       state.last_trade->is_buyer_market_maker, flags);
}

}  // namespace tessaline
