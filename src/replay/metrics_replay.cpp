#include "replay/metrics_replay.hpp"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

#include "book/price_ladder.hpp"
#include "replay/page_population.hpp"
#include "replay/run_both.hpp"

namespace tessaline {

namespace {

template <class Side>
SideView view_of(const Side& side) {
    SideView view;
    view.levels = side.size();
    if (view.levels >= 1) {
        view.best_price = side.price(0);
        view.best_quantity = side.quantity(0);
    }
    if (view.levels >= 2) view.second_price = side.price(1);
    return view;
}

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
void replay_side(const EventLog& events, SideViews& out, std::size_t& made) {
    constexpr EventKind kKind = IsAsk ? EventKind::Ask : EventKind::Bid;
    PriceLadderSide<IsAsk> side;
    // Backed with pages up front, on this thread: far cheaper than faulting
    // them in one at a time between events, with the two sides' threads
    // taking turns at it.
    const std::size_t count = events.count(kKind);
    out.views = PieceArray<SideView>(count);
    populate_pages(out.views.bytes(), count * sizeof(SideView));
    out.views.resize(count);
    // The totals are computed a batch of consecutive views at a time; the
    // views of a replay that fails get theirs too.
    SideTotalBatch batch;
    batch.start(0);
    std::size_t batch_first = 0;
    try {
        events.for_each([&](const ReplayEvent& event) {
            if (event.kind != kKind) return;
            [[maybe_unused]] const LevelChange change = side.apply(event.price, event.quantity);
            out.views[made++] = view_of(side);
            if constexpr (KeepsTotal) {
                batch.record(change);
                if (batch.full()) {
                    finish_totals(batch, side, out.views.data() + batch_first);
                    batch_first = made;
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
SideViews replay_one_side(const EventLog& events, bool keeps_total) {
    SideViews out;
    std::size_t made = 0;
    try {
        if (keeps_total) {
            replay_side<IsAsk, true>(events, out, made);
        } else {
            replay_side<IsAsk, false>(events, out, made);
        }
    } catch (...) {
        out.views.resize(std::min(made, out.views.size()));  // only the views made before the failure
        out.failure = std::current_exception();
    }
    return out;
}

// Populates the reserved room of a row array a stretch at a time, ahead of
// the rows pushed into it: the pages of rows that never come stay untouched.
// The rows before a new stretch are published to the feed, if any.
class AheadOfWrites {
public:
    AheadOfWrites(std::vector<OrderBookMetricsEntry>& rows, RowFeed* feed) : rows_(rows), feed_(feed), ready_(rows.size()) {}

    void before_push() noexcept {
        if (rows_.size() < ready_ || ready_ == rows_.capacity()) return;
        if (feed_ != nullptr) feed_->publish(rows_.size());
        constexpr std::size_t kStretch = (std::size_t{8} << 20) / sizeof(OrderBookMetricsEntry);
        const std::size_t end = std::min(rows_.capacity(), ready_ + kStretch);
        populate_pages(rows_.data() + ready_, (end - ready_) * sizeof(OrderBookMetricsEntry));
        ready_ = end;
    }

private:
    std::vector<OrderBookMetricsEntry>& rows_;
    RowFeed* feed_;
    std::size_t ready_;  // rows below this index have their pages
};

// The next view of a side, or the failure that stopped its replay before it.
const SideView& next_view(const SideViews& side, std::size_t& used) {
    if (used == side.views.size()) {
        if (side.failure) std::rethrow_exception(side.failure);
        throw std::logic_error("A side has fewer views than events");  // cannot happen: one view per event
    }
    return side.views[used++];
}

}  // namespace

SideViews replay_bids(const EventLog& events, bool keeps_total) { return replay_one_side<false>(events, keeps_total); }
SideViews replay_asks(const EventLog& events, bool keeps_total) { return replay_one_side<true>(events, keeps_total); }

BothSides replay_sides(const EventLog& events, bool keeps_total) {
    BothSides sides;
    run_both([&] { sides.asks = replay_asks(events, keeps_total); },
             [&] { sides.bids = replay_bids(events, keeps_total); });
    return sides;
}

void collect_rows(const EventLog& events, MetricFlags flags, const SideViews& bid_views, const SideViews& ask_views,
                  std::vector<OrderBookMetricsEntry>& rows, RowFeed* feed) {
    static const SideView empty;
    const SideView* bids = &empty;
    const SideView* asks = &empty;
    std::size_t bids_used = 0;
    std::size_t asks_used = 0;
    bool has_last_trade = false;
    bool last_trade_buyer_is_maker = false;
    AheadOfWrites pages(rows, feed);
    events.for_each([&](const ReplayEvent& event) {
        switch (event.kind) {
            case EventKind::Bid: bids = &next_view(bid_views, bids_used); break;
            case EventKind::Ask: asks = &next_view(ask_views, asks_used); break;
            case EventKind::Trade:
                has_last_trade = true;
                last_trade_buyer_is_maker = event.is_buyer_market_maker;
                break;
        }
        if (bids->levels < 2 || asks->levels < 2 || !has_last_trade) return;
        // With two levels a side, only the zero total of the volume imbalance can fail.
        OrderBookMetricsEntry row;
        if (flags & BEST_ASK) row.best_ask = asks->best_price;
        if (flags & BEST_BID) row.best_bid = bids->best_price;
        if (flags & MID_PRICE) row.mid_price = (asks->best_price + bids->best_price) * 0.5;
        if (flags & BEST_VOLUME_IMBALANCE) {
            const double ask_quantity = asks->best_quantity;
            const double bid_quantity = bids->best_quantity;
            row.best_volume_imbalance = (bid_quantity - ask_quantity) / (bid_quantity + ask_quantity);
        }
        if (flags & QUEUE_IMBALANCE) {
            const std::size_t ask_levels = asks->levels;
            const std::size_t bid_levels = bids->levels;
            const auto difference =
                static_cast<std::int64_t>(bid_levels) - static_cast<std::int64_t>(ask_levels);
            row.queue_imbalance =
                static_cast<double>(difference) / static_cast<double>(bid_levels + ask_levels);
        }
        if (flags & VOLUME_IMBALANCE) {
            const double bid_volume = bids->total_quantity;
            const double ask_volume = asks->total_quantity;
            const double total = ask_volume + bid_volume;
            if (total == 0.0) {
                throw std::runtime_error("Total volume is zero, cannot calculate volume imbalance");
            }
            row.volume_imbalance = (bid_volume - ask_volume) / total;
        }
        if (flags & GAP) {
            row.gap = (asks->second_price + bids->second_price) - (bids->best_price + asks->best_price);
        }
        if (flags & IS_AGGRESSOR_ASK) row.is_aggressor_ask = last_trade_buyer_is_maker;
        pages.before_push();
        rows.push_back(row);
    });
}

void replay_metrics(const EventLog& events, MetricFlags flags, std::vector<OrderBookMetricsEntry>& rows) {
    const BothSides sides = replay_sides(events, (flags & VOLUME_IMBALANCE) != 0);
    collect_rows(events, flags, sides.bids, sides.asks, rows);
}

namespace {

// Applies the events of one side; the failure (memory exhaustion), if any, is
// returned rather than thrown, for the thread that waits to raise.
template <class Side>
std::exception_ptr apply_side(const EventLog& events, EventKind kind, Side& side) noexcept {
    try {
        events.for_each([&](const ReplayEvent& event) {
            if (event.kind == kind) side.apply(event.price, event.quantity);
        });
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

}  // namespace

// Nothing is measured: no totals kept. Each side lives on the stack of the
// thread that changes it; the two sides side by side in one object would
// share a cache line, which the two threads would then take from each other
// at every insertion and removal.
void replay_book(const EventLog& events) {
    std::exception_ptr ask_failure;
    std::exception_ptr bid_failure;
    run_both(
        [&] {
            PriceLadderSide<true> asks;
            ask_failure = apply_side(events, EventKind::Ask, asks);
        },
        [&] {
            PriceLadderSide<false> bids;
            bid_failure = apply_side(events, EventKind::Bid, bids);
        });
    if (bid_failure) std::rethrow_exception(bid_failure);
    if (ask_failure) std::rethrow_exception(ask_failure);
}

}  // namespace tessaline
