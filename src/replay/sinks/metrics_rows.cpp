/*
 * Turns an event log into metric rows in two passes. replay_metrics first builds the views of both
 * sides over the whole log, then collect_rows walks the same log again with a book that reads
 * those views. At each event the cursor tells the sink whether a row is due, and the sink computes
 * it from the current views and the latest trade.
 */
#include "replay/sinks/metrics_rows.hpp"

#include "metrics/metric_formulas.hpp"
#include "replay/engine/replay_books.hpp"
#include "replay/engine/replay_cursor.hpp"

namespace tessaline {

namespace {

class MetricsRowSink {
public:
    MetricsRowSink(MetricFlags flags, std::vector<OrderBookMetricsEntry>& rows) noexcept : flags_(flags), rows_(rows) {}

    void after(const ReplayCursor<ViewBook>& cursor, const CursorStep&, bool makes_row) {
        if (!makes_row) return;
        const BookViews views = cursor.book().views();
        rows_.push_back(metrics_row(views.bids, views.asks, cursor.last_trade_buyer_is_maker(), flags_));
    }

private:
    MetricFlags flags_;
    std::vector<OrderBookMetricsEntry>& rows_;
};

}  // namespace

void collect_rows(const EventLog& events, MetricFlags flags, const SideViews& bid_views, const SideViews& ask_views,
                  std::vector<OrderBookMetricsEntry>& rows, WorkControl* control) {
    ViewBook book(bid_views, ask_views);
    ReplayCursor<ViewBook> cursor(events, 0, book, KeySource(), control);
    MetricsRowSink sink(flags, rows);
    cursor.run_to_end(sink);
}

void replay_metrics(const EventLog& events, MetricFlags flags, std::vector<OrderBookMetricsEntry>& rows,
                    WorkControl* control) {
    // The views must be complete before the rows' walk starts, and `sides` outlives that walk.
    // VOLUME_IMBALANCE is the one metric flag that changes how the sides are built.
    const BothSides sides = replay_sides(events, (flags & VOLUME_IMBALANCE) != 0, control);
    collect_rows(events, flags, sides.bids, sides.asks, rows, control);
}

}  // namespace tessaline
