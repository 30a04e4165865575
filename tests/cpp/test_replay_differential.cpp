// The replay's fast path (compact events over price ladders, running totals)
// against the plain one (an OrderBook and a MarketState over the decoded
// entries, compute_metrics_entry after every event): for many generated event
// sequences, every event must give the same row bit for bit, or the same
// error, under every flag set tried.

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <new>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "metrics/compute_metrics.hpp"
#include "metrics/market_state.hpp"
#include "replay/engine/replay_event.hpp"
#include "replay/sinks/metrics_rows.hpp"
#include "replay/state/text_interner.hpp"

namespace tessaline {
namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Events on a small price grid, so that replacements and removals are common,
// with zero and negative-zero quantities, negative ones (which can make a
// total volume zero), NaN now and then, and trades.
DecodedEntryList generate_events(std::mt19937_64& random, std::size_t count) {
    const double quantities[] = {0.0, -0.0, 0.0, 0.001, 0.014, 0.1, 0.2, 0.3, 1.0, 3.0, 1e16, -1.0, -0.3, -0.1, kNaN};
    const int grid = 3 + static_cast<int>(random() % 30);
    const double tick = random() % 2 == 0 ? 0.5 : 0.1;
    DecodedEntryList events;
    events.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const auto roll = random() % 100;
        if (roll < 12) {
            TradeEntry trade;
            trade.price = 100.0;
            trade.quantity = 1.0;
            trade.is_buyer_market_maker = random() % 2 == 0;
            events.emplace_back(std::in_place_index<1>, trade);
            continue;
        }
        DifferenceDepthEntry level;
        level.is_ask = roll % 2 == 0;
        level.price = 100.0 + tick * static_cast<double>(random() % static_cast<std::uint64_t>(grid));
        if (roll == 13) level.price = kNaN;
        level.quantity = quantities[random() % std::size(quantities)];
        events.emplace_back(std::in_place_index<0>, level);
    }
    return events;
}

// What one event gives: no row, a row, or an error message.
struct Outcome {
    std::vector<OrderBookMetricsEntry> rows;
    std::optional<std::string> error;
};

bool same(const OrderBookMetricsEntry& a, const OrderBookMetricsEntry& b) {
    return std::memcmp(&a, &b, offsetof(OrderBookMetricsEntry, is_aggressor_ask)) == 0 &&
           a.is_aggressor_ask == b.is_aggressor_ask;
}

std::string describe(const OrderBookMetricsEntry& r) {
    char text[512];
    std::snprintf(text, sizeof text, "row %a %a %a %a %a %a %a %d", r.best_ask, r.best_bid, r.mid_price,
                  r.best_volume_imbalance, r.queue_imbalance, r.volume_imbalance, r.gap, r.is_aggressor_ask);
    return text;
}

struct Tally {
    std::size_t rows = 0;
    std::size_t errors = 0;
};

// The plain replay: stops at the first error, as a replay does.
Outcome plain_replay(DecodedEntryList events, MetricFlags flags) {
    Outcome outcome;
    MarketState state;
    for (DecodedEntry& event : events) {
        apply_event(state, event);
        try {
            if (auto row = compute_metrics_entry(state, flags)) outcome.rows.push_back(*row);
        } catch (const std::runtime_error& error) {
            outcome.error = error.what();
            break;
        }
    }
    return outcome;
}

Outcome fast_replay(const DecodedEntryList& events, MetricFlags flags) {
    EventLog log;
    for (const DecodedEntry& event : events) log.push_back(to_replay_event(event));
    Outcome outcome;
    outcome.rows.reserve(log.size());
    try {
        replay_metrics(log, flags, outcome.rows);
    } catch (const std::runtime_error& error) {
        outcome.error = error.what();
    }
    return outcome;
}

void compare(const DecodedEntryList& events, MetricFlags flags, Tally& tally, const std::string& label) {
    const Outcome plain = plain_replay(events, flags);
    const Outcome fast = fast_replay(events, flags);
    ASSERT_EQ(plain.error, fast.error) << label;
    ASSERT_EQ(plain.rows.size(), fast.rows.size()) << label;
    for (std::size_t i = 0; i < plain.rows.size(); ++i) {
        ASSERT_TRUE(same(plain.rows[i], fast.rows[i]))
            << label << " row " << i << "\n plain: " << describe(plain.rows[i])
            << "\n fast:  " << describe(fast.rows[i]);
    }
    tally.rows += plain.rows.size();
    tally.errors += plain.error.has_value();
}

TEST(ReplayDifferential, FastPathGivesThePlainRowsBitForBit) {
    const MetricFlags flag_sets[] = {0xFF,
                                     0x00,
                                     VOLUME_IMBALANCE,
                                     VOLUME_IMBALANCE | IS_AGGRESSOR_ASK,
                                     BEST_ASK | GAP,
                                     MID_PRICE | BEST_VOLUME_IMBALANCE | QUEUE_IMBALANCE};
    std::mt19937_64 random(20240808);
    Tally tally;
    for (int sequence = 0; sequence < 400; ++sequence) {
        const std::size_t length = 50 + random() % 600;
        DecodedEntryList events = generate_events(random, length);
        for (const MetricFlags flags : flag_sets) {
            compare(events, flags, tally, "sequence " + std::to_string(sequence) + " flags " + std::to_string(flags));
            if (HasFatalFailure()) return;
        }
        // A random subset too.
        compare(events, static_cast<MetricFlags>(random() & 0xFF), tally, "sequence " + std::to_string(sequence));
        if (HasFatalFailure()) return;
    }
    // The generator must reach both outcomes for the comparison to mean anything.
    EXPECT_GT(tally.rows, 10000u);
    EXPECT_GT(tally.errors, 5u);
}

