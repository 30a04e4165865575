// Many strategies over one walk: the walk hands a row only to the
// strategies whose resting prices it can concern, which must give exactly
// the fills of handing every row to every strategy (its plain twin), over
// many generated recordings and random orders; the sweep's steps and
// checks; and its statistics without the fills and records they come from. (The sweep's schedule is tested against a
// loop over Backtest in tests/python/test_sweep.py.)

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <span>
#include <stdexcept>
#include <vector>

#include "backtest/backtest_result.hpp"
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
    // Equal seeds give equal rows within one build. The standard leaves the distribution's
    // algorithm open, so rows may differ between libraries; the tests therefore compare two runs
    // and pin no generated value.
    std::mt19937 rng(seed);
    const auto pick = [&rng](int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng); };
    std::vector<MarketEvent> rows;
    std::int64_t time = 1000;
    int mid = 1000;
    // Bids 999 down to 995, then asks 1001 up to 1005. The last flag is set on the first of these
    // ten rows and the one before it on the tenth, so both sides form one snapshot.
    for (int i = 1; i <= 5; ++i) {
        rows.push_back(MarketEvent{time, time, double(mid - i), 10.0, RowKind::Snapshot, Side::Buy, false, i == 1});
    }
    for (int i = 1; i <= 5; ++i) {
        rows.push_back(MarketEvent{time, time, double(mid + i), 10.0, RowKind::Snapshot, Side::Sell, i == 5, false});
    }
    for (int message = 0; message < messages; ++message) {
        time += pick(1, 20);
        // The lag of 0 to 3 can exceed the gap between messages, so local times may step back:
        // 1010 + 3 is followed by 1011 + 0.
        const std::int64_t local = time + pick(0, 3);
        // One message in ten moves the mid by 1. Levels the move leaves outside mid ± 1 to 4 get
        // no row until the mid comes back, so stale prices can remain.
        if (pick(0, 9) == 0) mid += pick(0, 1) == 0 ? -1 : 1;
        const int changes = pick(1, 4);
        for (int change = 0; change < changes; ++change) {
            // Integer division puts bids first and gives asks the odd row: 1 change is one ask, 3
            // are one bid and two asks.
            const Side side = change < changes / 2 ? Side::Buy : Side::Sell;
            const double price = side == Side::Buy ? mid - pick(1, 4) : mid + pick(1, 4);
            rows.push_back(MarketEvent{time, local, price, double(pick(0, 15)), RowKind::Depth, side,
                                       change == changes - 1, false});
        }
        // About a third of the messages are followed by a trade that shares their times and is a
        // message of its own.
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
    // One rate of each sign. 300 messages at a mean gap of 10.5 end near 4150, so both times
    // usually fall within the recording.
    const std::vector<FundingRate> funding{{2000, 0.001}, {4000, -0.002}};
    MarketWalk walk(source, terms, funding, false);
    // The only difference between the two runs that a test compares; everything below must stay
    // independent of it.
    walk.hand_every_row(every_row);
    std::vector<StrategyState> strategies;
    // Models are dealt in turn: with 12 strategies the first two models get three strategies each,
    // the other three get two.
    for (std::size_t s = 0; s < count; ++s) strategies.emplace_back(terms, models()[s % models().size()]);
    // Orders have a generator of their own, and no draw below depends on a fill. Otherwise one
    // differing fill would shift all later orders and hide where the runs parted.
    std::mt19937 rng(seed);
    const auto pick = [&rng](int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng); };
    WorkPacer pacer(nullptr, WorkPacer::Thread::Caller);
    // One counter numbers the orders of all strategies, so equal ids in two runs mean the same
    // strategy at the same step.
    std::int64_t next_id = 1;
    for (std::int64_t now = 1000;; now += 37) {
        // Each step has a fixed order: exchange, responses, market data, then new orders. With a
        // response latency of 4, the step at 1037 takes the exchange to 1033 before handing over
        // the responses due by 1037.
        walk.exchange_until(now - terms.response_latency, std::span<StrategyState>(strategies), false, pacer);
        for (StrategyState& strategy : strategies) {
            while (strategy.next_response() <= now) strategy.deliver();
        }
        while (walk.find_unit() && walk.unit_time() <= now) walk.show_unit();
        // Once every unit has been shown the loop ends before any order is sent, so no strategy
        // acts after the last row.
        if (!walk.find_unit()) break;
        const double mid = walk.last_mid();
        // Without a mid there is no price to quote around. The whole step is skipped for all
        // strategies, with no draws taken.
        if (std::isnan(mid)) continue;
        for (StrategyState& strategy : strategies) {
            strategy.begin_step();
            if (pick(0, 2) == 0) strategy.cancel(next_id - pick(1, 6), now);
            const Side side = pick(0, 1) == 0 ? Side::Buy : Side::Sell;
            // The -1 lets an order reach past the mid. At a mid of 1000.5 buys fall on 997 to 1001
            // and sells on 1000 to 1004, so some can trade at once and others rest.
            const double price = side == Side::Buy ? std::floor(mid) - pick(-1, 3) : std::ceil(mid) + pick(-1, 3);
            // One order in six is IOC; the rest split evenly, 5 in 12 each for GTX and GTC.
            const TimeInForce tif = pick(0, 5) == 0   ? TimeInForce::IOC
                                    : pick(0, 1) == 0 ? TimeInForce::GTX
                                                      : TimeInForce::GTC;
            strategy.send(next_id++, side, pick(0, 20) == 0 ? OrderKind::Market : OrderKind::Limit, tif, price,
                          double(pick(1, 4)), now);
        }
    }
    // The loop stops the exchange short by the response latency, so the remainder is played here.
    // The responses still due are then delivered before the fills are read.
    walk.exchange_until(kNever, std::span<StrategyState>(strategies), false, pacer);
    std::vector<std::vector<FillRow>> fills;
    for (StrategyState& strategy : strategies) {
        while (strategy.next_response() != kNever) strategy.deliver();
        fills.push_back(strategy.fills());
    }
    return fills;
}

