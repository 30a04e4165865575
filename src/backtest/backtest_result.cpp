/*
 * Computes the statistics in one pass over the fills and one over the records.
 */
#include "backtest/backtest_result.hpp"

#include "backtest/stats_accumulator.hpp"

namespace tessaline::backtest {

BacktestStats compute_stats(const std::vector<FillRow>& fills, const std::vector<StepRecord>& records,
                            const Account& account, double initial_balance, double final_equity) {
    StatsAccumulator accumulator;
    for (const FillRow& fill : fills) accumulator.add_fill(fill);
    // Records go in by step order, because drawdown and equity changes depend on the sequence.
    for (const StepRecord& record : records) accumulator.add_record(record.equity);
    return accumulator.stats(account, initial_balance, final_equity);
}

}  // namespace tessaline::backtest
