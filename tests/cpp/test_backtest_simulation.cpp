// The order simulation over rows built in the test: orders on arrival, the
// resting fills, latencies, the strategy's view against the exchange's
// book, partial fills, ids, accounting and the results.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "backtest/backtest.hpp"
#include "backtest/event_source.hpp"
#include "backtest/event_window.hpp"
#include "backtest/market_event.hpp"

namespace tessaline::backtest {
namespace {

// Builds short sequences of market rows by hand, runs them through a Backtest together with a few
// orders, and checks order states, fills, clocks and money against values worked out in the tests.
// The row builders give exchange and local time the same value; tests about delayed rows shift the
// local time afterwards. Simulation ties a source to a backtest, and a test then alternates elapse
// or wait with send and cancel before reading the result. Later tests run a seeded random walk to
// check that fills, position and balance agree, that the strategy's book follows the received
// rows, and that rounding matches the standard library.
MarketEvent level(std::int64_t time, Side side, double price, double quantity, bool ends = true) {
    return MarketEvent{time, time, price, quantity, RowKind::Depth, side, ends, false};
}
// The side is that of the aggressor, not of the resting order it hits: a trade with Side::Sell
// uses up bids. A trade is a complete message of its own, so it can follow a depth message without
// changing where that one ends.
MarketEvent trade(std::int64_t time, Side aggressor, double price, double quantity) {
    return MarketEvent{time, time, price, quantity, RowKind::Trade, aggressor, true, false};
}
// Takes the start flag before the end flag, while the MarketEvent it fills has them the other way
// round. Swapping them would clear the book at the last row of a run instead of the first.
MarketEvent snapshot(std::int64_t time, Side side, double price, double quantity, bool starts, bool ends) {
    return MarketEvent{time, time, price, quantity, RowKind::Snapshot, side, ends, starts};
}

// Bids 99 (5), 98 (5); asks 101 (2), 102 (3), at time 0, as one snapshot run.
std::vector<MarketEvent> opening_book() {
    // Price 100 is left empty between the best bid of 99 and the best ask of 101, so an order
    // there rests with no queue ahead of it. The tests below rely on these quantities.
    return {snapshot(0, Side::Buy, 99, 5, true, false), snapshot(0, Side::Buy, 98, 5, false, false),
            snapshot(0, Side::Sell, 101, 2, false, false), snapshot(0, Side::Sell, 102, 3, false, true)};
}

BacktestSettings settings(bool partial_fills = false) {
    BacktestSettings result;
    result.terms.partial_fills = partial_fills;
    return result;
}

// A source and a simulation over it.
struct Simulation {
    Simulation(std::vector<MarketEvent> events, const BacktestSettings& settings)
        : source(std::move(events)), backtest(source, settings) {}
    // Members are initialised in the order they are declared, so the source has to stand before
    // the backtest that is constructed from it.
    VectorEventSource source;
    Backtest backtest;

