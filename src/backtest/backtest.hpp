#pragma once
// One strategy stepping through one instrument's rows (the walk itself:
// MarketWalk): the exchange applies each row at its exchange time and
// matches the strategy's orders after every row; the strategy sees the rows
// at their local time, the book only where a message ends, and hears of its
// orders a response latency after the exchange dealt with them.
//
// Nothing here reads a file: the rows come from an EventSource, in file
// order. elapse() and wait() pull rows until the strategy's clock reaches
// its target.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "backtest/backtest_result.hpp"
#include "backtest/event_source.hpp"
#include "backtest/market_event.hpp"
#include "backtest/market_walk.hpp"
#include "backtest/order.hpp"
#include "backtest/queue_model.hpp"
#include "backtest/strategy_state.hpp"
#include "backtest/tick_book.hpp"
#include "common/work_control.hpp"
#include "common/work_pacer.hpp"

namespace tessaline::backtest {

struct BacktestSettings {
    MatchingTerms terms;
    QueueModel queue;
    std::vector<FundingRate> funding;  // by time
    bool keep_trades = true;           // for trades_seen()
    // The exchange matches crossings after every row, as an exchange does;
    // this twin matches them only where a depth message ends, so that tests
    // can show on real recordings that both fill alike.
    bool match_at_message_ends = false;
};

class Backtest {
public:
    // Throws std::invalid_argument for a tick or lot that is not a positive
    // number, a negative latency, or a funding table out of time order.
    Backtest(EventSource& source, const BacktestSettings& settings);
    Backtest(const Backtest&) = delete;  // the strategy points into the settings
    Backtest& operator=(const Backtest&) = delete;

    // Moves the strategy's clock by `duration` (>= 0). Returns false once
    // every row has reached the strategy.
    bool elapse(std::int64_t duration, WorkControl* control = nullptr);
    // Moves the clock to the next row or response the strategy receives,
    // at most `timeout` on; returns as elapse().
    bool wait(std::optional<std::int64_t> timeout, WorkControl* control = nullptr);

    std::int64_t now() const noexcept { return now_; }

    // The book as the strategy sees it, in ticks and lots.
    const TickBook& view() const noexcept { return walk_.view(); }
    double tick_size() const noexcept { return settings_.terms.tick_size; }
    double lot_size() const noexcept { return settings_.terms.lot_size; }
    // In the instrument's units; NaN (price) or 0 (quantity) for an empty side.
    double best_price(Side side) const noexcept { return view().best(side) * tick_size(); }
    double best_quantity(Side side) const noexcept { return view().best_quantity(side) * lot_size(); }
    double quantity_at(double price, Side side) const noexcept;
    double mid() const noexcept { return walk_.last_mid(); }  // the last one known, NaN before any

    // The trades seen since the last call.
    std::vector<SeenTrade> take_trades() { return walk_.take_trades(); }

    void send(std::int64_t id, Side side, double price, double quantity, TimeInForce tif, OrderKind kind) {
        strategy_.send(id, side, kind, tif, price, quantity, now_);
    }
    void cancel(std::int64_t id) { strategy_.cancel(id, now_); }

    const StrategyState& strategy() const noexcept { return strategy_; }
    const AccountTerms& account_terms() const noexcept { return settings_.terms.account; }
    double equity() const noexcept { return strategy_.account().equity(settings_.terms.account, mid()); }
    const std::vector<StepRecord>& records() const noexcept { return records_; }

    // Lets every request still on its way reach the exchange and every
    // response reach the strategy, then gathers the results. The exchange
    // walks the rest of the rows for it: `control` may stop that (a later
    // call goes on from where it stopped).
    BacktestResult result(WorkControl* control = nullptr);

private:
    bool advance(std::int64_t target, bool until_first, WorkControl* control);
    // The source pulls through the caller's control only while one call lasts.
    struct ControlInUse {
        ControlInUse(MarketWalk& walk, WorkControl* control) : walk_(walk) { walk_.use_control(control); }
        ControlInUse(const ControlInUse&) = delete;
        ControlInUse& operator=(const ControlInUse&) = delete;
        ~ControlInUse() { walk_.use_control(nullptr); }
        MarketWalk& walk_;
    };
    // The exchange up to exchange time `bound`, stopping right after
    // anything that made a response; true when it stopped so.
    bool exchange_until(std::int64_t bound, WorkPacer& pacer) {
        return walk_.exchange_until(bound, std::span<StrategyState>(&strategy_, 1), true, pacer);
    }
    void record_step();

    BacktestSettings settings_;
    MarketWalk walk_;
    StrategyState strategy_;
    std::int64_t now_ = 0;
    std::vector<StepRecord> records_;
};

}  // namespace tessaline::backtest
