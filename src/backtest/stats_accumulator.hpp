#pragma once
// The statistics of a run, gathered as it goes: running sums of its fills
// and of the equity at its records. Backtest folds in its fills and records
// at the end; a sweep folds in each strategy's as they come and keeps none
// of them. One accumulator for both, so that both give the same figures,
// bit for bit.

#include <cstdint>
#include <limits>

#include "backtest/account.hpp"
#include "backtest/backtest_result.hpp"
#include "backtest/strategy_state.hpp"

namespace tessaline::backtest {

class StatsAccumulator {
public:
    void add_fill(const FillRow& fill) noexcept;
    void add_record(double equity) noexcept;

    std::int64_t fills() const noexcept { return fills_; }

    // The statistics, with the account as it ends and its final equity.
    BacktestStats stats(const Account& account, double initial_balance, double final_equity) const noexcept;

private:
    static void visit(double equity, double& peak, double& drawdown) noexcept;

    std::int64_t fills_ = 0;
    std::int64_t makers_ = 0;
    double largest_position_ = 0.0;  // the largest |position| after a fill
    // The equity at the records: its drawdown, and Welford's running mean
    // and squares of the changes between records whose equity is known.
    double previous_ = 0.0;
    bool any_ = false;
    double peak_ = std::numeric_limits<double>::quiet_NaN();
    double drawdown_ = 0.0;
    double count_ = 0.0;
    double mean_ = 0.0;
    double squares_ = 0.0;
};

}  // namespace tessaline::backtest
