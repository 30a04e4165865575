#include "replay/metrics_replay.hpp"

#include <algorithm>
#include <cstdint>

#include "book/price_ladder.hpp"
#include "book/side_total_batch.hpp"
#include "common/work_pacer.hpp"
#include "replay/detail/run_both.hpp"

namespace tessaline {

namespace {

// Writes the totals of the states `batch` recorded into `views` (the views
// of those states, in order); a new batch starts from the side as it stands.
template <class Side>
void finish_totals(SideTotalBatch& batch, const Side& side, SideView* views) noexcept {
    double totals[SideTotalBatch::kStates];
    batch.totals(side.quantities_worst_first(), totals);
    for (std::size_t state = 0; state < batch.states(); ++state) views[state].total_quantity = totals[state];
    batch.start(side.size());
}

template <bool IsAsk, bool KeepsTotal>
void replay_side(const EventLog& events, SideViews& out, WorkPacer pacer) {
    constexpr EventKind kKind = IsAsk ? EventKind::Ask : EventKind::Bid;
    PriceLadderSide<IsAsk> side;
    // Sized up front, so the views of a batch stay where they are.
    out.views.reserve(events.count(kKind));
    // The totals are computed a batch of consecutive views at a time; the
    // views of a replay that fails get theirs too.
    SideTotalBatch batch;
    batch.start(0);
    std::size_t batch_first = 0;
    try {
        events.for_each([&](const ReplayEvent& event) {
            pacer.step();
            if (event.kind != kKind) return;
            [[maybe_unused]] const LevelChange change = side.apply(event.price, event.quantity);
            out.views.push_back(view_of_side(side));
            if constexpr (KeepsTotal) {
                batch.record(change);
                if (batch.full()) {
                    finish_totals(batch, side, out.views.data() + batch_first);
                    batch_first = out.views.size();
                }
            }
        });
    } catch (...) {
        if constexpr (KeepsTotal) finish_totals(batch, side, out.views.data() + batch_first);
        throw;
    }
    if constexpr (KeepsTotal) finish_totals(batch, side, out.views.data() + batch_first);
}

template <bool IsAsk>
SideViews replay_one_side(const EventLog& events, bool keeps_total, WorkPacer pacer) {
    SideViews out;
    // The views made before a failure stay, for the rows before it.
    out.failure = detail::failure_of([&] {
        if (keeps_total) {
            replay_side<IsAsk, true>(events, out, pacer);
        } else {
            replay_side<IsAsk, false>(events, out, pacer);
        }
    });
    return out;
}

}  // namespace

// Either side on the thread that started the replay checks the control;
// on a helper thread, it only looks for a stop.
SideViews replay_bids(const EventLog& events, bool keeps_total, WorkControl* control) {
    return replay_one_side<false>(events, keeps_total, WorkPacer(control, WorkPacer::Thread::Caller));
}
SideViews replay_asks(const EventLog& events, bool keeps_total, WorkControl* control) {
    return replay_one_side<true>(events, keeps_total, WorkPacer(control, WorkPacer::Thread::Caller));
}

BothSides replay_sides(const EventLog& events, bool keeps_total, WorkControl* control) {
    BothSides sides;
    detail::run_both(
        [&] { sides.asks = replay_one_side<true>(events, keeps_total, WorkPacer(control, WorkPacer::Thread::Helper)); },
        [&] { sides.bids = replay_bids(events, keeps_total, control); }, control);
    return sides;
}

void collect_rows(const EventLog& events, MetricFlags flags, const SideViews& bid_views, const SideViews& ask_views,
                  std::vector<OrderBookMetricsEntry>& rows, WorkControl* control) {
    static const SideView empty;
    WorkPacer pacer(control, WorkPacer::Thread::Caller);
    const SideView* bids = &empty;
    const SideView* asks = &empty;
    std::size_t bids_used = 0;
    std::size_t asks_used = 0;
    bool has_last_trade = false;
    bool last_trade_buyer_is_maker = false;
    events.for_each([&](const ReplayEvent& event) {
        pacer.step();
        switch (event.kind) {
            case EventKind::Bid: bids = &next_view(bid_views, bids_used); break;
            case EventKind::Ask: asks = &next_view(ask_views, asks_used); break;
            case EventKind::Trade:
                has_last_trade = true;
                last_trade_buyer_is_maker = event.is_buyer_market_maker;
                break;
        }
        if (bids->levels < 2 || asks->levels < 2 || !has_last_trade) return;
        rows.push_back(metrics_row(*bids, *asks, last_trade_buyer_is_maker, flags));
    });
}

void replay_metrics(const EventLog& events, MetricFlags flags, std::vector<OrderBookMetricsEntry>& rows,
                    WorkControl* control) {
    const BothSides sides = replay_sides(events, (flags & VOLUME_IMBALANCE) != 0, control);
    collect_rows(events, flags, sides.bids, sides.asks, rows, control);
}

}  // namespace tessaline