// A side whose replay failed part way (memory exhaustion) raises its failure
// at the first event it has no view for, and not before: rows due earlier,
// and an earlier metric error, come first, as in a replay on one thread.
TEST(ReplayDifferential, ASideFailureIsRaisedWhereItsViewsRunOut) {
    EventLog log;
    const ReplayEvent events[] = {
        {100.0, 1.0, EventKind::Bid, false}, {99.0, 1.0, EventKind::Bid, false}, {101.0, 1.0, EventKind::Ask, false},
        {102.0, 1.0, EventKind::Ask, false}, {0.0, 0.0, EventKind::Trade, true}, {98.0, 1.0, EventKind::Bid, false},
    };
    for (const ReplayEvent& event : events) log.push_back(event);
    SideViews bids = replay_bids(log, true);
    const SideViews asks = replay_asks(log, true);
    ASSERT_EQ(bids.views.size(), 3u);
    bids.views.pop_back();  // the third bid never got its view
    bids.failure = std::make_exception_ptr(std::bad_alloc());

    std::vector<OrderBookMetricsEntry> rows;
    EXPECT_THROW(collect_rows(log, VOLUME_IMBALANCE, bids, asks, rows), std::bad_alloc);
    EXPECT_EQ(rows.size(), 1u);  // the trade's row

    // A zero total before that event wins.
    SideViews zero_asks = asks;
    for (SideView& view : zero_asks.views) view.total_quantity = -1.0;
    SideViews one_bids = bids;
    for (SideView& view : one_bids.views) view.total_quantity = 1.0;
    rows.clear();
    EXPECT_THROW(
        {
            try {
                collect_rows(log, VOLUME_IMBALANCE, one_bids, zero_asks, rows);
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(), "Total volume is zero, cannot calculate volume imbalance");
                throw;
            }
        },
        std::runtime_error);
    EXPECT_TRUE(rows.empty());
}

// Long runs on a deep book: the running totals are reused across many
// requests, and changes land anywhere from the best level to the last.
TEST(ReplayDifferential, DeepBooksKeepTheirTotals) {
    std::mt19937_64 random(99);
    Tally tally;
    for (int sequence = 0; sequence < 4; ++sequence) {
        DecodedEntryList events;
        for (int level = 0; level < 300; ++level) {
            for (const bool is_ask : {false, true}) {
                DifferenceDepthEntry entry;
                entry.is_ask = is_ask;
                entry.price = is_ask ? 100.0 + 0.01 * level : 99.99 - 0.01 * level;
                entry.quantity = 0.001 * static_cast<double>(1 + random() % 5000);
                events.emplace_back(std::in_place_index<0>, entry);
            }
        }
        events.emplace_back(std::in_place_index<1>, TradeEntry{});
        for (int step = 0; step < 6000; ++step) {
            DifferenceDepthEntry entry;
            entry.is_ask = random() % 2 == 0;
            const double offset = 0.01 * static_cast<double>(random() % 320);
            entry.price = entry.is_ask ? 100.0 + offset : 99.99 - offset;
            entry.quantity = random() % 3 == 0 ? 0.0 : 0.001 * static_cast<double>(1 + random() % 5000);
            events.emplace_back(std::in_place_index<0>, entry);
        }
        compare(events, 0xFF, tally, "deep sequence " + std::to_string(sequence));
        if (HasFatalFailure()) return;
    }
    EXPECT_GT(tally.rows, 20000u);
}

}  // namespace
}  // namespace tessaline

namespace tessaline {
namespace {

using namespace std::string_literals;

// Texts of every length up to 40 that differ from each other in one byte at
// every offset: the word-wise equality must see each difference.
TEST(TextInterner, SameTextSeesEveryByte) {
    for (std::size_t size = 0; size <= 40; ++size) {
        const std::string base(size, 'a');
        EXPECT_TRUE(TextInterner::same_text(base, std::string(size, 'a')));
        EXPECT_FALSE(TextInterner::same_text(base, base + "a"));
        for (std::size_t at = 0; at < size; ++at) {
            std::string other = base;
            other[at] = 'b';
            EXPECT_FALSE(TextInterner::same_text(base, other)) << size << " " << at;
        }
    }
}

// The numbers given out against a plain map from text to first-seen order.
TEST(TextInterner, NumbersFollowFirstAppearance) {
    std::mt19937_64 random(5);
    const std::string pool[] = {"",
                                "a",
                                "ab",
                                "abc",
                                "abcd",
                                "abce",
                                "btcusdt@depth@0ms",
                                "btcusdt@depth@0mt",
                                "depthUpdate",
                                "depthUpdatf",
                                "BTCUSDT",
                                "BTCUSDS",
                                "x\0y"s,
                                "x\0z"s};
    TextInterner interner;
    std::map<std::string, std::uint32_t> expected{{"", 0}};
    for (int i = 0; i < 20000; ++i) {
        const std::string& text = pool[random() % std::size(pool)];
        const auto found = expected.try_emplace(text, static_cast<std::uint32_t>(expected.size())).first;
        ASSERT_EQ(interner.intern(text), found->second) << i;
        ASSERT_EQ(interner.text(found->second), text);
    }
}

}  // namespace
}  // namespace tessaline
