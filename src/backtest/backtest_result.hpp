#pragma once
// What a simulation hands back: the fills, one record per step of the
// strategy, and the statistics drawn from them.

#include <cstdint>
#include <vector>

#include "backtest/account.hpp"
#include "backtest/strategy_state.hpp"

namespace tessaline::backtest {

// The strategy's state after one elapse or wait.
struct StepRecord {
    std::int64_t local_time = 0;
    double best_bid = 0.0;  // NaN for an empty side
    double best_ask = 0.0;
    double position = 0.0;
    double balance = 0.0;
    double fees = 0.0;
    double equity = 0.0;
    std::int64_t open_orders = 0;
};

struct BacktestStats {
    double net_pnl = 0.0;    // final equity − initial balance (an open position marked at the last mid)
    double gross_pnl = 0.0;  // net + fees
    double fees = 0.0;
    double funding = 0.0;
    std::int64_t fills = 0;
    double maker_share = 0.0;  // NaN without fills
    double traded_quantity = 0.0;
    double traded_value = 0.0;
    double largest_position = 0.0;  // the largest |position| after a fill
    double max_drawdown = 0.0;      // of the records' equity, then the final one
    double sharpe = 0.0;            // mean / std (ddof 1) of the equity changes between records; NaN under two
};

struct BacktestResult {
    std::vector<FillRow> fills;
    std::vector<StepRecord> records;
    BacktestStats stats;
};

// The statistics of the fills and records (through StatsAccumulator).
BacktestStats compute_stats(const std::vector<FillRow>& fills, const std::vector<StepRecord>& records,
                            const Account& account, double initial_balance, double final_equity);

}  // namespace tessaline::backtest
