#pragma once
// The replay's fast road: the book one side at a time.
//
// The bids and the asks of a book never touch each other: an event changes
// one side only, and a row reads each side's state as the side's own last
// event left it. So each side is replayed on its own (the two sides at once,
// on two threads), leaving a SideView after each of its events; the replay
// cursor then walks the events in file order with a ViewBook
// (replay_books.hpp) that reads the latest view of each side. Each side's
// total volume is the same left fold as an OrderBook's (SideTotalBatch
// computes it for 32 consecutive views at once).

#include <cstddef>
#include <cstdint>
#include <exception>
#include <stdexcept>
#include <vector>

#include "common/work_control.hpp"
#include "metrics/metric_formulas.hpp"
#include "replay/engine/replay_event.hpp"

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

}  // namespace tessaline
