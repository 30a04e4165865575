#include "backtest/backtest_result.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tessaline::backtest {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

}  // namespace

void EquityTrack::visit(double equity, double& peak, double& drawdown) noexcept {
    if (std::isnan(equity)) return;
    if (std::isnan(peak) || equity > peak) peak = equity;
    drawdown = std::max(drawdown, peak - equity);
}

void EquityTrack::add(double equity) noexcept {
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
    previous_ = equity;
    any_ = true;
}

double EquityTrack::max_drawdown(double final_equity) const noexcept {
    double peak = peak_;
    double drawdown = drawdown_;
    visit(final_equity, peak, drawdown);
    return drawdown;
}

double EquityTrack::sharpe() const noexcept {
    if (count_ < 2.0) return kNaN;
    const double deviation = std::sqrt(squares_ / (count_ - 1.0));
    return deviation > 0.0 ? mean_ / deviation : kNaN;
}

BacktestStats compute_stats(const std::vector<FillRow>& fills, const EquityTrack& track, const Account& account,
                            double initial_balance, double final_equity) {
    BacktestStats stats;
    stats.net_pnl = final_equity - initial_balance;
    stats.fees = account.fees;
    stats.gross_pnl = stats.net_pnl + stats.fees;
    stats.funding = account.funding;
    stats.fills = static_cast<std::int64_t>(fills.size());
    const auto makers = std::count_if(fills.begin(), fills.end(), [](const FillRow& fill) { return fill.maker; });
    stats.maker_share = fills.empty() ? kNaN : static_cast<double>(makers) / static_cast<double>(fills.size());
    stats.traded_quantity = account.traded_quantity;
    stats.traded_value = account.traded_value;
    for (const FillRow& fill : fills)
        stats.largest_position = std::max(stats.largest_position, std::abs(fill.position));
    stats.max_drawdown = track.max_drawdown(final_equity);
    stats.sharpe = track.sharpe();
    return stats;
}

BacktestStats compute_stats(const std::vector<FillRow>& fills, const std::vector<StepRecord>& records,
                            const Account& account, double initial_balance, double final_equity) {
    EquityTrack track;
    for (const StepRecord& record : records) track.add(record.equity);
    return compute_stats(fills, track, account, initial_balance, final_equity);
}

}  // namespace tessaline::backtest