    // Searches the orders the strategy currently lists and returns nullptr if none has the id. The
    // scan does not stop at a match, so when a cancelled order and its replacement share an id,
    // the one listed last is returned. An ended order leaves the list after a further step, so
    // look it up right after the step in which it ended.
    const Order* find(std::int64_t id) const {
        const Order* found = nullptr;
        for (const std::uint32_t slot : backtest.strategy().listed()) {
            if (backtest.strategy().order(slot).id == id) found = &backtest.strategy().order(slot);
        }
        return found;
    }
};

// Appends without sorting, so the added rows must already be in time order and not earlier than
// the ones before them.
std::vector<MarketEvent> with(std::vector<MarketEvent> events, const std::vector<MarketEvent>& more) {
    events.insert(events.end(), more.begin(), more.end());
    return events;
}

// ---- orders on arrival ----

struct Fill {
    double price;
    double quantity;
    bool maker;
};

// One order sent into the opening book, with the status and the fills it must show one step later.
// Market orders carry price 0, which plays no part in their outcome.
struct ArrivalCase {
    std::string name;
    bool partial_fills;
    Side side;
    OrderKind kind;
    TimeInForce tif;
    double price;
    double quantity;
    OrderStatus status;
    std::vector<Fill> fills;
};

class OnArrival : public testing::TestWithParam<ArrivalCase> {};

TEST_P(OnArrival, FillsRestsOrExpires) {
    const ArrivalCase& c = GetParam();
    // The row at 100 lies beyond the two steps of 10 and touches neither best price. It keeps data
    // ahead of the clock, so that both elapse calls return true.
    Simulation simulation(with(opening_book(), {level(100, Side::Buy, 97, 1)}), settings(c.partial_fills));
    Backtest& backtest = simulation.backtest;
    ASSERT_TRUE(backtest.elapse(10));
    backtest.send(1, c.side, c.price, c.quantity, c.tif, c.kind);
    ASSERT_TRUE(backtest.elapse(10));
    const Order* order = simulation.find(1);
    ASSERT_NE(order, nullptr);
    EXPECT_EQ(order->status, c.status);
    const BacktestResult result = backtest.result();
    // The count is asserted before the loop, which indexes both lists with the same i.
    ASSERT_EQ(result.fills.size(), c.fills.size());
    for (std::size_t i = 0; i < c.fills.size(); ++i) {
        EXPECT_EQ(result.fills[i].price, c.fills[i].price) << i;
        EXPECT_EQ(result.fills[i].quantity, c.fills[i].quantity) << i;
        EXPECT_EQ(result.fills[i].maker, c.fills[i].maker) << i;
        EXPECT_EQ(result.fills[i].side, c.side);
    }
}

using K = OrderKind;
using T = TimeInForce;
using S = OrderStatus;

// The book has 2 at 101 and 3 at 102 to sell, 5 at 99 and 5 at 98 to buy. With partial fills off,
// a buy of 4 at 101 fills in full although the level shows 2. With them on, an IOC at 101 gets 2
// and ends as Expired despite its fill, and a market buy of 10 gets 2 + 3 and loses the other 5.
// FOK depends on the total in reach: a sell of 11 finds 5 + 5 = 10 and takes nothing.
INSTANTIATE_TEST_SUITE_P(
    EveryKindAndTif, OnArrival,
    testing::Values(
        // No partial fills: a taker fills in full at the opposite best.
        ArrivalCase{"gtc_crossing_takes", false, Side::Buy, K::Limit, T::GTC, 101, 4, S::Filled, {{101, 4, false}}},
        ArrivalCase{
            "gtc_above_takes_at_best", false, Side::Buy, K::Limit, T::GTC, 105, 4, S::Filled, {{101, 4, false}}},
        ArrivalCase{"gtx_crossing_expires", false, Side::Buy, K::Limit, T::GTX, 101, 1, S::Expired, {}},
        ArrivalCase{"ioc_crossing_takes", false, Side::Buy, K::Limit, T::IOC, 102, 4, S::Filled, {{101, 4, false}}},
        ArrivalCase{"fok_crossing_takes", false, Side::Buy, K::Limit, T::FOK, 101, 4, S::Filled, {{101, 4, false}}},
        ArrivalCase{"gtc_below_rests", false, Side::Buy, K::Limit, T::GTC, 100, 1, S::Open, {}},
        ArrivalCase{"gtx_below_rests", false, Side::Buy, K::Limit, T::GTX, 100, 1, S::Open, {}},
        ArrivalCase{"ioc_below_expires", false, Side::Buy, K::Limit, T::IOC, 100, 1, S::Expired, {}},
        ArrivalCase{"fok_below_expires", false, Side::Buy, K::Limit, T::FOK, 100, 1, S::Expired, {}},
        ArrivalCase{"market_buy", false, Side::Buy, K::Market, T::GTC, 0, 7, S::Filled, {{101, 7, false}}},
        ArrivalCase{"market_sell", false, Side::Sell, K::Market, T::GTC, 0, 7, S::Filled, {{99, 7, false}}},
        ArrivalCase{"sell_gtx_crossing_expires", false, Side::Sell, K::Limit, T::GTX, 99, 1, S::Expired, {}},
        ArrivalCase{"sell_gtc_crossing_takes", false, Side::Sell, K::Limit, T::GTC, 98, 2, S::Filled, {{99, 2, false}}},
        ArrivalCase{"sell_gtc_above_rests", false, Side::Sell, K::Limit, T::GTC, 100, 1, S::Open, {}},
        // Partial fills: takers walk the levels.
        ArrivalCase{
            "partial_ioc_keeps_what_fills", true, Side::Buy, K::Limit, T::IOC, 101, 4, S::Expired, {{101, 2, false}}},
        ArrivalCase{"partial_ioc_two_levels",
                    true,
                    Side::Buy,
                    K::Limit,
                    T::IOC,
                    102,
                    4,
                    S::Filled,
                    {{101, 2, false}, {102, 2, false}}},
        ArrivalCase{"partial_fok_short_expires", true, Side::Buy, K::Limit, T::FOK, 101, 4, S::Expired, {}},
        ArrivalCase{"partial_fok_enough_fills",
                    true,
                    Side::Buy,
                    K::Limit,
                    T::FOK,
                    102,
                    4,
                    S::Filled,
                    {{101, 2, false}, {102, 2, false}}},
        ArrivalCase{"partial_gtc_rests_the_rest",
                    true,
                    Side::Buy,
                    K::Limit,
                    T::GTC,
                    101,
                    4,
                    S::PartiallyFilled,
                    {{101, 2, false}}},
        ArrivalCase{"partial_market_walks_then_expires",
                    true,
                    Side::Buy,
                    K::Market,
                    T::GTC,
                    0,
                    10,
                    S::Expired,
                    {{101, 2, false}, {102, 3, false}}},
        ArrivalCase{"partial_market_fok_short_expires", true, Side::Sell, K::Market, T::FOK, 0, 11, S::Expired, {}},
        ArrivalCase{"partial_sell_walks",
                    true,
                    Side::Sell,
                    K::Limit,
                    T::IOC,
                    98,
                    7,
                    S::Filled,
                    {{99, 5, false}, {98, 2, false}}}),
    [](const testing::TestParamInfo<ArrivalCase>& param) { return param.param.name; });

TEST(OnArrivalEmptySide, MarketOrderExpiresAndLimitRests) {
    // No ask exists here, so a buy has nothing to trade with whatever its price. The market order
    // has no price to rest at and expires, while the limit at 1000 stays open. The row at 100
    // again keeps the data from ending during the test.
    const std::vector<MarketEvent> bids_only = {level(0, Side::Buy, 99, 5), level(100, Side::Buy, 98, 1)};
    Simulation simulation(bids_only, settings());
    ASSERT_TRUE(simulation.backtest.elapse(10));
    simulation.backtest.send(1, Side::Buy, 0, 1, T::GTC, K::Market);
    simulation.backtest.send(2, Side::Buy, 1000, 1, T::GTC, K::Limit);  // crosses nothing
    ASSERT_TRUE(simulation.backtest.elapse(10));
    EXPECT_EQ(simulation.find(1)->status, S::Expired);
    EXPECT_EQ(simulation.find(2)->status, S::Open);
}

// ---- the three resting-fill conditions ----

struct RestingCase {
    // An order of quantity 1 that first rests, then the rows that may or may not fill it. A fill
    // must come as maker and at the order's own price, even if the other side moved through it.
    std::string name;
    Side side;
    double price;
    std::vector<MarketEvent> later;  // after the order rests, from time 50
    bool fills;
};

class RestingFill : public testing::TestWithParam<RestingCase> {};

// The order rests at the front of an empty level or behind the level's 5 lots.
TEST_P(RestingFill, OnlyWhenTheConditionsHold) {
    const RestingCase& c = GetParam();
    std::vector<MarketEvent> events = with(opening_book(), c.later);
    // Far below the prices under test, this row changes no outcome and leaves data ahead while the
    // order is sent and checked.
    events.push_back(level(1000, Side::Buy, 90, 1));
    Simulation simulation(events, settings());
    Backtest& backtest = simulation.backtest;
    ASSERT_TRUE(backtest.elapse(10));
    backtest.send(1, c.side, c.price, 1, T::GTC, K::Limit);
    ASSERT_TRUE(backtest.elapse(10));
    // The clock stands at 20 here, before the later rows at 50. Checking that the order is open
    // shows that any fill seen afterwards came from those rows and not from its arrival.
    ASSERT_EQ(simulation.find(1)->status, S::Open);
    // Runs past the last row, where elapse returns false, so its result is not asserted.
    backtest.elapse(2000);
    const BacktestResult result = backtest.result();
    ASSERT_EQ(result.fills.size(), c.fills ? 1U : 0U);
    if (c.fills) {
        EXPECT_TRUE(result.fills[0].maker);
        EXPECT_EQ(result.fills[0].price, c.price);  // its own price, whatever took it
        EXPECT_EQ(result.fills[0].quantity, 1.0);
    }
}

// A buy at 99 joins behind 5 lots. A trade of 5 there uses up the queue exactly and leaves nothing
// for the order; one more lot then fills it. If the level is first cut to 1, at most 1 lot can
// still be ahead, so a trade of 1 clears it and the next one fills. On the sell side, 2 lots wait
// at 101: a trade of 2 does not fill the order, a trade of 3 does. Trades by an aggressor on the
// order's own side do not count.
INSTANTIATE_TEST_SUITE_P(
    Conditions, RestingFill,
    testing::Values(
        RestingCase{"ask_falls_to_price", Side::Buy, 100, {level(50, Side::Sell, 100, 1)}, true},
        RestingCase{"ask_falls_below_price",
                    Side::Buy,
                    100,
                    {level(50, Side::Sell, 101, 0, false), level(50, Side::Sell, 99.0, 1)},
                    true},
        RestingCase{"ask_stays_above", Side::Buy, 100, {level(50, Side::Sell, 101, 9)}, false},
        RestingCase{"seller_trade_below", Side::Buy, 100, {trade(50, Side::Sell, 99, 1)}, true},
        RestingCase{"buyer_trade_below_does_not", Side::Buy, 100, {trade(50, Side::Buy, 99, 1)}, false},
        RestingCase{"trade_at_price_front_of_queue", Side::Buy, 100, {trade(50, Side::Sell, 100, 1)}, true},
        RestingCase{"trade_at_price_behind_queue", Side::Buy, 99, {trade(50, Side::Sell, 99, 5)}, false},
        RestingCase{"trades_use_up_the_queue",
                    Side::Buy,
                    99,
                    {trade(50, Side::Sell, 99, 5), trade(51, Side::Sell, 99, 1)},
                    true},
        RestingCase{"level_cut_then_trade",
                    Side::Buy,
                    99,
                    {level(50, Side::Buy, 99, 1), trade(51, Side::Sell, 99, 1), trade(52, Side::Sell, 99, 1)},
                    true},
        RestingCase{"bid_rises_to_sell", Side::Sell, 100, {level(50, Side::Buy, 100, 1)}, true},
        RestingCase{"buyer_trade_above_sell", Side::Sell, 100, {trade(50, Side::Buy, 101, 1)}, true},
        RestingCase{"seller_trade_above_sell_does_not", Side::Sell, 100, {trade(50, Side::Sell, 101, 1)}, false},
        RestingCase{"sell_behind_queue", Side::Sell, 101, {trade(50, Side::Buy, 101, 2)}, false},
        RestingCase{"sell_queue_used_up", Side::Sell, 101, {trade(50, Side::Buy, 101, 3)}, true}),
    [](const testing::TestParamInfo<RestingCase>& param) { return param.param.name; });

TEST(RestingFill, PartialFillsTakeTheTradeBeyondTheQueue) {
    // A buy of 5 behind 3 lots at 99 (the level is lowered to 3 first).
    const std::vector<MarketEvent> events =
        with(opening_book(), {level(40, Side::Buy, 99, 3), trade(60, Side::Sell, 99, 4), trade(70, Side::Sell, 99, 2),
                              trade(80, Side::Sell, 99, 10)});
    // The same rows give different fills in the two modes. The trade of 4 passes the 3 lots ahead
    // by 1. With partial fills on, the order gets that 1, then the whole trade of 2, then the last
    // 2 out of the trade of 10. With them off, it fills as a single 5.
    for (const bool partial : {false, true}) {
        Simulation simulation(events, settings(partial));
        // Stepping to 45 puts the cut at 40 behind the order, which therefore joins behind 3 lots
        // and not the 5 of the opening book.
        ASSERT_TRUE(simulation.backtest.elapse(45));
        simulation.backtest.send(1, Side::Buy, 99, 5, T::GTC, K::Limit);
        simulation.backtest.elapse(1000);
        const BacktestResult result = simulation.backtest.result();
        std::vector<double> quantities;
        for (const FillRow& fill : result.fills) quantities.push_back(fill.quantity);
        EXPECT_EQ(quantities, partial ? std::vector<double>({1, 2, 2}) : std::vector<double>({5})) << partial;
        EXPECT_EQ(result.fills.back().position, 5.0);
    }
}

// ---- latencies ----

struct LatencyCase {
    // The time at which the ask reaches 100, and whether the buy must then count as taker. The
    // order arrives at 15, so times up to and including 15 make it a taker.
    std::string name;
    std::int64_t ask_time;  // when the ask falls to the order's price
    bool taker;             // the order met the ask on arrival
};

class EntryLatency : public testing::TestWithParam<LatencyCase> {};

// A buy at 100 sent at 10 with an entry latency of 5 reaches the exchange
// at 15, after every row stamped up to 15 and before any later one.
TEST_P(EntryLatency, OrderMeetsRowsStampedUpToItsArrival) {
    const LatencyCase& c = GetParam();
    BacktestSettings latent = settings();
    latent.terms.entry_latency = 5;
    // Until the ask reaches 100 the best ask is 101 and the buy has nothing to meet. The fill
    // therefore comes either on arrival or from this row, and the maker flag tells which of the
    // two it was.
    Simulation simulation(with(opening_book(), {level(c.ask_time, Side::Sell, 100, 1), level(500, Side::Buy, 90, 1)}),
                          latent);
    ASSERT_TRUE(simulation.backtest.elapse(10));
    ASSERT_EQ(simulation.backtest.now(), 10);
    simulation.backtest.send(1, Side::Buy, 100, 1, T::GTC, K::Limit);
    simulation.backtest.elapse(1000);
    const BacktestResult result = simulation.backtest.result();
    ASSERT_EQ(result.fills.size(), 1U);
    EXPECT_EQ(result.fills[0].maker, !c.taker);
    // The later of the two events decides the fill time. An ask that moved at 8 or 13 still waits
    // for the order at 15; one that moves at 16 finds the order resting and fills it at 16.
    EXPECT_EQ(result.fills[0].exchange_time, std::max<std::int64_t>(c.ask_time, 15));
}

// The pair 15 and 16 pins down the boundary: a row with the same stamp as the arrival is applied
// before the order, the next stamp after it.
INSTANTIATE_TEST_SUITE_P(Ordering, EntryLatency,
                         testing::Values(LatencyCase{"row_before_sending", 8, true},
                                         LatencyCase{"row_while_travelling", 13, true},
                                         LatencyCase{"row_at_arrival", 15, true},
                                         LatencyCase{"row_after_arrival", 16, false}),
                         [](const testing::TestParamInfo<LatencyCase>& param) { return param.param.name; });

TEST(ResponseLatency, TheStrategyHearsOfAFillLater) {
    BacktestSettings latent = settings();
    latent.terms.entry_latency = 2;
    latent.terms.response_latency = 7;
    // Rows reach the strategy 3 after they happen.
    std::vector<MarketEvent> events =
        with(opening_book(), {trade(30, Side::Sell, 98, 1), level(100, Side::Buy, 90, 1)});
    // Only the local times move, so the exchange still acts at the original stamps. The backtest
    // clock is the strategy's, which is why it starts at 3 and not at 0.
    for (MarketEvent& event : events) event.local_time = event.exchange_time + 3;
    Simulation simulation(events, latent);
    Backtest& backtest = simulation.backtest;
    ASSERT_EQ(backtest.now(), 3);
    backtest.elapse(7);  // 10
    // Sent at 10, the order reaches the exchange at 10 + 2 = 12, and the answer is back at 12 + 7
    // = 19. Until then the strategy sees it as Sent.
    backtest.send(1, Side::Buy, 99, 1, T::GTC, K::Limit);
    ASSERT_EQ(simulation.find(1)->status, S::Sent);
    backtest.elapse(8);  // 18: accepted at 12, heard at 19
    EXPECT_EQ(simulation.find(1)->status, S::Sent);
    backtest.elapse(1);  // 19
    EXPECT_EQ(simulation.find(1)->status, S::Open);
    std::int64_t heard = -1;
    // Steps of 1 find the exact moment the fill becomes known. The trade at 98 is below the buy at
    // 99, so it fills the order without regard to the 5 lots ahead. The loop condition steps the
    // clock once more after the fill is heard, so the time is kept in a variable and not read from
    // now() afterwards.
    while (backtest.elapse(1) && heard < 0) {
        if (backtest.strategy().account().position == 1.0) heard = backtest.now();
    }
    EXPECT_EQ(heard, 37);  // filled by the trade at 30, heard 7 later
    const BacktestResult result = backtest.result();
    ASSERT_EQ(result.fills.size(), 1U);
    EXPECT_EQ(result.fills[0].exchange_time, 30);
    EXPECT_EQ(result.fills[0].local_time, 37);
}

TEST(Wait, WakesAtTheNextRowOrResponse) {
    BacktestSettings latent = settings();
    // With a response latency of 4, answers fall between the rows at 0, 20 and 40, so each wake-up
    // below has one distinct cause.
    latent.terms.response_latency = 4;
    Simulation simulation(with(opening_book(), {level(20, Side::Buy, 97, 1), level(40, Side::Buy, 96, 1)}), latent);
    Backtest& backtest = simulation.backtest;
    ASSERT_TRUE(backtest.wait(std::nullopt));  // the opening book, at 0
    EXPECT_EQ(backtest.now(), 0);
    EXPECT_EQ(backtest.best_price(Side::Sell), 101);
    // The buy at 95 is below the asks in this test and stays open, so its acceptance is the one
    // response to wait for.
    backtest.send(1, Side::Buy, 95, 1, T::GTC, K::Limit);
    ASSERT_TRUE(backtest.wait(std::nullopt));  // its acceptance, heard at 4
    EXPECT_EQ(backtest.now(), 4);
    // The timeout counts from the present time: 4 + 10 = 14, which comes before the row at 20.
    ASSERT_TRUE(backtest.wait(10));  // nothing until 14
    EXPECT_EQ(backtest.now(), 14);
    ASSERT_TRUE(backtest.wait(std::nullopt));
    EXPECT_EQ(backtest.now(), 20);
    // False means that the data has ended, not that nothing happened: the clock still moves to 40.
    EXPECT_FALSE(backtest.wait(std::nullopt));  // the last row reaches the strategy
    EXPECT_EQ(backtest.now(), 40);
    EXPECT_FALSE(backtest.elapse(10));
    // Six equals the number of wait and elapse calls above, with the two that return false
    // counted.
    EXPECT_EQ(backtest.records().size(), 6U);
}

// ---- the strategy's view against the exchange's book ----

// One message crosses the book between its rows (a bid at 102 over the ask at
// 101, then the bid removed and the ask moved): the exchange matches after
// every row, the strategy never sees the crossed book.
TEST(View, NeverCrossedInsideAMessageWhileMatchingFollowsEveryRow) {
    std::vector<MarketEvent> events = opening_book();
    const std::vector<MarketEvent> message = {level(50, Side::Buy, 102, 1, false), level(50, Side::Buy, 102, 0, false),
                                              level(50, Side::Sell, 101, 0, false),
                                              level(50, Side::Sell, 103, 1, true)};
    events.insert(events.end(), message.begin(), message.end());
    events.push_back(level(60, Side::Buy, 97, 1));
    Simulation simulation(events, settings());
    Backtest& backtest = simulation.backtest;
    ASSERT_TRUE(backtest.elapse(10));
    // The sell rests at 102, and the bid at 102 exists for just one row of the message at 50.
    // Matching on the state after the whole message would miss it, because the next row removes
    // that bid again.
    backtest.send(1, Side::Sell, 102, 1, T::GTC, K::Limit);
    while (backtest.wait(std::nullopt)) {
        // Checked at each wake-up that returns true. The bid of 102 over the ask of 101 would show
        // here if the view were updated row by row inside a message.
        EXPECT_LT(backtest.best_price(Side::Buy), backtest.best_price(Side::Sell)) << backtest.now();
    }
    const BacktestResult result = backtest.result();
    ASSERT_EQ(result.fills.size(), 1U);
    EXPECT_EQ(result.fills[0].exchange_time, 50);
    EXPECT_TRUE(result.fills[0].maker);
    EXPECT_EQ(backtest.best_price(Side::Sell), 102);  // 102 (3) is the best ask left
}

TEST(View, ASnapshotRunReplacesTheWholeBook) {
    std::vector<MarketEvent> events = opening_book();
    // The first row of the run carries the start flag, which drops the old levels; no rows with
    // quantity 0 are sent for 99, 98, 101 or 102. The run ends with the ask, so both sides are
    // replaced within one message.
    events.push_back(snapshot(50, Side::Buy, 95, 1, true, false));
    events.push_back(snapshot(50, Side::Sell, 96, 2, false, true));
    events.push_back(level(60, Side::Buy, 94, 1));
    Simulation simulation(events, settings());
    Backtest& backtest = simulation.backtest;
    ASSERT_TRUE(backtest.elapse(10));
    backtest.send(1, Side::Buy, 97, 1, T::GTC, K::Limit);  // rests below the ask of 101
    // Moves the clock to 55, after the run at 50 and before the bid at 60, so there is exactly one
    // level a side.
    ASSERT_TRUE(backtest.elapse(45));
    EXPECT_EQ(backtest.view().levels(Side::Buy), 1U);
    EXPECT_EQ(backtest.view().levels(Side::Sell), 1U);
    EXPECT_EQ(backtest.best_price(Side::Sell), 96);
    EXPECT_EQ(backtest.quantity_at(99, Side::Buy), 0.0);
    const BacktestResult result = backtest.result();
    ASSERT_EQ(result.fills.size(), 1U);  // the new ask of 96 is under the buy at 97
    EXPECT_EQ(result.fills[0].price, 97);
}

// ---- ids ----

TEST(Ids, ALiveIdIsRefusedUnlessItsCancelWasSent) {
    Simulation simulation(with(opening_book(), {level(100, Side::Buy, 90, 1)}), settings());
    Backtest& backtest = simulation.backtest;
    ASSERT_TRUE(backtest.elapse(10));
    backtest.send(1, Side::Buy, 95, 1, T::GTC, K::Limit);
    // The first order has been sent and not cancelled, so its id is taken even though no response
    // has been heard yet.
    EXPECT_THROW(backtest.send(1, Side::Buy, 94, 1, T::GTC, K::Limit), std::invalid_argument);
    backtest.cancel(7);  // unknown: nothing
    backtest.cancel(1);
    backtest.cancel(1);  // already being cancelled: nothing
    // Accepted at the same clock time as the cancel: sending the cancel is enough to free the id,
    // without waiting for the exchange to confirm it.
    backtest.send(1, Side::Buy, 94, 1, T::GTC, K::Limit);
    ASSERT_TRUE(backtest.elapse(10));
    std::vector<std::pair<double, OrderStatus>> seen;
    for (const std::uint32_t slot : backtest.strategy().listed()) {
        seen.emplace_back(backtest.strategy().order(slot).price, backtest.strategy().order(slot).status);
    }
    // Both orders have id 1, so they are told apart by price. The cancelled one is still listed
    // after the step in which it ended, ahead of its replacement.
    EXPECT_EQ(seen, (std::vector<std::pair<double, OrderStatus>>{{95, S::Cancelled}, {94, S::Open}}));
    ASSERT_TRUE(backtest.elapse(10));
    EXPECT_EQ(backtest.strategy().listed().size(), 1U);  // the ended one is no longer listed
    // Id 2 has not been used, so the refusal here is due to the quantity and not to the id.
    EXPECT_THROW(backtest.send(2, Side::Buy, 94, 0.4, T::GTC, K::Limit), std::invalid_argument);
}

// ---- accounting ----

struct RoundTripCase {
    // The same two fills valued under different contracts. Gross profit and fees are expected as
    // separate numbers, with a rebate counted as a negative fee.
    std::string name;
    Contract contract;
    double contract_size;
    double expected_gross;
    double expected_fees;
};

class RoundTrip : public testing::TestWithParam<RoundTripCase> {};

// Buy 2 at 100 as taker (fee 0.1 %), sell 2 at 110 as maker (rebate 0.02 %).
TEST_P(RoundTrip, AccountingIdentities) {
    const RoundTripCase& c = GetParam();
    BacktestSettings terms = settings();
    // The last three values are the maker fee, the taker fee and the starting balance. The maker
    // fee is negative, so a resting fill adds to the balance.
    terms.terms.account = AccountTerms{c.contract, c.contract_size, -0.0002, 0.001, 1000.0};
    // At 50 the ask moves from 100 to 111 and the bid rises to 109, which leaves room for a sell
    // at 110 to rest. The buyer's trade at 111 is above that price and fills it. The row at 70
    // keeps data ahead of the second order.
    const std::vector<MarketEvent> events = {level(0, Side::Buy, 99, 5),           level(0, Side::Sell, 100, 5),
                                             level(50, Side::Sell, 100, 0, false), level(50, Side::Sell, 111, 5, false),
                                             level(50, Side::Buy, 109, 5),         trade(60, Side::Buy, 111, 1),
                                             level(70, Side::Buy, 108, 1)};
    Simulation simulation(events, terms);
    Backtest& backtest = simulation.backtest;
    ASSERT_TRUE(backtest.elapse(10));
    backtest.send(1, Side::Buy, 100, 2, T::GTC, K::Limit);
    ASSERT_TRUE(backtest.elapse(45));
    // GTX would expire if it crossed, so this order can fill as maker or not at all. The bid of
    // 109 is one below it.
    backtest.send(2, Side::Sell, 110, 2, T::GTX, K::Limit);
    backtest.elapse(100);
    const BacktestResult result = backtest.result();
    ASSERT_EQ(result.fills.size(), 2U);
    EXPECT_FALSE(result.fills[0].maker);
    EXPECT_TRUE(result.fills[1].maker);
    EXPECT_NEAR(result.fills[0].fee + result.fills[1].fee, c.expected_fees, 1e-12);
    EXPECT_NEAR(result.stats.fees, c.expected_fees, 1e-12);
    EXPECT_NEAR(result.stats.gross_pnl, c.expected_gross, 1e-12);
    EXPECT_NEAR(result.stats.net_pnl, c.expected_gross - c.expected_fees, 1e-12);
    // For the linear contract of size 1, gross is 2 · 10 = 20 and fees are 0.2 − 0.044 = 0.156, so
    // the balance ends at 1000 + 20 − 0.156 = 1019.844.
    EXPECT_NEAR(result.fills[1].balance, 1000.0 + c.expected_gross - c.expected_fees, 1e-12);
    EXPECT_EQ(result.fills[1].position, 0.0);
    EXPECT_EQ(result.stats.largest_position, 2.0);
    // One of two fills, and 2 of 4 in quantity, were made as maker. A share by traded value would
    // differ, at 220 / 420.
    EXPECT_EQ(result.stats.maker_share, 0.5);
    EXPECT_EQ(result.stats.traded_quantity, 4.0);
}

INSTANTIATE_TEST_SUITE_P(
    Contracts, RoundTrip,
    testing::Values(RoundTripCase{"linear", Contract::Linear, 1.0, 2 * (110.0 - 100.0), 200 * 0.001 + 220 * -0.0002},
                    RoundTripCase{"linear_contract_size", Contract::Linear, 0.5, 0.5 * 2 * (110.0 - 100.0),
                                  0.5 * (200 * 0.001 + 220 * -0.0002)},
                    // a long q from p1 to p2 earns q·c·(1/p1 − 1/p2); value = |q|·c/p
                    RoundTripCase{"inverse", Contract::Inverse, 10.0, 2 * 10.0 * (1 / 100.0 - 1 / 110.0),
                                  20.0 / 100 * 0.001 + 20.0 / 110 * -0.0002}),
    [](const testing::TestParamInfo<RoundTripCase>& param) { return param.param.name; });

TEST(Accounting, EquityMarksAnOpenPositionAtTheMid) {
    for (const Contract contract : {Contract::Linear, Contract::Inverse}) {
        BacktestSettings terms = settings();
        // Fees and starting balance are zero, so the equity consists of the open position's profit
        // alone.
        terms.terms.account = AccountTerms{contract, 10.0, 0.0, 0.0, 0.0};
        Simulation simulation(with(opening_book(), {level(50, Side::Sell, 103, 1), level(60, Side::Buy, 90, 1)}),
                              terms);
        Backtest& backtest = simulation.backtest;
        ASSERT_TRUE(backtest.elapse(10));
        backtest.send(1, Side::Buy, 0, 3, T::GTC, K::Market);  // 3 at 101
        ASSERT_TRUE(backtest.elapse(10));
        // The clock is at 20, before the ask changes at 50, and the simulated buy has not moved
        // the best ask, so the mid is 100. Bought at 101, the linear position stands at 3 · 10 ·
        // (100 − 101) = −30. The inverse one uses the difference of the reciprocals.
        const double mid = (99.0 + 101.0) / 2;
        const double expected =
            contract == Contract::Linear ? 3 * 10.0 * (mid - 101.0) : 3 * 10.0 * (1 / 101.0 - 1 / mid);
        EXPECT_NEAR(backtest.equity(), expected, 1e-12);
        EXPECT_NEAR(backtest.records().back().equity, expected, 1e-12);
    }
}

TEST(Accounting, FundingPaysOnThePositionAtTheExchange) {
    BacktestSettings terms = settings();
    // Pairs of time and rate. The first falls before the order is sent at 10 and must cost
    // nothing; the other two fall while the short is open.
    terms.funding = {{5, 0.5}, {40, 0.001}, {80, -0.002}};
    terms.terms.account.contract_size = 2.0;
    Simulation simulation(with(opening_book(), {level(60, Side::Buy, 97, 1), level(100, Side::Buy, 96, 1)}), terms);
    Backtest& backtest = simulation.backtest;
    ASSERT_TRUE(backtest.elapse(10));                       // no position at 5: nothing paid
    backtest.send(1, Side::Sell, 0, 3, T::GTC, K::Market);  // short 3 at 99
    backtest.elapse(200);
    const BacktestResult result = backtest.result();
    const double mid = 100.0;
    // A positive amount is paid and a negative one received. The short of 3 receives 3 · 100 · 2 ·
    // 0.001 = 0.6 at 40 and pays 1.2 at 80, so the total is 0.6. The bid added at 60 lies below
    // the best one and leaves the mid at 100.
    const double paid = -3 * mid * 2.0 * 0.001 + -3 * mid * 2.0 * -0.002;
    EXPECT_NEAR(result.stats.funding, paid, 1e-12);
    // The balance is cash and does not mark the open short: the sale brings in 3 · 99 · 2 = 594,
    // and funding takes 0.6 of it.
    EXPECT_NEAR(backtest.strategy().account().balance, 3 * 99 * 2.0 - paid, 1e-12);
}

// ---- the fills add up: a quoting loop over a random walk ----

// Messages around a mid that walks: each first removes the levels the new
// mid would leave crossed, then changes a few levels on the right side.
std::vector<MarketEvent> random_walk(std::uint32_t seed, int messages) {
    // The standard fixes the output of this generator for a given seed, so the same arguments give
    // the same rows on each platform. Adding or reordering a draw changes the whole walk after it.
    std::mt19937 random(seed);
    std::vector<MarketEvent> events;
    std::map<double, double> bids;
    std::map<double, double> asks;
    double mid = 1000;
    std::int64_t time = 0;
    for (int m = 0; m < messages; ++m) {
        time += 1 + static_cast<std::int64_t>(random() % 20);
        // Moves the mid by −2 to 2. The draw is unsigned and must become an int before 2 is
        // subtracted, or small draws would wrap to huge values.
        mid += static_cast<double>(static_cast<int>(random() % 5) - 2);
        std::vector<MarketEvent> rows;
        // Bids at or above the new mid go first, and asks at or below it after them. Since these
        // removals precede the new levels, adding a level cannot cross the book inside the
        // message. erase returns the next iterator, so the loop does not advance it a second time.
        for (auto it = bids.lower_bound(mid); it != bids.end(); it = bids.erase(it)) {
            rows.push_back(level(time, Side::Buy, it->first, 0, false));
        }
        for (auto it = asks.begin(); it != asks.end() && it->first <= mid; it = asks.erase(it)) {
            rows.push_back(level(time, Side::Sell, it->first, 0, false));
        }
        const int changes = 1 + static_cast<int>(random() % 4);
        for (int r = 0; r < changes; ++r) {
            const bool ask = random() % 2 == 0;
            // New asks lie 1 to 4 above the mid and new bids 1 to 4 below it, so the two sides
            // cannot meet.
            const double price =
                ask ? mid + 1 + static_cast<double>(random() % 4) : mid - 1 - static_cast<double>(random() % 4);
            const double quantity = static_cast<double>(random() % 4);
            (ask ? asks : bids)[price] = quantity;
            // Quantity 0 means the level is gone, so the map drops it as the book does. The row is
            // sent even if that price had no level, which lets the walk cover removals of absent
            // levels too.
            if (quantity == 0) (ask ? asks : bids).erase(price);
            rows.push_back(level(time, ask ? Side::Sell : Side::Buy, price, quantity, false));
        }
        // There is at least one change per message, so rows is not empty here. Just the last row
        // ends the message.
        rows.back().ends_message = true;
        events.insert(events.end(), rows.begin(), rows.end());
        // On average one message in three is followed by a trade with the same stamp. A seller
        // trades one below the mid and a buyer one above, where resting quotes are likely to be.
        if (random() % 3 == 0) {
            const bool sell = random() % 2 == 0;
            events.push_back(trade(time, sell ? Side::Sell : Side::Buy, sell ? mid - 1 : mid + 1,
                                   1 + static_cast<double>(random() % 5)));
        }
    }
    return events;
}

TEST(Results, FillsAddUpToThePositionAndBalance) {
    for (const QueueModel queue :
         {QueueModel{}, QueueModel{QueueModel::Kind::Power, 2.0, 1}, QueueModel{QueueModel::Kind::Log, 1.0, 2}}) {
        for (const bool partial : {false, true}) {
            BacktestSettings terms = settings(partial);
            terms.queue = queue;
            terms.terms.entry_latency = 3;
            terms.terms.response_latency = 2;
            terms.terms.account = AccountTerms{Contract::Linear, 1.0, -0.0001, 0.0005, 100.0};
            Simulation simulation(random_walk(7, 3000), terms);
            Backtest& backtest = simulation.backtest;
            std::int64_t id = 0;
            while (backtest.elapse(25)) {
                const double bid = backtest.best_price(Side::Buy);
                const double ask = backtest.best_price(Side::Sell);
                // Written as a negation so that a NaN price also skips the round: comparisons with
                // NaN are false.
                if (!(bid < ask)) continue;
                // Covers the two newest orders. When the last round sent just one, or none, some
                // of these ids have been cancelled before or do not exist, and such a cancel does
                // nothing. Fresh ids from ++id mean that no send can be refused for reusing one.
                backtest.cancel(id - 1);
                backtest.cancel(id);
                const double position = backtest.strategy().account().position;
                if (position < 5) backtest.send(++id, Side::Buy, bid, 1, T::GTX, K::Limit);
                if (position > -5) backtest.send(++id, Side::Sell, ask, 1, T::GTX, K::Limit);
            }
            const BacktestResult result = backtest.result();
            ASSERT_GT(result.fills.size(), 20U);
            double position = 0.0;
            // Must equal the starting balance given in the account terms above, since the fills
            // are summed up from it.
            double balance = 100.0;
            double fees = 0.0;
            for (const FillRow& fill : result.fills) {
                const double q = fill.side == Side::Buy ? fill.quantity : -fill.quantity;
                position += q;
                // A buy takes its price out of the balance, a sell puts it in, and the fee is
                // subtracted in both cases. A maker buy of 1 at 999 has the fee −0.0999, so 100
                // becomes 100 − 999 + 0.0999 = −898.9001.
                balance -= q * fill.price + fill.fee;
                fees += fill.fee;
                EXPECT_NEAR(fill.position, position, 1e-9);
                EXPECT_NEAR(fill.balance, balance, 1e-6);
                // The response latency of 2 is the least delay between a fill and the strategy
                // hearing of it.
                EXPECT_GE(fill.local_time, fill.exchange_time + 2);
            }
            EXPECT_NEAR(backtest.strategy().account().position, position, 1e-9);
            EXPECT_NEAR(backtest.strategy().account().balance, balance, 1e-6);
            EXPECT_NEAR(result.stats.fees, fees, 1e-9);
            EXPECT_NEAR(result.stats.net_pnl, backtest.equity() - 100.0, 1e-9);
            // After the data ends, the strategy must have heard of all fills despite the latency,
            // so its position equals the exchange's exactly.
            EXPECT_EQ(backtest.strategy().exchange_position(), backtest.strategy().account().position);
        }
    }
}

TEST(Results, StatsOfTheRecords) {
    std::vector<StepRecord> records(4);
    // The peak of 12 followed by 9 gives the drawdown of 3; the final 11 does not reach a new
    // peak.
    const double equities[] = {10, 12, 9, 11};
    for (std::size_t i = 0; i < records.size(); ++i) records[i].equity = equities[i];
    const Account account(10.0);
    // No fills are passed, so the maker share has nothing to divide by and is NaN. The last two
    // arguments are the starting and final equity, whose difference is the net result of 1.
    const BacktestStats stats = compute_stats({}, records, account, 10.0, 11.0);
    EXPECT_EQ(stats.max_drawdown, 3.0);
    // changes 2, −3, 2: mean 1/3, sample deviation sqrt(((5/3)² + (10/3)² + (5/3)²) / 2)
    const double deviation = std::sqrt((25.0 / 9 + 100.0 / 9 + 25.0 / 9) / 2);
    EXPECT_NEAR(stats.sharpe, (1.0 / 3) / deviation, 1e-12);
    EXPECT_TRUE(std::isnan(stats.maker_share));
    EXPECT_EQ(stats.net_pnl, 1.0);
}

TEST(Settings, BadTermsAreRefused) {
    // Builds a backtest from settings that differ from the defaults in one place. The source is
    // empty, so a throw comes from construction and not from processing rows. The unchanged
    // settings in the last check show that the empty source is accepted too.
    const auto make = [](auto change) {
        BacktestSettings terms = settings();
        change(terms);
        VectorEventSource source({});
        Backtest backtest(source, terms);
    };
    EXPECT_THROW(make([](BacktestSettings& s) { s.terms.tick_size = 0; }), std::invalid_argument);
    EXPECT_THROW(make([](BacktestSettings& s) { s.terms.lot_size = std::nan(""); }), std::invalid_argument);
    EXPECT_THROW(make([](BacktestSettings& s) { s.terms.entry_latency = -1; }), std::invalid_argument);
    // Funding times must not run backwards: here 4 follows 5.
    EXPECT_THROW(make([](BacktestSettings& s) { s.funding = {{5, 0.1}, {4, 0.1}}; }), std::invalid_argument);
    EXPECT_NO_THROW(make([](BacktestSettings&) {}));
}

// The strategy's view at every step against the book of the rows received
// by then, with rows received long after they happen: the exchange runs
// thousands of rows ahead of the view, which the window keeps between them.
TEST(View, FollowsTheRowsReceivedByNowHoweverFarBehindTheExchange) {
    std::vector<MarketEvent> events = random_walk(11, 6000);
    // Messages are about 10 time units apart, so a delay of 40000 puts several thousand of them
    // between the exchange and the strategy. The exchange times stay as they are.
    for (MarketEvent& event : events) event.local_time = event.exchange_time + 40000;
    Simulation simulation(events, settings());
    Backtest& backtest = simulation.backtest;
    TickBook expected;
    std::size_t applied = 0;
    backtest.send(1, Side::Buy, 990, 1, T::GTC, K::Limit);  // the exchange's side is at work too
    // The flag is tested after the body, so the view is also compared once after the step in which
    // elapse returns false. A plain while on elapse would skip that last state.
    bool more = true;
    while (more) {
        more = backtest.elapse(37);
        // Rows received exactly at the present time belong to the view, hence the <=. The index
        // carries on from the step before, so a row is applied once.
        while (applied < events.size() && events[applied].local_time <= backtest.now()) {
            const MarketEvent& event = events[applied++];
            // The walk's prices and quantities are whole numbers and go in unrounded. It holds no
            // snapshot rows, so the expected book needs no clearing.
            if (event.kind != RowKind::Trade) expected.apply(event.side, event.price, event.quantity);
        }
        for (const Side side : {Side::Buy, Side::Sell}) {
            ASSERT_EQ(backtest.view().levels(side), expected.levels(side)) << backtest.now();
            // The best price is compared where the side has levels; the level counts above already
            // agree, so the view is not empty there either.
            if (!expected.empty(side)) {
                ASSERT_EQ(backtest.view().best(side), expected.best(side));
            }
        }
    }
    // Shows that the loop ran until the last delayed row had been received and compared, and did
    // not stop when the exchange ran out of rows.
    EXPECT_EQ(applied, events.size());
}

// Rows become ticks and lots through an inlined rounding: it must round
// every double as std::round does (halves away from zero, the sign of zero
// kept, whole, huge, infinite and NaN values as they are), bit for bit.
TEST(RowPreparation, RoundsEveryValueAsTheLibraryDoes) {
    std::mt19937_64 random(11);
    // Compares bytes because == calls 0.0 and −0.0 equal and would hide a lost sign.
    const auto same_bits = [](double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; };
    const double inf = std::numeric_limits<double>::infinity();
    // 0.49999999999999994 is the largest double below one half: adding 0.5 to it gives 1.0, so
    // rounding by floor(x + 0.5) would return 1 instead of 0. From 4503599627370496, which is
    // 2^52, doubles have no fractional part, and the value ending in 495.5 is the last one with a
    // half.
    std::vector<double> values{0.0,
                               -0.0,
                               0.5,
                               -0.5,
                               1.5,
                               -1.5,
                               2.5,
                               0.49999999999999994,
                               -0.49999999999999994,
                               4503599627370495.5,
                               -4503599627370495.5,
                               4503599627370496.0,
                               9007199254740993.0,
                               1e300,
                               -1e300,
                               inf,
                               -inf,
                               std::numeric_limits<double>::denorm_min(),
                               std::numeric_limits<double>::quiet_NaN()};
    for (int i = 0; i < 200000; ++i) {
        // Gives whole numbers from −1000000 to 1000000. The draw is unsigned, so it is cast to a
        // signed type before the subtraction.
        const double whole = static_cast<double>(static_cast<std::int64_t>(random() % 2000001) - 1000000);
        switch (i % 4) {
            case 0: values.push_back(whole + 0.5); break;  // a half exactly
            // The neighbours of an exact half, where a wrong rounding shows first. Dividing i by 4
            // makes successive visits to this case alternate between just above and just below.
            case 1: values.push_back(std::nextafter(whole + 0.5, (i / 4) % 2 == 0 ? inf : -inf)); break;
            case 2: values.push_back(whole * 0.1 / 0.1 + static_cast<double>(random() % 1000) / 1000.0); break;
            default: {  // any bit pattern
                // Random bits reach subnormal, huge, infinite and NaN values that arithmetic on
                // moderate numbers would not. memcpy reads them as a double without breaking the
                // aliasing rules.
                const std::uint64_t bits = random();
                double value = 0.0;
                std::memcpy(&value, &bits, sizeof value);
                values.push_back(value);
            }
        }
    }
    for (const double value : values) {
        const double got = round_half_away(value);
        const double want = std::round(value);
        // Two NaNs pass whatever their bits, since sign and payload are not part of the rule.
        // Other values must match bit for bit.
        ASSERT_TRUE(same_bits(got, want) || (std::isnan(got) && std::isnan(want)))
            << value << ": " << got << " against " << want;
    }
}

}  // namespace
}  // namespace tessaline::backtest