// `got` is the filtered walk and `want` its plain twin. The sizes are asserted first because the
// loops index both. Doubles are compared exactly, and since position and balance are part of a
// fill, an earlier difference in fees or funding shows up too.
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

// The remainders by 3, 4 and 5 repeat together only after 60 seeds, so each of the 40 seeds has
// its own mix of partial fills and latencies.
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
    // Two runs without fills would also be equal. The floor, about 50 fills a seed, keeps the
    // comparison from passing on nothing.
    EXPECT_GT(fills, 2000U);
}

// Steps fall at start + k * every for k from 1, strictly before the end: 300 is a step when the
// end is 350 but not when it is 300. An interval of 0 gives no steps.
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
    // The changes capture nothing, so they convert to plain function pointers. `what` only labels
    // a failure; the exception's text is not checked.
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
        // Each case alters a fresh copy, so one change cannot cause the next case's exception. The
        // constructor itself must throw, as run() is never called.
        SweepSettings changed = settings();
        c.change(changed);
        VectorEventSource source(generated_rows(1, 10));
        EXPECT_THROW(Sweep(source, changed), std::invalid_argument) << c.what;
    }
}

// The statistics' fields, bit for bit (NaN equal to NaN).
std::vector<std::uint64_t> bits_of(const BacktestStats& stats) {
    // A field added to BacktestStats must be listed here too, or the comparison passes over it.
    std::vector<std::uint64_t> out{static_cast<std::uint64_t>(stats.fills)};
    for (const double value :
         {stats.net_pnl, stats.gross_pnl, stats.fees, stats.funding, stats.maker_share, stats.traded_quantity,
          stats.traded_value, stats.largest_position, stats.max_drawdown, stats.sharpe}) {
        // Comparing bits also tells 0.0 from -0.0, which == would not.
        out.push_back(std::bit_cast<std::uint64_t>(value));
    }
    return out;
}

