// Many strategies over one walk: the walk hands a row only to the
// strategies whose resting prices it can concern, which must give exactly
// the fills of handing every row to every strategy (its plain twin), over
// many generated recordings and random orders; and the sweep's steps and
// checks. (The sweep's schedule is tested against a loop over Backtest in
// tests/python/test_sweep.py.)

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <span>
#include <stdexcept>
#include <vector>

#include "backtest/event_source.hpp"
#include "backtest/market_event.hpp"
#include "backtest/market_walk.hpp"
#include "backtest/strategy_state.hpp"
#include "backtest/sweep.hpp"
#include "common/work_pacer.hpp"

namespace tessaline::backtest {
namespace {

// A snapshot, then depth messages around a walking mid (bids before asks)
// and trades at or near the best prices; times rise by 1 to 20.
std::vector<MarketEvent> generated_rows(std::uint32_t seed, int messages) {
    std::mt19937 rng(seed);
    const auto pick = [&rng](int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng); };
    std::vector<MarketEvent> rows;
    std::int64_t time = 1000;
    int mid = 1000;
    for (int i = 1; i <= 5; ++i) {
        rows.push_back(MarketEvent{time, time, double(mid - i), 10.0, RowKind::Snapshot, Side::Buy, false, i == 1});
    }
    for (int i = 1; i <= 5; ++i) {
        rows.push_back(MarketEvent{time, time, double(mid + i), 10.0, RowKind::Snapshot, Side::Sell, i == 5, false});
    }
    for (int message = 0; message < messages; ++message) {
        time += pick(1, 20);
        const std::int64_t local = time + pick(0, 3);
        if (pick(0, 9) == 0) mid += pick(0, 1) == 0 ? -1 : 1;
        const int changes = pick(1, 4);
        for (int change = 0; change < changes; ++change) {
            const Side side = change < changes / 2 ? Side::Buy : Side::Sell;
            const double price = side == Side::Buy ? mid - pick(1, 4) : mid + pick(1, 4);
            rows.push_back(MarketEvent{time, local, price, double(pick(0, 15)), RowKind::Depth, side,
                                       change == changes - 1, false});
        }
        if (pick(0, 2) == 0) {
            const Side aggressor = pick(0, 1) == 0 ? Side::Buy : Side::Sell;
            const double price = aggressor == Side::Buy ? mid + pick(0, 2) : mid - pick(0, 2);
            rows.push_back(MarketEvent{time, local, price, double(pick(1, 8)), RowKind::Trade, aggressor, true, false});
        }
    }
    return rows;
}

std::vector<QueueModel> models() {
    return {QueueModel{}, QueueModel{QueueModel::Kind::Power, 2.0, 1}, QueueModel{QueueModel::Kind::Power, 1.0, 2},
            QueueModel{QueueModel::Kind::Power, 3.0, 3}, QueueModel{QueueModel::Kind::Log, 1.0, 1}};
}

// Steps `strategies` through the rows with random orders (the same for any
// walk, from `seed`) and returns each strategy's fills.
std::vector<std::vector<FillRow>> run(const std::vector<MarketEvent>& rows, bool every_row, std::uint32_t seed,
                                      const MatchingTerms& terms, std::size_t count) {
    VectorEventSource source(rows);
    const std::vector<FundingRate> funding{{2000, 0.001}, {4000, -0.002}};
    MarketWalk walk(source, terms, funding, false);
    walk.hand_every_row(every_row);
    std::vector<StrategyState> strategies;
    for (std::size_t s = 0; s < count; ++s) strategies.emplace_back(terms, models()[s % models().size()]);
    std::mt19937 rng(seed);
    const auto pick = [&rng](int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng); };
    WorkPacer pacer(nullptr, WorkPacer::Thread::Caller);
    std::int64_t next_id = 1;
    for (std::int64_t now = 1000;; now += 37) {
        walk.exchange_until(now - terms.response_latency, std::span<StrategyState>(strategies), false, pacer);
        for (StrategyState& strategy : strategies) {
            while (strategy.next_response() <= now) strategy.deliver();
        }
        while (walk.find_unit() && walk.unit_time() <= now) walk.show_unit();
        if (!walk.find_unit()) break;
        const double mid = walk.last_mid();
        if (std::isnan(mid)) continue;
        for (StrategyState& strategy : strategies) {
            strategy.begin_step();
            if (pick(0, 2) == 0) strategy.cancel(next_id - pick(1, 6), now);
            const Side side = pick(0, 1) == 0 ? Side::Buy : Side::Sell;
            const double price = side == Side::Buy ? std::floor(mid) - pick(-1, 3) : std::ceil(mid) + pick(-1, 3);
            const TimeInForce tif = pick(0, 5) == 0   ? TimeInForce::IOC
                                    : pick(0, 1) == 0 ? TimeInForce::GTX
                                                      : TimeInForce::GTC;
            strategy.send(next_id++, side, pick(0, 20) == 0 ? OrderKind::Market : OrderKind::Limit, tif, price,
                          double(pick(1, 4)), now);
        }
    }
    walk.exchange_until(kNever, std::span<StrategyState>(strategies), false, pacer);
    std::vector<std::vector<FillRow>> fills;
    for (StrategyState& strategy : strategies) {
        while (strategy.next_response() != kNever) strategy.deliver();
        fills.push_back(strategy.fills());
    }
    return fills;
}

