#pragma once
// One row of the selected metrics from a market state, computed the plain way:
// every metric read off the book's pointer sides, the total volumes summed
// afresh. The replay's fast path (replay/sinks/metrics_rows.hpp) must give the same
// rows bit for bit and fail at the same events with the same messages.

#include <optional>

#include "metrics/market_state.hpp"
#include "metrics/metric_variables.hpp"
#include "metrics/order_book_metrics_entry.hpp"

namespace tessaline {

// Empty when a side holds fewer than two levels or no trade has been seen yet
// (whatever the flags). Otherwise a row whose selected fields are computed in
// bit order and whose other fields keep their defaults. Throws
// std::runtime_error at the first selected metric that cannot be computed.
std::optional<OrderBookMetricsEntry> compute_metrics_entry(const MarketState& state, MetricFlags flags);

}  // namespace tessaline