// A sweep that keeps no fill and no record draws its statistics from
// running sums: exactly those of the run that keeps them, and those that
// compute_stats (Backtest's) draws from the kept fills and records.
TEST(SweepStatistics, RunningSumsGiveTheStatisticsOfTheKeptFillsAndRecords) {
    std::size_t fills = 0;
    for (std::uint32_t seed = 1; seed <= 20; ++seed) {
        SweepSettings settings;
        settings.terms.partial_fills = seed % 2 == 0;
        settings.terms.entry_latency = seed % 3;
        settings.terms.response_latency = seed % 4;
        settings.terms.account = AccountTerms{Contract::Linear, 1.0, -0.0001, 0.0005, 1000.0};
        settings.funding = {{2000, 0.001}, {4000, -0.002}};
        settings.queues = models();
        settings.strategies = {{0.0, 0.0, 1.0, 0.0, 5.0}, {1.0, 2.0, 1.0, 0.3, 3.0}, {2.0, 0.5, 2.0, -0.5, 4.0}};
        // Steps lie 14 to 33 apart, a different interval for each seed.
        settings.every = 13 + seed;
        const std::vector<MarketEvent> rows = generated_rows(seed, 300);
        const auto run_keeping = [&](bool keep) {
            // Both runs start from the same settings and rows, each with its own source; only the
            // two keep flags differ, and they change together.
            SweepSettings changed = settings;
            changed.keep_fills = keep;
            changed.keep_records = keep;
            VectorEventSource source(rows);
            return Sweep(source, std::move(changed)).run();
        };
        const SweepResult kept = run_keeping(true);
        const SweepResult bare = run_keeping(false);
        EXPECT_TRUE(bare.fills.empty() && bare.record_times.empty());
        ASSERT_EQ(bare.steps, kept.steps);
        // There is one record more than there are steps. The last one supplies the final equity
        // passed to compute_stats below.
        ASSERT_EQ(kept.record_times.size(), kept.steps + 1);
        const std::size_t count = kept.stats.size();
        ASSERT_EQ(bare.stats.size(), count);
        for (std::size_t row = 0; row < count; ++row) {
            EXPECT_EQ(bits_of(bare.stats[row]), bits_of(kept.stats[row])) << "seed " << seed << ", row " << row;
            std::vector<FillRow> own;
            for (std::size_t i = 0; i < kept.fills.size(); ++i) {
                // Fills of all rows share one list, and fill_rows names the row of each. Picking
                // them out in order keeps the row's own sequence.
                if (kept.fill_rows[i] == row) own.push_back(kept.fills[i]);
            }
            std::vector<StepRecord> records(kept.record_times.size());
            // Equity is stored record by record with `count` values in each: with 15 rows, row 4
            // of record 2 is at 2 * 15 + 4 = 34. Only equity is set; the records' other fields
            // keep their defaults.
            for (std::size_t i = 0; i < records.size(); ++i) records[i].equity = kept.equity[i * count + row];
            // The account's figures are the sweep's own; those drawn from the fills and records are compared.
            const BacktestStats drawn =
                compute_stats(own, records, Account(), 0.0, kept.equity[(records.size() - 1) * count + row]);
            const BacktestStats& got = kept.stats[row];
            EXPECT_EQ(got.fills, drawn.fills);
            // Compared by bits, here and for sharpe, because a NaN on both sides must count as
            // equal.
            EXPECT_EQ(std::bit_cast<std::uint64_t>(got.maker_share), std::bit_cast<std::uint64_t>(drawn.maker_share));
            EXPECT_EQ(got.largest_position, drawn.largest_position);
            EXPECT_EQ(std::bit_cast<std::uint64_t>(got.sharpe), std::bit_cast<std::uint64_t>(drawn.sharpe));
            fills += own.size();
        }
    }
    // At least some 25 fills a seed, so the statistics were not merely those of idle strategies.
    EXPECT_GT(fills, 500U);
}

}  // namespace
}  // namespace tessaline::backtest
