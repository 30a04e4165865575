// The queue-ahead estimate of each model against numbers worked out by hand
// from the models' definitions, and the half-a-lot rule of the fill.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "backtest/queue_model.hpp"

namespace tessaline::backtest {
namespace {

struct Step {
    enum Kind { Trade, Level } kind;
    double a;  // trade quantity, or the level before
    double b;  // the level after
};

struct QueueCase {
    std::string name;
    QueueModel model;
    double level_at_arrival;
    std::vector<Step> steps;
    double expected_ahead;
};

const QueueModel kRiskAverse{};
QueueModel power(double n, int norm) { return {QueueModel::Kind::Power, n, norm}; }
QueueModel log_queue(int norm) { return {QueueModel::Kind::Log, 1.0, norm}; }

class QueueAhead : public testing::TestWithParam<QueueCase> {};

TEST_P(QueueAhead, FollowsTheModel) {
    const QueueCase& c = GetParam();
    QueuePosition position;
    position.on_arrival(c.level_at_arrival);
    for (const Step& step : c.steps) {
        if (step.kind == Step::Trade) {
            position.on_trade(step.a);
        } else {
            position.on_level(c.model, step.a, step.b);
        }
    }
    EXPECT_NEAR(position.ahead, c.expected_ahead, 1e-9);
}

// front 4 of a level of 10 (back 6) that falls to 6 unexplained (fall 4):
// ahead = 4 − (1 − p)·4 with p from each model.
INSTANTIATE_TEST_SUITE_P(
    Models, QueueAhead,
    testing::Values(
        // risk averse: trades take from the front, a level below the estimate cuts it.
        QueueCase{"risk_averse_trade", kRiskAverse, 10, {{Step::Trade, 3, 0}}, 7},
        QueueCase{"risk_averse_cut", kRiskAverse, 10, {{Step::Trade, 3, 0}, {Step::Level, 10, 5}}, 5},
        QueueCase{"risk_averse_fall_above_estimate", kRiskAverse, 4, {{Step::Level, 4, 10}, {Step::Level, 10, 6}}, 4},
        QueueCase{"risk_averse_rise", kRiskAverse, 5, {{Step::Level, 5, 8}}, 5},
        // p = 36 / (36 + 16)
        QueueCase{"power2_norm1", power(2, 1), 4, {{Step::Level, 4, 10}, {Step::Level, 10, 6}}, 4 - 16.0 / 52 * 4},
        // p = 6 / 10
        QueueCase{"power1_norm2", power(1, 2), 4, {{Step::Level, 4, 10}, {Step::Level, 10, 6}}, 2.4},
        // p = 1 − 0.4²
        QueueCase{"power2_norm3", power(2, 3), 4, {{Step::Level, 4, 10}, {Step::Level, 10, 6}}, 4 - 0.16 * 4},
        // p = ln 7 / (ln 7 + ln 5)
        QueueCase{"log_norm1",
                  log_queue(1),
                  4,
                  {{Step::Level, 4, 10}, {Step::Level, 10, 6}},
                  4 - std::log(5.0) / (std::log(7.0) + std::log(5.0)) * 4},
        // p = ln 7 / ln 11
        QueueCase{"log_norm2",
                  log_queue(2),
                  4,
                  {{Step::Level, 4, 10}, {Step::Level, 10, 6}},
                  4 - (1 - std::log(7.0) / std::log(11.0)) * 4},
        // The trades at the price explain the whole fall: only the trade moves the front.
        QueueCase{"fall_explained_by_trades",
                  power(1, 1),
                  4,
                  {{Step::Level, 4, 10}, {Step::Trade, 3, 0}, {Step::Level, 10, 7}},
                  1},
        // A rise changes nothing in front.
        QueueCase{"rise", power(2, 1), 4, {{Step::Level, 4, 10}, {Step::Level, 10, 15}}, 4},
        // More falls than stands behind (p = 0.9 of 1.8 > back 1.5): the rest
        // comes from the front, which ends at the level.
        QueueCase{"fall_beyond_the_back", power(2, 1), 0.5, {{Step::Level, 0.5, 2}, {Step::Level, 2, 0.2}}, 0.2},
        // Two unexplained falls: the first leaves 4 − 2·16/52 in front; the
        // second (7.5, of which p ≈ 0.65 is more than the 4.6 behind) empties
        // the back, so the estimate ends at the level.
        QueueCase{"two_falls_back_runs_out",
                  power(2, 1),
                  4,
                  {{Step::Level, 4, 10}, {Step::Level, 10, 8}, {Step::Level, 8, 0.5}},
                  0.5}),
    [](const testing::TestParamInfo<QueueCase>& param) { return param.param.name; });

TEST(QueuePassedLots, FillsOnceTradesGoHalfALotPastTheOrder) {
    struct Case {
        double ahead;
        double passed;
    };
    for (const Case c : {Case{1.0, 0.0}, Case{0.0, 0.0}, Case{-0.4, 0.0}, Case{-0.5, 1.0}, Case{-1.6, 2.0}}) {
        QueuePosition position;
        position.ahead = c.ahead;
        EXPECT_EQ(position.passed_lots(), c.passed) << c.ahead;
    }
}

TEST(QueueModelShare, EmptyQueuesTakeEverythingFromBehind) {
    for (const QueueModel& model : {power(1, 1), power(2, 2), log_queue(1), log_queue(2)}) {
        EXPECT_EQ(model.share_behind(0.0, 0.0), 1.0);
    }
}

}  // namespace
}  // namespace tessaline::backtest
