#pragma once
// How much of a price level stands in front of a resting order: the
// estimate starts at the level's quantity when the order arrives, falls by
// the trades at its price, and follows the level's changes by one of the
// models below. The order fills once the trades have used the estimate up
// by at least half a lot (all quantities here are in lots).

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace tessaline::backtest {

struct QueueModel {
    enum class Kind : std::uint8_t {
        RiskAverse,  // a fall of the level only cuts the estimate to the level
        Power,       // f(x) = x^exponent
        Log,         // f(x) = log(1 + x)
    };
    Kind kind = Kind::RiskAverse;
    double exponent = 1.0;  // Power only
    // How the share p of an unexplained fall taken from behind the order
    // comes from f: 1: f(back) / (f(back) + f(front)); 2: f(back) /
    // f(back + front); 3 (Power only): 1 - f(front / (front + back)).
    int norm = 1;

    double f(double x) const noexcept { return kind == Kind::Power ? std::pow(x, exponent) : std::log1p(x); }

    // The share of a fall taken from behind the order.
    double share_behind(double front, double back) const noexcept {
        double share = 1.0;
        switch (norm) {
            case 1: share = f(back) / (f(back) + f(front)); break;
            case 2: share = f(back) / f(back + front); break;
            default: share = 1.0 - f(front / (front + back)); break;
        }
        // 0/0 or x/0 where both quantities are empty: nothing is in front.
        return std::isfinite(share) ? share : 1.0;
    }
};

// One order's place in its level's queue.
struct QueuePosition {
    double ahead = 0.0;   // the estimate (negative: trades went past the order)
    double traded = 0.0;  // trades at the price since the level last changed

    void on_arrival(double level_quantity) noexcept {
        ahead = level_quantity;
        traded = 0.0;
    }

    void on_trade(double quantity) noexcept {
        ahead -= quantity;
        traded += quantity;
    }

    // The level at the order's price went from `before` to `after`.
    void on_level(const QueueModel& model, double before, double after) noexcept {
        if (model.kind == QueueModel::Kind::RiskAverse) {
            ahead = std::min(ahead, after);
            return;
        }
        const double fall = before - after - traded;
        traded = 0.0;
        if (fall < 0.0) {  // a rise, or trades explain all of the fall
            ahead = std::min(ahead, after);
            return;
        }
        const double front = ahead;
        const double back = before - front;
        const double share = model.share_behind(front, back);
        const double estimate = front - (1.0 - share) * fall + std::min(back - share * fall, 0.0);
        ahead = std::min(estimate, after);
    }

    // Lots the trades have gone past the order, rounded to whole lots (0
    // while less than half a lot).
    double passed_lots() const noexcept {
        const double lots = std::round(-ahead);
        return lots > 0.0 ? lots : 0.0;
    }
};

}  // namespace tessaline::backtest
