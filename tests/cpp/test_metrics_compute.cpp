// Metric variables and one metrics row from a market state: the flag set, the
// no-row preconditions, the worked examples, the fold order of the total
// volumes and the zero-total error.

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "metrics/compute_metrics.hpp"
#include "metrics/metric_variables.hpp"

namespace tessaline {
namespace {

// Checks how variable names become a flag set and how compute_metrics_entry turns a market state
// and such a set into an optional row. The tests build states with MetricsState, whose chained
// calls add levels to an order book and set the last trade, then compare the returned fields with
// values worked out by hand. A row needs two levels on both sides and a trade, so a test that
// expects one sets up all three before the call. The mask below has one bit per metric and so
// selects all eight.
constexpr MetricFlags kAllFlags = 0xFF;

TEST(MetricsVariables, NamesBecomeFlagsByExactMatch) {
    struct Case {
        std::vector<std::string> names;
        MetricFlags flags;
    };
    // The result is the OR of the bits of the names that match: bestAsk 0x01 and isAggressorAsk
    // 0x80 give 0x81, and the unknown name between them adds nothing. A repeated name sets the
    // same bit again, and the order of names has no effect. Letter case, surrounding spaces and
    // underscores all prevent a match.
    const Case cases[] = {
        {{}, 0},
        {{"bestAsk"}, 0x01},
        {{"bestBid"}, 0x02},
        {{"midPrice"}, 0x04},
        {{"bestVolumeImbalance"}, 0x08},
        {{"queueImbalance"}, 0x10},
        {{"volumeImbalance"}, 0x20},
        {{"gap"}, 0x40},
        {{"isAggressorAsk"}, 0x80},
        {{"gap", "gap"}, 0x40},
        {{"bestask"}, 0},
        {{"Gap"}, 0},
        {{" gap"}, 0},
        {{"gap "}, 0},
        {{"best_ask"}, 0},
        {{""}, 0},
        {{"bestAsk", "unknown", "isAggressorAsk"}, 0x81},
        {{"isAggressorAsk", "gap", "volumeImbalance", "queueImbalance", "bestVolumeImbalance", "midPrice", "bestBid",
          "bestAsk"},
         0xFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.names));
        EXPECT_EQ(variables_to_flags(c.names), c.flags);
    }
}

// A state built from (price, quantity) levels per side, best first, and an
// optional trade; the entries live as long as the fixture.
class MetricsState {
public:
    MetricsState& asks(std::initializer_list<std::pair<double, double>> levels) { return add(levels, true); }
    MetricsState& bids(std::initializer_list<std::pair<double, double>> levels) { return add(levels, false); }
    // Appends a new entry and points the state at it, so the latest call decides the aggressor
    // while earlier entries stay in the deque.
    MetricsState& trade(bool buyer_is_maker) {
        TradeEntry& trade = trades_.emplace_back();
        trade.is_buyer_market_maker = buyer_is_maker;
        state_.last_trade = &trade;
        state_.has_last_trade = true;
        return *this;
    }
    const MarketState& state() const { return state_; }

private:
    // The sides of the book hold pointers to entries, not copies, so each level is stored in
    // levels_ and filled in before add_order sees it. Quantities should be non-zero if the call is
    // meant to add a level.
    MetricsState& add(std::initializer_list<std::pair<double, double>> levels, bool is_ask) {
        for (const auto& [price, quantity] : levels) {
            DifferenceDepthEntry& level = levels_.emplace_back();
            level.is_ask = is_ask;
            level.price = price;
            level.quantity = quantity;
            state_.order_book.add_order(&level);
        }
        return *this;
    }

