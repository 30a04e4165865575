#include "backtest/backtest_result.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tessaline::backtest {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

double max_drawdown(const std::vector<StepRecord>& records, double final_equity) {
    double peak = kNaN;
    double drawdown = 0.0;
    const auto visit = [&](double equity) {
        if (std::isnan(equity)) return;
        if (std::isnan(peak) || equity > peak) peak = equity;
        drawdown = std::max(drawdown, peak - equity);
    };
    for (const StepRecord& record : records) visit(record.equity);
    visit(final_equity);
    return drawdown;
}

// Mean over standard deviation (ddof 1) of the changes between records
// whose equity is known.
double sharpe(const std::vector<StepRecord>& records) {
    double count = 0.0;
    double mean = 0.0;
    double squares = 0.0;  // Welford's sum of squared differences from the mean
    for (std::size_t i = 1; i < records.size(); ++i) {
        const double change = records[i].equity - records[i - 1].equity;
        if (std::isnan(change)) continue;
        count += 1.0;
        const double delta = change - mean;
        mean += delta / count;
        squares += delta * (change - mean);
    }
    if (count < 2.0) return kNaN;
    const double deviation = std::sqrt(squares / (count - 1.0));
    return deviation > 0.0 ? mean / deviation : kNaN;
}

}  // namespace

BacktestStats compute_stats(const std::vector<FillRow>& fills, const std::vector<StepRecord>& records,
                            const Account& account, double initial_balance, double final_equity) {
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
    stats.max_drawdown = max_drawdown(records, final_equity);
    stats.sharpe = sharpe(records);
    return stats;
}

}  // namespace tessaline::backtest
