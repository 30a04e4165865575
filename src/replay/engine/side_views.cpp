#include "replay/engine/side_views.hpp"

#include <algorithm>
#include <cstdint>

#include "book/price_ladder.hpp"
#include "book/side_total_batch.hpp"
#include "common/detail/run_both.hpp"
#include "common/work_pacer.hpp"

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

}  // namespace tessaline
