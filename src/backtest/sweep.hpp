#pragma once
// Many quoting strategies over one walk of one instrument's rows. Orders
// never move the replayed market, so every strategy sees the same book: one
// MarketWalk drives them all, each with its own StrategyState (orders, queue
// estimates, account) and each acting on one schedule, in the engine:
//
// at t0 + k·every (k = 1, 2, ..., t0 the first local time; the moments
// at which a loop of Backtest::elapse(every) acts), strategy s wants a bid
// at floor((reference − bid_offset − skew·position) / tick) ticks and an
// ask at ceil((reference + ask_offset − skew·position) / tick), qty each,
// post-only (GTX), and no order that could take its position (as it knows
// it) past ±max_position. A live order with the wanted price and quantity
// stays (and keeps its place in the queue); any other is cancelled and the
// wanted one sent (the bid as order 1, the ask as order 2). A NaN
// reference (no mid: a side of the book is empty) wants no quotes.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "backtest/backtest_result.hpp"
#include "backtest/event_source.hpp"
#include "backtest/market_walk.hpp"
#include "backtest/queue_model.hpp"
#include "backtest/stats_accumulator.hpp"
#include "backtest/strategy_state.hpp"
#include "common/work_control.hpp"
#include "replay/engine/column_buffer.hpp"

namespace tessaline::backtest {

// One quoting schedule's parameters (instrument units).
struct QuoteParameters {
    double bid_offset = 0.0;
    double ask_offset = 0.0;
    double qty = 1.0;
    double skew = 0.0;
    double max_position = 0.0;
};

struct SweepSettings {
    MatchingTerms terms;
    std::vector<FundingRate> funding;  // by time
    std::vector<QuoteParameters> strategies;
    std::vector<QueueModel> queues;  // every strategy runs under each
    std::int64_t every = 1;
    enum class Reference : std::uint8_t {
        Mid,          // the mid the strategy sees at the step
        PerStep,      // reference[k - 1] at step k
        PerStrategy,  // reference[s · steps + k − 1]
    };
    Reference reference = Reference::Mid;
    std::vector<double> reference_values;
    std::size_t steps = 0;  // the reference's steps (PerStep, PerStrategy)
    bool keep_records = false;
    bool keep_fills = false;
};

struct SweepResult {
    // Row r = s · queues + q: strategy s under queue model q.
    std::vector<BacktestStats> stats;
    std::size_t steps = 0;  // at which the strategies acted
    // With keep_records (nothing is kept per step without): the moments at
    // which the strategies were recorded (each step, then the one at which
    // the rows ran out), and their equity and position then, record_times ×
    // rows, row-major.
    std::vector<std::int64_t> record_times;
    ColumnBuffer<double> equity;
    ColumnBuffer<double> position;
    // With keep_fills (no fill is kept without): every row's fills, row by
    // row, and the row of each.
    std::vector<FillRow> fills;
    std::vector<std::uint32_t> fill_rows;
};

// The moments a schedule of `every` acts at, for rows whose local times
// run from `first_local` to `last_local`: t0 + k·every while rows remain
// unseen after it.
std::vector<std::int64_t> step_times(std::int64_t first_local, std::int64_t last_local, std::int64_t every);

class Sweep {
public:
    // Throws std::invalid_argument for terms as Backtest does, a
    // non-positive `every`, a quantity under one lot, a parameter that is
    // not a number, or reference values that do not fill `steps`.
    Sweep(EventSource& source, SweepSettings settings);
    Sweep(const Sweep&) = delete;
    Sweep& operator=(const Sweep&) = delete;

    SweepResult run(WorkControl* control = nullptr);

private:
    void act(std::size_t step, std::int64_t now);
    void quote(StrategyState& state, const QuoteParameters& parameters, double reference, std::int64_t now);
    double reference(std::size_t strategy, std::size_t step) const noexcept;
    void record(std::int64_t now, SweepResult& result);
    void tally_fills(std::size_t row);

    SweepSettings settings_;
    MarketWalk walk_;
    std::vector<StrategyState> states_;    // strategy-major: s · queues + q
    std::vector<StatsAccumulator> stats_;  // by row: the statistics' running sums
};

}  // namespace tessaline::backtest