    std::deque<DifferenceDepthEntry> levels_;  // a deque never moves what it holds
    std::deque<TradeEntry> trades_;
    MarketState state_;
};

// The worked example book: asks 101 (3) and 102.5 (1), bids 100 (1) and 99 (1).
MetricsState worked_example() {
    MetricsState state;
    state.asks({{101.0, 3.0}, {102.5, 1.0}}).bids({{100.0, 1.0}, {99.0, 1.0}}).trade(true);
    // last_trade points into this object's own deque. Elision or a move keeps that entry where it
    // is, whereas a copied MetricsState would still point at the entry of its source.
    return state;
}

TEST(MetricsCompute, NoRowUntilBothSidesHoldTwoLevelsAndATradeWasSeen) {
    struct Case {
        const char* name;
        int asks;
        int bids;
        bool trade;
    };
    // Each case breaks at least one precondition. Three bids with no asks show that the sides are
    // judged separately and not by their combined depth.
    const Case cases[] = {
        {"no trade yet", 2, 2, false}, {"one ask", 1, 2, true},    {"one bid", 2, 1, true},
        {"no asks", 0, 3, true},       {"empty book", 0, 0, true}, {"empty book, no trade", 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MetricsState state;
        // Prices step away from the best level (asks 101, 102 and so on, bids 100, 99 and so on),
        // so each call adds a level instead of writing to an existing one.
        for (int i = 0; i < c.asks; ++i) state.asks({{101.0 + i, 1.0}});
        for (int i = 0; i < c.bids; ++i) state.bids({{100.0 - i, 1.0}});
        if (c.trade) state.trade(false);
        // The empty set and a single metric are tried as well, because a missing row must not
        // depend on what was selected.
        for (const MetricFlags flags : {MetricFlags{0}, MetricFlags{0x01}, kAllFlags}) {
            EXPECT_FALSE(compute_metrics_entry(state.state(), flags).has_value());
        }
    }
}

TEST(MetricsCompute, WorkedExampleWithEveryMetric) {
    const MetricsState state = worked_example();
    const std::optional<OrderBookMetricsEntry> row = compute_metrics_entry(state.state(), kAllFlags);
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->best_ask, 101.0);
    EXPECT_EQ(row->best_bid, 100.0);
    EXPECT_EQ(row->mid_price, 100.5);
    // Bid minus ask over their sum at the best level: (1 - 3) / (1 + 3) = -0.5. A negative value
    // means more volume on the ask side.
    EXPECT_EQ(row->best_volume_imbalance, -0.5);
    EXPECT_EQ(row->queue_imbalance, 0.0);
    // Bids total 1 + 1 = 2 and asks 3 + 1 = 4. The expectation is left as an expression so that it
    // rounds to the same double as the result, -1/3 having no exact form.
    EXPECT_EQ(row->volume_imbalance, (2.0 - 4.0) / 6.0);
    // The asks step from 101 to 102.5, by 1.5, and the bids from 100 to 99, by 1.0; the expected
    // gap is the difference, 0.5.
    EXPECT_EQ(row->gap, 0.5);
    // The buyer was the maker, so the seller took the liquidity and the aggressor is on the ask
    // side.
    EXPECT_TRUE(row->is_aggressor_ask);
}

TEST(MetricsCompute, OnlySelectedFieldsAreFilled) {
    const MetricsState state = worked_example();
    const OrderBookMetricsEntry all = *compute_metrics_entry(state.state(), kAllFlags);
    const double all_values[7] = {all.best_ask,        all.best_bid,         all.mid_price, all.best_volume_imbalance,
                                  all.queue_imbalance, all.volume_imbalance, all.gap};
    // The bit number also indexes kMetricVariables and the two value arrays, so all of them must
    // list the metrics in the same order. Bit 7 is the boolean metric, which has no place in the
    // arrays: with it selected, all seven numbers must be zero.
    for (unsigned bit = 0; bit < 8; ++bit) {
        SCOPED_TRACE(kMetricVariables[bit].name);
        const OrderBookMetricsEntry row = *compute_metrics_entry(state.state(), static_cast<MetricFlags>(1u << bit));
        const double values[7] = {row.best_ask,        row.best_bid,         row.mid_price, row.best_volume_imbalance,
                                  row.queue_imbalance, row.volume_imbalance, row.gap};
        for (unsigned field = 0; field < 7; ++field) {
            EXPECT_EQ(values[field], field == bit ? all_values[field] : 0.0) << "field " << field;
        }
        EXPECT_EQ(row.is_aggressor_ask, bit == 7);
    }
    // Selecting nothing still gives a row, because a missing one is kept for the preconditions.
    const OrderBookMetricsEntry none = *compute_metrics_entry(state.state(), 0);
    const double none_values[7] = {
        none.best_ask,        none.best_bid,         none.mid_price, none.best_volume_imbalance,
        none.queue_imbalance, none.volume_imbalance, none.gap};
    for (const double value : none_values) EXPECT_EQ(value, 0.0) << "an empty flag set gives a row of zeros";
    EXPECT_FALSE(none.is_aggressor_ask);
}

TEST(MetricsCompute, QueueImbalanceCountsLevels) {
    struct Case {
        int asks;
        int bids;
        double expected;
    };
    // Bid levels minus ask levels over all levels: 5 asks and 3 bids give (3 - 5) / 8 = -0.25, and
    // 2 asks and 6 bids give 4 / 8 = 0.5.
    const Case cases[] = {{5, 3, -0.25}, {3, 5, 0.25}, {2, 2, 0.0}, {2, 6, 0.5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.asks << " asks, " << c.bids << " bids");
        MetricsState state;
        for (int i = 0; i < c.asks; ++i) state.asks({{101.0 + i, 1.0}});
        for (int i = 0; i < c.bids; ++i) state.bids({{100.0 - i, 1.0}});
        state.trade(false);
        EXPECT_EQ(compute_metrics_entry(state.state(), QUEUE_IMBALANCE)->queue_imbalance, c.expected);
    }
}

TEST(MetricsCompute, AggressorFlagFollowsTheLatestTrade) {
    MetricsState state = worked_example();  // its trade has the buyer as maker
    EXPECT_TRUE(compute_metrics_entry(state.state(), IS_AGGRESSOR_ASK)->is_aggressor_ask);
    // The book stays as it was; only the last trade changes, so the flag has to be read from it
    // afresh.
    state.trade(false);
    EXPECT_FALSE(compute_metrics_entry(state.state(), IS_AGGRESSOR_ASK)->is_aggressor_ask);
}

// The totals are left folds from 0.0 in side order: with 1e16 first, the ones
// after it are lost to rounding; summed the other way they would count.
TEST(MetricsCompute, TotalVolumesAreFoldedBestLevelFirst) {
    MetricsState state;
    state.bids({{100.0, 1e16}, {99.0, 1.0}, {98.0, 1.0}}).asks({{101.0, 1.0}, {102.0, 1.0}}).trade(false);
    const double bid_volume = 1e16;  // ((0 + 1e16) + 1) + 1 rounds back to 1e16
    const double ask_volume = 2.0;
    EXPECT_EQ(compute_metrics_entry(state.state(), VOLUME_IMBALANCE)->volume_imbalance,
              (bid_volume - ask_volume) / (ask_volume + bid_volume));
    // Doubles near 1e16 are 2 apart, so adding 1 lands half-way and rounds back to the even
    // neighbour, 1e16. Adding the ones first gives 2, which survives as 1e16 + 2, so the two fold
    // orders really differ on these quantities.
    EXPECT_NE(bid_volume, (1.0 + 1.0) + 1e16);
}

TEST(MetricsCompute, ZeroTotalVolumeFailsOnlyWhenSelected) {
    MetricsState state;
    // The bids sum to 1 - 1 = 0 and the asks to 2 - 2 = 0, so the total is exactly zero. Negative
    // quantities still count as levels, which keeps the row preconditions met, and the best levels
    // sum to 1 + 2 = 3, so only the total volume can raise the error.
    state.bids({{100.0, 1.0}, {99.0, -1.0}}).asks({{101.0, 2.0}, {102.0, -2.0}}).trade(false);
    try {
        compute_metrics_entry(state.state(), kAllFlags);
        FAIL() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Total volume is zero, cannot calculate volume imbalance");
    }
    // The same book gives a row once the volume bit is cleared, so the zero check belongs to that
    // metric and not to the whole row.
    EXPECT_TRUE(compute_metrics_entry(state.state(), kAllFlags & ~VOLUME_IMBALANCE).has_value());
}

TEST(MetricsCompute, NonFiniteValuesPassThroughTheFormulas) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    MetricsState state;
    state.bids({{100.0, nan}, {99.0, 1.0}}).asks({{101.0, 1.0}, {103.0, 1.0}}).trade(false);
    const OrderBookMetricsEntry row = *compute_metrics_entry(state.state(), kAllFlags);  // NaN total is not zero
    EXPECT_TRUE(std::isnan(row.best_volume_imbalance));
    EXPECT_TRUE(std::isnan(row.volume_imbalance));
    // The gap uses prices only, so the NaN quantity does not reach it: the ask step of 2 less the
    // bid step of 1 gives 1.
    EXPECT_EQ(row.gap, 1.0);
}

}  // namespace
}  // namespace tessaline
