#pragma once
// The rows of compute_variables: one OrderBookMetricsEntry for every event
// after which the book makes a row. The rows, and the error that ends a
// replay, are those of compute_metrics_entry over an OrderBook and a
// MarketState fed the same events, bit for bit: the books give the same
// views and the row formulas are the same function (metric_formulas.hpp).

#include <vector>

#include "common/work_control.hpp"
#include "metrics/metric_variables.hpp"
#include "metrics/order_book_metrics_entry.hpp"
#include "replay/engine/replay_event.hpp"
#include "replay/engine/side_views.hpp"

namespace tessaline {

// Appends to `rows` the row of every event after which both sides hold two
// levels and a trade has been seen, from the views of the two sides; throws
// std::runtime_error as compute_metrics_entry does, at the same event.
void collect_rows(const EventLog& events, MetricFlags flags, const SideViews& bids, const SideViews& asks,
                  std::vector<OrderBookMetricsEntry>& rows, WorkControl* control = nullptr);

// The whole replay: both sides, on two threads where a second one can be
// started, then the rows.
// With a `control`, the walks check it and stop with WorkInterrupted when it
// says so.
void replay_metrics(const EventLog& events, MetricFlags flags, std::vector<OrderBookMetricsEntry>& rows,
                    WorkControl* control = nullptr);

}  // namespace tessaline
