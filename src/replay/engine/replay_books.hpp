#pragma once
// The books the replay cursor keeps, one per road to a row's state. Each
// gives, after apply(event) for every event in order: the level counts, the
// two sides' views and, when it keeps one, the ladder the levels are read
// from. They differ in speed only: every one gives the same views, bit for
// bit (the differential tests hold them to it).

#include <algorithm>
#include <cstddef>
#include <span>

#include "book/price_ladder.hpp"
#include "metrics/metric_formulas.hpp"
#include "replay/engine/replay_event.hpp"
#include "replay/engine/side_views.hpp"

namespace tessaline {

// Each side's total: the left fold from 0.0 over its quantities, best level
// first. The two folds run in one loop, two independent chains of additions
// that keep the adder twice as busy as one chain; each is still its own
// side's fold, in its order (measured in bench/results.md).
inline void fold_totals(std::span<const double> bids_worst_first, std::span<const double> asks_worst_first,
                        double& bid_total, double& ask_total) noexcept {
    const double* bid = bids_worst_first.data() + bids_worst_first.size();
    const double* ask = asks_worst_first.data() + asks_worst_first.size();
    double bids = 0.0;
    double asks = 0.0;
    for (std::size_t both = std::min(bids_worst_first.size(), asks_worst_first.size()); both != 0; --both) {
        bids += *--bid;
        asks += *--ask;
    }
    while (bid != bids_worst_first.data()) bids += *--bid;
    while (ask != asks_worst_first.data()) asks += *--ask;
    bid_total = bids;
    ask_total = asks;
}

struct BookViews {
    SideView bids;
    SideView asks;
};

// From the per-side views of the two-thread replay (side_views.hpp), which
// carry each side's total, batched: the fast road when every event may make
// a row.
class ViewBook {
public:
    ViewBook(const SideViews& bids, const SideViews& asks) noexcept : bid_views_(bids), ask_views_(asks) {}

    void apply(const ReplayEvent& event) {
        if (event.kind == EventKind::Bid) bids_ = &next_view(bid_views_, bids_used_);
        if (event.kind == EventKind::Ask) asks_ = &next_view(ask_views_, asks_used_);
    }
    std::size_t bid_levels() const noexcept { return bids_->levels; }
    std::size_t ask_levels() const noexcept { return asks_->levels; }
    BookViews views() const noexcept { return {*bids_, *asks_}; }

private:
    static inline const SideView kEmpty{};
    const SideViews& bid_views_;
    const SideViews& ask_views_;
    const SideView* bids_ = &kEmpty;
    const SideView* asks_ = &kEmpty;
    std::size_t bids_used_ = 0;
    std::size_t asks_used_ = 0;
};

// A ladder of both sides on this thread; totals folded on demand, for the
// rows that are kept. The plain road, and the one a cursor stepped from
// outside keeps.
class LadderBook {
public:
    explicit LadderBook(bool with_total) noexcept : with_total_(with_total) {}

    void apply(const ReplayEvent& event) {
        if (event.kind == EventKind::Bid) ladder_.bids.apply(event.price, event.quantity);
        if (event.kind == EventKind::Ask) ladder_.asks.apply(event.price, event.quantity);
    }
    std::size_t bid_levels() const noexcept { return ladder_.bids.size(); }
    std::size_t ask_levels() const noexcept { return ladder_.asks.size(); }
    BookViews views() const noexcept {
        BookViews views{view_of_side(ladder_.bids), view_of_side(ladder_.asks)};
        if (with_total_) {
            fold_totals(ladder_.bids.quantities_worst_first(), ladder_.asks.quantities_worst_first(),
                        views.bids.total_quantity, views.asks.total_quantity);
        }
        return views;
    }
    const PriceLadder<>& ladder() const noexcept { return ladder_; }

private:
    PriceLadder<> ladder_;
    bool with_total_;
};

// Views for the metrics, a ladder for the levels.
class ViewAndLadderBook {
public:
    ViewAndLadderBook(const SideViews& bids, const SideViews& asks) noexcept : views_(bids, asks), ladder_(false) {}

    void apply(const ReplayEvent& event) {
        views_.apply(event);
        ladder_.apply(event);
    }
    std::size_t bid_levels() const noexcept { return views_.bid_levels(); }
    std::size_t ask_levels() const noexcept { return views_.ask_levels(); }
    BookViews views() const noexcept { return views_.views(); }
    const PriceLadder<>& ladder() const noexcept { return ladder_.ladder(); }

private:
    ViewBook views_;
    LadderBook ladder_;
};

// One side of the book, the other side's events passed over: two cursors
// over one log, each with one side, replay the book on two threads at once
// (the book alone, for a walk that needs no row: each makes none).
template <bool IsAsk>
class OneSideBook {
public:
    void apply(const ReplayEvent& event) {
        if (event.kind == kKind) side_.apply(event.price, event.quantity);
    }
    std::size_t bid_levels() const noexcept { return IsAsk ? 0 : side_.size(); }
    std::size_t ask_levels() const noexcept { return IsAsk ? side_.size() : 0; }
    const PriceLadderSide<IsAsk>& side() const noexcept { return side_; }

private:
    static constexpr EventKind kKind = IsAsk ? EventKind::Ask : EventKind::Bid;
    PriceLadderSide<IsAsk> side_;
};

// No book: for a walk whose sink keeps what it needs of the events itself
// (a file's effect on any book). It never makes a row.
struct NoBook {
    void apply(const ReplayEvent&) const noexcept {}
    std::size_t bid_levels() const noexcept { return 0; }
    std::size_t ask_levels() const noexcept { return 0; }
};

template <class Book>
concept HasLadder = requires(const Book& book) {
    book.ladder();
};

}  // namespace tessaline