void expect_same(const std::vector<std::vector<FillRow>>& got, const std::vector<std::vector<FillRow>>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t s = 0; s < got.size(); ++s) {
        ASSERT_EQ(got[s].size(), want[s].size()) << "strategy " << s;
        for (std::size_t i = 0; i < got[s].size(); ++i) {
            const FillRow& a = got[s][i];
            const FillRow& b = want[s][i];
            EXPECT_TRUE(a.order_id == b.order_id && a.side == b.side && a.price == b.price &&
                        a.quantity == b.quantity && a.maker == b.maker && a.fee == b.fee &&
                        a.exchange_time == b.exchange_time && a.local_time == b.local_time &&
                        a.position == b.position && a.balance == b.balance)
                << "strategy " << s << ", fill " << i;
        }
    }
}

TEST(WalkOfManyStrategies, HandsRowsOnlyWhereTheyConcernWithThePlainTwinsFills) {
    std::size_t fills = 0;
    for (std::uint32_t seed = 1; seed <= 40; ++seed) {
        MatchingTerms terms;
        terms.partial_fills = seed % 3 == 0;
        terms.entry_latency = seed % 4;
        terms.response_latency = seed % 5;
        terms.account.maker_fee = -0.0001;
        terms.account.taker_fee = 0.0005;
        const std::vector<MarketEvent> rows = generated_rows(seed, 300);
        const auto filtered = run(rows, false, seed, terms, 12);
        expect_same(filtered, run(rows, true, seed, terms, 12));
        for (const auto& strategy : filtered) fills += strategy.size();
    }
    EXPECT_GT(fills, 2000U);
}

TEST(SweepSteps, ActWhileRowsRemainUnseen) {
    EXPECT_EQ(step_times(100, 350, 100), (std::vector<std::int64_t>{200, 300}));
    EXPECT_EQ(step_times(100, 300, 100), (std::vector<std::int64_t>{200}));
    EXPECT_TRUE(step_times(100, 100, 100).empty());
    EXPECT_TRUE(step_times(100, 350, 0).empty());
}

TEST(SweepChecks, RefuseWhatCannotRun) {
    const auto settings = [] {
        SweepSettings result;
        result.queues = {QueueModel{}};
        result.strategies = {QuoteParameters{1.0, 1.0, 1.0, 0.0, 5.0}};
        return result;
    };
    struct Case {
        const char* what;
        void (*change)(SweepSettings&);
    };
    const Case cases[] = {
        {"every", [](SweepSettings& s) { s.every = 0; }},
        {"queue model", [](SweepSettings& s) { s.queues.clear(); }},
        {"finite", [](SweepSettings& s) { s.strategies[0].skew = std::nan(""); }},
        {"lot", [](SweepSettings& s) { s.strategies[0].qty = 0.4; }},
        {"reference",
         [](SweepSettings& s) {
             s.reference = SweepSettings::Reference::PerStep;
             s.steps = 3;
         }},
    };
    for (const Case& c : cases) {
        SweepSettings changed = settings();
        c.change(changed);
        VectorEventSource source(generated_rows(1, 10));
        EXPECT_THROW(Sweep(source, changed), std::invalid_argument) << c.what;
    }
}

}  // namespace
}  // namespace tessaline::backtest
