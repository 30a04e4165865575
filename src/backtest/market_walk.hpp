#pragma once
// The one walk of the order simulation over one instrument's rows: the
// exchange applies each row at its exchange time to its book and hands it
// to every strategy following that book (they match and queue their own
// orders; orders never move the replayed market, so any number of
// strategies can follow one walk), and the strategies' view takes the rows
// at their local time, a whole message at a time. Backtest steps one
// strategy through it; Sweep steps many.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "backtest/event_source.hpp"
#include "backtest/event_window.hpp"
#include "backtest/market_event.hpp"
#include "backtest/strategy_state.hpp"
#include "backtest/tick_book.hpp"
#include "common/work_pacer.hpp"

namespace tessaline::backtest {

struct FundingRate {
    std::int64_t time = 0;  // exchange time
    double rate = 0.0;
};

// A trade as the strategy saw it.
struct SeenTrade {
    std::int64_t exchange_time = 0;
    std::int64_t local_time = 0;
    double price = 0.0;
    double quantity = 0.0;
    Side aggressor = Side::Buy;
};

// `time` moved on by `duration` (>= 0), kNever where that would overflow.
inline std::int64_t later_by(std::int64_t time, std::int64_t duration) noexcept {
    return duration >= kNever - time ? kNever : time + duration;
}

class MarketWalk {
public:
    // Throws std::invalid_argument for a funding table out of time order.
    // `keep_trades`: the view keeps the trades it
    // shows for take_trades().
    MarketWalk(EventSource& source, const MatchingTerms& terms, const std::vector<FundingRate>& funding,
               bool keep_trades);
    MarketWalk(const MarketWalk&) = delete;
    MarketWalk& operator=(const MarketWalk&) = delete;

    // The plain twin of handing a row only to the strategies whose resting
    // prices it can concern: every row to every strategy (for the
    // differential test).
    void hand_every_row(bool every) noexcept { hand_every_row_ = every; }

    // The plain twin of matching crossings after every row: only where a
    // depth message ends (tests show on real recordings that both fill alike).
    void match_at_message_ends(bool at_ends) noexcept { match_at_message_ends_ = at_ends; }

    // The control that the source's work (reading the next day) hears of
    // while the walk pulls rows; none between calls.
    void use_control(WorkControl* control) noexcept { window_.use_control(control); }

    // The first row's local time, 0 without rows.
    std::int64_t first_local_time();

    // ---- the exchange (exchange time) ----

    // Applies rows, the strategies' requests and funding times up to
    // exchange time `bound` (a request or a funding time comes after every
    // row stamped at or before it). With `stop_on_response`, stops right
    // after anything that made a response (the strategy may act on it
    // before the exchange goes on) and returns true.
    bool exchange_until(std::int64_t bound, std::span<StrategyState> strategies, bool stop_on_response,
                        WorkPacer& pacer);

    // ---- the strategies' view (local time) ----

    // Whether rows remain that the view has not shown; finds the next unit
    // (the rows up to the next message end).
    bool find_unit();
    // When the next unit is seen: the local time of its last row (find_unit() first).
    std::int64_t unit_time() { return window_.at(unit_end_)->local_time; }
    void show_unit();

    const TickBook& view() const noexcept { return view_book_; }
    // The view's last mid (NaN before any), in the instrument's units.
    double last_mid() const noexcept { return last_mid_; }
    std::vector<SeenTrade> take_trades();

private:
    void apply_at_exchange(const MarketEvent& event, std::span<StrategyState> strategies);
    std::int64_t next_funding() const noexcept {
        return funding_next_ < funding_->size() ? (*funding_)[funding_next_].time : kNever;
    }
    void pay_funding(std::span<StrategyState> strategies);

    const MatchingTerms* terms_;
    const std::vector<FundingRate>* funding_;
    bool keep_trades_;
    // Each strategy's resting prices, side by side in memory: a row goes
    // only to the strategies it can concern.
    std::vector<RestingBounds> bounds_;
    bool hand_every_row_ = false;
    bool match_at_message_ends_ = false;
    EventWindow window_;
    TickBook exchange_book_;
    TickBook view_book_;
    std::uint64_t exchange_next_ = 0;  // the next row the exchange applies
    std::uint64_t view_next_ = 0;      // the next row the view shows
    std::uint64_t unit_end_ = 0;       // the last row of the next unit, once found
    bool unit_found_ = false;
    std::size_t funding_next_ = 0;
    double last_mid_;
    std::vector<SeenTrade> trades_;
};

}  // namespace tessaline::backtest
