#pragma once
// The replay's metrics over price ladders, one side at a time.
//
// The bids and the asks of a book never touch each other: an event changes
// one side only, and a row reads each side's state as the side's own last
// event left it. So each side is replayed on its own (the two sides at once,
// on two threads), leaving a SideView after each of its events, and the rows
// are then put together in file order from the latest view of each side.
// The rows, and the error that ends a replay, are those of
// compute_metrics_entry over an OrderBook and a MarketState fed the same
// events, bit for bit: each side's total volume is the same left fold
// (SideTotalBatch computes it for 32 consecutive views at once), and the row
// formulas are the same function (metric_formulas.hpp).

#include <cstddef>
#include <cstdint>
#include <exception>
#include <stdexcept>
#include <vector>

#include "common/work_control.hpp"
#include "metrics/metric_formulas.hpp"
#include "metrics/metric_variables.hpp"
#include "metrics/order_book_metrics_entry.hpp"
#include "replay/replay_event.hpp"

namespace tessaline {

// What a row reads of a ladder side (PriceLadderSide), but its total.
template <class Side>
SideView view_of_side(const Side& side) noexcept {
    SideView view;
    view.levels = side.size();
    if (view.levels >= 1) {
        view.best_price = side.price(0);
        view.best_quantity = side.quantity(0);
    }
    if (view.levels >= 2) view.second_price = side.price(1);
    return view;
}

// The views of one side, one per event of that side, in file order. A
// replay that failed (memory exhaustion) keeps the views made before the
// failure and the failure itself, to be raised where the views run out.
struct SideViews {
    std::vector<SideView> views;
    std::exception_ptr failure;
};

// The next view of a side (`used` of them taken so far), or the failure
// that stopped its replay before it.
inline const SideView& next_view(const SideViews& side, std::size_t& used) {
    if (used == side.views.size()) {
        if (side.failure) std::rethrow_exception(side.failure);
        throw std::logic_error("A side has fewer views than events");  // cannot happen: one view per event
    }
    return side.views[used++];
}

// Replays the levels of one side of `events`.
SideViews replay_bids(const EventLog& events, bool keeps_total, WorkControl* control = nullptr);
SideViews replay_asks(const EventLog& events, bool keeps_total, WorkControl* control = nullptr);

// Both sides, on two threads where a second one can be started.
struct BothSides {
    SideViews bids;
    SideViews asks;
};
BothSides replay_sides(const EventLog& events, bool keeps_total, WorkControl* control = nullptr);

// Appends to `rows` the row of every event after which both sides hold two
// levels and a trade has been seen, from the views of the two sides; throws
// std::runtime_error as compute_metrics_entry does, at the same event.
void collect_rows(const EventLog& events, MetricFlags flags, const SideViews& bids, const SideViews& asks,
                  std::vector<OrderBookMetricsEntry>& rows, WorkControl* control = nullptr);

// The whole replay: both sides, on two threads where a second one can be
// started, then the rows.
// With a `control`, the loops check it (WorkPacer) and stop with
// WorkInterrupted when it says so.
void replay_metrics(const EventLog& events, MetricFlags flags, std::vector<OrderBookMetricsEntry>& rows,
                    WorkControl* control = nullptr);

}  // namespace tessaline
