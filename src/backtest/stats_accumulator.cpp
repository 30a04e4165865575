/*
 * Builds a run's statistics from running sums, so that neither fills nor equity records need
 * keeping. Records must come in time order, because drawdown and changes depend on it; stats()
 * then joins the sums with the closing account without altering them.
 */
#include "backtest/stats_accumulator.hpp"

#include <algorithm>
#include <cmath>

namespace tessaline::backtest {

void StatsAccumulator::add_fill(const FillRow& fill) noexcept {
    ++fills_;
    if (fill.maker) ++makers_;
    largest_position_ = std::max(largest_position_, std::abs(fill.position));
}

void StatsAccumulator::visit(double equity, double& peak, double& drawdown) noexcept {
    // An unknown equity must not reach the peak; the peak starts as NaN and the first known equity
    // replaces it.
    if (std::isnan(equity)) return;
    if (std::isnan(peak) || equity > peak) peak = equity;
    drawdown = std::max(drawdown, peak - equity);
}

void StatsAccumulator::add_record(double equity) noexcept {
    visit(equity, peak_, drawdown_);
    if (any_) {
        const double change = equity - previous_;
        if (!std::isnan(change)) {
            count_ += 1.0;
            const double delta = change - mean_;
            mean_ += delta / count_;
            squares_ += delta * (change - mean_);
        }
    }
    // Stored even when NaN, so 100, NaN, 103 gives no change at all rather than one of 3.
    previous_ = equity;
    any_ = true;
}

BacktestStats StatsAccumulator::stats(const Account& account, double initial_balance,
                                      double final_equity) const noexcept {
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    BacktestStats stats;
    stats.net_pnl = final_equity - initial_balance;
    stats.fees = account.fees;
    stats.gross_pnl = stats.net_pnl + stats.fees;
    stats.funding = account.funding;
    stats.fills = fills_;
    stats.maker_share = fills_ == 0 ? kNaN : static_cast<double>(makers_) / static_cast<double>(fills_);
    stats.traded_quantity = account.traded_quantity;
    stats.traded_value = account.traded_value;
    stats.largest_position = largest_position_;
    // Of the records' equity, then the final one.
    double peak = peak_;
    double drawdown = drawdown_;
    visit(final_equity, peak, drawdown);
    stats.max_drawdown = drawdown;
    // Mean / std (ddof 1) of the changes; NaN under two.
    stats.sharpe = kNaN;
    if (count_ >= 2.0) {
        // Equities 100, 101, 103 have changes 1 and 2: mean 1.5, squares 0.5, deviation about
        // 0.707, Sharpe about 2.12.
        const double deviation = std::sqrt(squares_ / (count_ - 1.0));
        if (deviation > 0.0) stats.sharpe = mean_ / deviation;
    }
    return stats;
}

}  // namespace tessaline::backtest
