/*
 * Two cursors move over one window of rows: the exchange cursor applies rows by exchange time, and
 * the view cursor shows them by local time, a message at a time. Each has its own book, so the
 * strategies' view can differ from the exchange. exchange_until merges three time-ordered streams,
 * the rows, the strategies' arrivals and the funding table. On the view side find_unit must
 * succeed before unit_time or show_unit is used. A row is released from the window once both
 * cursors have passed it.
 */
#include "backtest/market_walk.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

namespace tessaline::backtest {

namespace {

// Starting from kNever means an empty span yields a time that never comes due.
std::int64_t earliest_arrival(std::span<StrategyState> strategies) noexcept {
    std::int64_t earliest = kNever;
    for (const StrategyState& strategy : strategies) earliest = std::min(earliest, strategy.next_arrival());
    return earliest;
}

// Only compared with an earlier sum, to detect that some strategy has responded since.
std::size_t responses_made(std::span<StrategyState> strategies) noexcept {
    std::size_t made = 0;
    for (const StrategyState& strategy : strategies) made += strategy.responses_made();
    return made;
}

}  // namespace

// Terms and funding are kept as pointers, so both must outlive the walk.
MarketWalk::MarketWalk(EventSource& source, const MatchingTerms& terms, const std::vector<FundingRate>& funding,
                       bool keep_trades)
    : terms_(&terms),
      funding_(&funding),
      keep_trades_(keep_trades),
      window_(source, terms.tick_size, terms.lot_size),
      last_mid_(std::numeric_limits<double>::quiet_NaN()) {
    // Order matters because next_funding looks at one entry only. Equal times pass and are paid in
    // table order.
    const auto earlier = [](const FundingRate& a, const FundingRate& b) { return a.time < b.time; };
    if (!std::is_sorted(funding.begin(), funding.end(), earlier)) {
        throw std::invalid_argument("the funding table must be in time order");
    }
}

// Reads row 0, which is released once both cursors have passed it, so call this before walking.
std::int64_t MarketWalk::first_local_time() {
    const MarketEvent* first = window_.at(0);
    return first != nullptr ? first->local_time : 0;
}

// Requests are only made between calls, so the earliest arrival changes
// only when requests arrive: it is looked for again then, not per row.
bool MarketWalk::exchange_until(std::int64_t bound, std::span<StrategyState> strategies, bool stop_on_response,
                                WorkPacer& pacer) {
    const std::size_t made = stop_on_response ? responses_made(strategies) : 0;
    std::int64_t arrival = earliest_arrival(strategies);
    bounds_.resize(strategies.size());
    // Rebuilt on each call because strategies may change between calls. Within a call, a
    // strategy's bounds are refreshed after each step that can change its resting orders.
    for (std::size_t i = 0; i < strategies.size(); ++i) bounds_[i] = strategies[i].resting_bounds();
    for (;;) {
        const MarketEvent* event = window_.at(exchange_next_);
        const std::int64_t event_time = event != nullptr ? event->exchange_time : kNever;
        const std::int64_t funding = next_funding();
        // The strict comparison lets a row win a tie: with an arrival and a row both at 100, the
        // row is applied first. Without rows event_time is kNever, so the remaining arrivals and
        // funding still run, up to the bound.
        if (std::min(arrival, funding) < event_time) {
            if (std::min(arrival, funding) > bound) return false;
            // On a tie the request is handled before funding is paid.
            if (arrival <= funding) {
                for (std::size_t i = 0; i < strategies.size(); ++i) {
                    // Several strategies can share the earliest arrival time; the others are not
                    // due yet.
                    if (strategies[i].next_arrival() != arrival) continue;
                    strategies[i].arrive(exchange_book_);
                    bounds_[i] = strategies[i].resting_bounds();
                }
                arrival = earliest_arrival(strategies);
            } else {
                pay_funding(strategies);
            }
        } else {
            if (event == nullptr || event_time > bound) return false;
            apply_at_exchange(*event, strategies);
            ++exchange_next_;
            // The slower cursor decides what can go, whichever of the two is behind.
            window_.release_before(std::min(exchange_next_, view_next_));
            pacer.step();
        }
        if (stop_on_response && responses_made(strategies) != made) return true;
    }
}

void MarketWalk::apply_at_exchange(const MarketEvent& event, std::span<StrategyState> strategies) {
    if (event.starts_snapshot) exchange_book_.clear();
    // The message-end steps below stay outside this test, so a skipped row still closes its
    // message or snapshot.
    if (usable(event)) {
        if (event.kind == RowKind::Trade) {
            for (std::size_t i = 0; i < strategies.size(); ++i) {
                if (!hand_every_row_ && !bounds_[i].concerns_trade(event.side, event.price)) continue;
                strategies[i].on_trade(event);
                bounds_[i] = strategies[i].resting_bounds();
            }
        } else {
            const LevelChange change = exchange_book_.apply(event.side, event.price, event.quantity);
            // Read after the change, so the filter and the strategies both work from the updated
            // book.
            const double best = exchange_book_.best(event.side);
            for (std::size_t i = 0; i < strategies.size(); ++i) {
                if (!hand_every_row_ && !bounds_[i].concerns_level(event.side, event.price, best)) continue;
                strategies[i].on_level(exchange_book_, event, change, !match_at_message_ends_);
                bounds_[i] = strategies[i].resting_bounds();
            }
        }
    }
    // Snapshot rows are left out here, as their end has its own step below in either mode.
    if (match_at_message_ends_ && event.kind == RowKind::Depth && event.ends_message) {
        for (std::size_t i = 0; i < strategies.size(); ++i) {
            strategies[i].cross_resting(exchange_book_, event.exchange_time);
            bounds_[i] = strategies[i].resting_bounds();
        }
    }
    if (event.kind == RowKind::Snapshot && event.ends_message) {
        for (std::size_t i = 0; i < strategies.size(); ++i) {
            strategies[i].on_snapshot_end(exchange_book_, event.exchange_time);
            bounds_[i] = strategies[i].resting_bounds();
        }
    }
}

// Requires an entry left in the table, which exchange_until ensures by coming here only when
// funding is earlier than the arrival. The mid is taken from the exchange's book: best prices of
// 100 and 102 ticks with a tick of 0.5 give 50.5.
void MarketWalk::pay_funding(std::span<StrategyState> strategies) {
    const FundingRate& funding = (*funding_)[funding_next_++];
    const double mid = (exchange_book_.best(Side::Buy) + exchange_book_.best(Side::Sell)) / 2.0 * terms_->tick_size;
    for (StrategyState& strategy : strategies) strategy.on_funding(funding.time, mid, funding.rate);
}

// The result is remembered until show_unit, so repeated calls do not scan again. From view_next_
// 10, with the first message end on row 12, the unit is rows 10 to 12. Running out of rows at once
// returns false and remembers nothing.
bool MarketWalk::find_unit() {
    if (unit_found_) return true;
    for (std::uint64_t index = view_next_;; ++index) {
        const MarketEvent* event = window_.at(index);
        if (event == nullptr) {
            if (index == view_next_) return false;
            unit_end_ = index - 1;  // the last rows, though no message end closes them
            break;
        }
        if (event->ends_message) {
            unit_end_ = index;
            break;
        }
    }
    unit_found_ = true;
    return true;
}

// Uses unit_end_ as find_unit left it, so a successful find_unit must come first.
void MarketWalk::show_unit() {
    for (std::uint64_t index = view_next_; index <= unit_end_; ++index) {
        const MarketEvent& event = *window_.at(index);
        if (event.starts_snapshot) view_book_.clear();
        if (!usable(event)) continue;
        if (event.kind != RowKind::Trade) {
            view_book_.apply(event.side, event.price, event.quantity);
        } else if (keep_trades_) {
            trades_.push_back(SeenTrade{event.exchange_time, event.local_time, event.price * terms_->tick_size,
                                        event.quantity * terms_->lot_size, event.side});
        }
    }
    view_next_ = unit_end_ + 1;
    unit_found_ = false;
    window_.release_before(std::min(exchange_next_, view_next_));
    const double mid = (view_book_.best(Side::Buy) + view_book_.best(Side::Sell)) / 2.0 * terms_->tick_size;
    // A NaN mid is dropped, so last_mid_ keeps the latest known value.
    if (!std::isnan(mid)) last_mid_ = mid;
}

// Leaves trades_ empty, so each kept trade is handed out once.
std::vector<SeenTrade> MarketWalk::take_trades() { return std::exchange(trades_, {}); }

}  // namespace tessaline::backtest
