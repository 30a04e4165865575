// The replay cursor: a walk stepped from outside (advance until a time,
// again and again, in steps of every size) feeds its sinks exactly what one
// walk to the end feeds them, whichever book it keeps, over keys in one part
// or two (a file read in two halves); a stop leaves the event at the stop
// next. A start state goes into the book before the first step. A trade's
// event carries the trade's price and quantity only when they were kept.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "common/detail/run_both.hpp"
#include "common/work_pacer.hpp"

#include "replay/engine/keyed_events.hpp"
#include "replay/engine/replay_books.hpp"
#include "replay/engine/replay_cursor.hpp"
#include "replay/engine/side_views.hpp"
#include "test_support.hpp"

namespace tessaline {
namespace {

using test_support::TempFile;

struct NoBadRows final : RowFailureSink {
    void row_failed(std::uint64_t, std::string_view line, const char* message) override {
        ADD_FAILURE() << "bad row " << line << ": " << message;
    }
};

// A recording whose times go up by 0 to 3 a row (so many rows share one) and
// whose book thins to one level now and then; `rows` of them.
std::string recording(std::size_t rows) {
    std::string text = std::string(test_support::kHeaderMappedHeader) + "\n";
    std::uint64_t state = 12345;
    std::int64_t time = 1000;
    for (std::size_t row = 0; row < rows; ++row) {
        state = state * 6364136223846793005u + 1442695040888963407u;
        const auto draw = static_cast<std::uint32_t>(state >> 33);
        time += draw % 4;
        const std::string t = std::to_string(time);
        if (draw % 11 == 0) {
            text += "TRADE_STREAM,USD_M_FUTURES," + t + ",s,trade," + t + "," + t + ",BTCUSDT,,,,," +
                    std::to_string(100 + draw % 7) + ".5,0." + std::to_string(1 + draw % 9) + ",,7," +
                    (draw % 2 != 0 ? "1" : "0") + ",,X\n";
            continue;
        }
        const bool is_ask = (draw >> 4) % 2 != 0;
        const std::uint32_t tick = (draw >> 5) % 6;
        const double price = is_ask ? 101.0 + tick : 100.0 - tick;
        const std::string quantity = (draw >> 9) % 3 == 0 ? "0" : std::to_string(1 + (draw >> 11) % 50);
        text += "DIFFERENCE_DEPTH_STREAM,USD_M_FUTURES," + t + ",s,depthUpdate," + t + "," + t + ",BTCUSDT,1,2,3," +
                (is_ask ? "1" : "0") + "," + std::to_string(price) + "," + quantity + ",,,,,\n";
    }
    return text;
}

// Everything a sink can see of an event.
struct Seen {
    std::size_t index;
    EventKey key;
    ReplayEvent event;
    bool makes_row;
    SideView bids;
    SideView asks;
    bool buyer_is_maker;

    bool operator==(const Seen& other) const {
        auto same = [](const SideView& a, const SideView& b) {
            return a.levels == b.levels && a.best_price == b.best_price && a.second_price == b.second_price &&
                   a.best_quantity == b.best_quantity && a.total_quantity == b.total_quantity;
        };
        return index == other.index && key.timestamp_of_receive == other.key.timestamp_of_receive &&
               key.event_time == other.key.event_time && key.transaction_time == other.key.transaction_time &&
               key.kind == other.key.kind && event.kind == other.event.kind && event.price == other.event.price &&
               event.quantity == other.event.quantity &&
               event.is_buyer_market_maker == other.event.is_buyer_market_maker && makes_row == other.makes_row &&
               same(bids, other.bids) && same(asks, other.asks) && buyer_is_maker == other.buyer_is_maker;
    }
};

struct RecordingSink {
    std::vector<Seen> seen;
    std::size_t befores = 0;

    template <class Cursor>
    void before(const Cursor& cursor, const CursorStep& step) {
        EXPECT_EQ(cursor.events_passed(), step.index);  // the event is not in yet
        ++befores;
    }
    template <class Cursor>
    void after(const Cursor& cursor, const CursorStep& step, bool makes_row) {
        const BookViews views = cursor.book().views();
        seen.push_back(
            {step.index, step.key, step.event, makes_row, views.bids, views.asks, cursor.last_trade_buyer_is_maker()});
    }
};

KeyedEvents load(const std::string& path, const ReplayStart& start = {},
                 TradeNumbers trade_numbers = TradeNumbers::Kept) {
    NoBadRows failures;
    return load_keyed_events(path, start, failures, nullptr, KeyColumns::Read, trade_numbers);
}

// One walk to the end over a ladder with totals: what every stepped walk must give.
std::vector<Seen> walked_to_end(const std::string& path, const ReplayStart& start = {}) {
    KeyedEvents events = load(path, start);
    LadderBook book(true);
    ReplayCursor<LadderBook> cursor(events, ReplayCursor<LadderBook>::Mode::Drain, book);
    RecordingSink sink;
    cursor.run_to_end(sink);
    EXPECT_EQ(sink.befores, sink.seen.size());
    return sink.seen;
}

// Steps `cursor` `step` events at a time, or `step` ms at a time from the
// first event's time, checking that each stop leaves the right event next.
template <class Book>
std::vector<Seen> walked_in_steps(ReplayCursor<Book>& cursor, std::int64_t step, bool in_events) {
    RecordingSink sink;
    if (in_events) {
        const auto count = static_cast<std::size_t>(step);
        while (cursor.advance_events(sink, count)) {
            EXPECT_EQ(cursor.events_passed() % count, 0u);
            EXPECT_EQ(cursor.events_passed(), sink.seen.size());
        }
        return sink.seen;
    }
    std::int64_t until = 999;
    while (cursor.advance_until(sink, until)) {
        if (!sink.seen.empty()) {
            EXPECT_LE(sink.seen.back().key.timestamp_of_receive, until);
        }
        const std::size_t passed = cursor.events_passed();
        EXPECT_EQ(passed, sink.seen.size());
        until += step;
    }
    return sink.seen;
}

enum class BookKind { Ladder, Views };

struct StepCase {
    const char* name;
    std::size_t rows;  // past 8 MiB of rows, the file is read in two halves
    std::int64_t step;
    BookKind book;
    bool in_events = false;  // steps of `step` events, not of `step` ms
};

class SteppedCursor : public testing::TestWithParam<StepCase> {};

TEST_P(SteppedCursor, FeedsWhatOneWalkToTheEndFeeds) {
    const StepCase& c = GetParam();
    const TempFile file(std::string("cursor_") + c.name + ".csv", recording(c.rows));
    const std::vector<Seen> expected = walked_to_end(file.path());
    ASSERT_EQ(expected.size(), c.rows);

    KeyedEvents events = load(file.path());
    if (c.rows > 80000) {
        EXPECT_NE(events.later_keys.size(), 0u);  // the keys come in two parts
    }
    std::vector<Seen> stepped;
    if (c.book == BookKind::Ladder) {
        LadderBook book(true);
        ReplayCursor<LadderBook> cursor(events, ReplayCursor<LadderBook>::Mode::Drain, book);
        stepped = walked_in_steps(cursor, c.step, c.in_events);
    } else {
        const BothSides sides = replay_sides(events.events, true);
        ViewBook book(sides.bids, sides.asks);
        ReplayCursor<ViewBook> cursor(events, ReplayCursor<ViewBook>::Mode::Drain, book);
        stepped = walked_in_steps(cursor, c.step, c.in_events);
    }
    ASSERT_EQ(stepped.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) ASSERT_TRUE(stepped[i] == expected[i]) << "event " << i;
}

INSTANTIATE_TEST_SUITE_P(Steps, SteppedCursor,
                         testing::Values(StepCase{"ladder_one_ms", 3000, 1, BookKind::Ladder},
                                         StepCase{"ladder_seven_ms", 3000, 7, BookKind::Ladder},
                                         StepCase{"views_one_ms", 3000, 1, BookKind::Views},
                                         StepCase{"ladder_one_event", 3000, 1, BookKind::Ladder, true},
                                         StepCase{"views_five_events", 3000, 5, BookKind::Views, true},
                                         StepCase{"ladder_two_halves", 90000, 100, BookKind::Ladder},
                                         StepCase{"views_two_halves", 90000, 3, BookKind::Views}),
                         [](const testing::TestParamInfo<StepCase>& param) { return std::string(param.param.name); });

template <class Side>
std::vector<std::pair<double, double>> side_levels(const Side& side) {
    std::vector<std::pair<double, double>> levels;
    for (std::size_t i = 0; i < side.size(); ++i) levels.emplace_back(side.price(i), side.quantity(i));
    return levels;
}

// The book alone (compute_backtest's walk): a cursor per side, both reading
// one log at once on two threads, leaves the sides one walk's ladder leaves.
TEST(ReplayCursor, OneSideCursorsOverOneLogLeaveTheBookOfOneWalk) {
    for (const std::size_t rows : {std::size_t{3000}, std::size_t{90000}}) {
        const TempFile file("cursor_sides.csv", recording(rows));
        KeyedEvents whole = load(file.path());
        LadderBook ladder(false);
        ReplayCursor<LadderBook> one_walk(whole, ReplayCursor<LadderBook>::Mode::Drain, ladder);
        NoRows none;
        one_walk.run_to_end(none);

        const KeyedEvents events = load(file.path());
        OneSideBook<true> asks;
        OneSideBook<false> bids;
        detail::run_both(
            [&] {
                ReplayCursor<OneSideBook<true>> cursor(events.events, 0, asks, KeySource(), nullptr, 0,
                                                       WorkPacer::Thread::Helper);
                NoRows nothing;
                cursor.run_to_end(nothing);
            },
            [&] {
                ReplayCursor<OneSideBook<false>> cursor(events.events, 0, bids, KeySource());
                NoRows nothing;
                cursor.run_to_end(nothing);
                EXPECT_EQ(cursor.events_passed(), events.events.size());
                EXPECT_FALSE(cursor.makes_row());  // one side never makes a row
            });
        EXPECT_GT(bids.side().size(), 2u);
        EXPECT_EQ(side_levels(bids.side()), side_levels(ladder.ladder().bids));
        EXPECT_EQ(side_levels(asks.side()), side_levels(ladder.ladder().asks));
    }
}

TEST(ReplayCursor, AStartGoesIntoTheBookBeforeTheFirstStep) {
    const TempFile file("cursor_start.csv", recording(50));
    ReplayStart start;
    start.bids = {{90.0, 2.0}, {91.0, 1.0}};
    start.asks = {{120.0, 3.0}, {121.0, 4.0}};
    start.has_last_trade = true;
    start.last_trade_buyer_is_maker = true;
    KeyedEvents events = load(file.path(), start);
    LadderBook book(true);
    ReplayCursor<LadderBook> cursor(events, ReplayCursor<LadderBook>::Mode::Drain, book);
    EXPECT_EQ(cursor.events_passed(), 0u);
    EXPECT_TRUE(cursor.makes_row());
    EXPECT_TRUE(cursor.last_trade_buyer_is_maker());
    EXPECT_EQ(book.bid_levels(), 2u);
    EXPECT_EQ(book.ask_levels(), 2u);

    RecordingSink sink;
    EXPECT_TRUE(cursor.advance_until(sink, 0));  // before the file's first time: nothing passes, all is left
    EXPECT_TRUE(sink.seen.empty());
    cursor.run_to_end(sink);
    const std::vector<Seen> expected = walked_to_end(file.path(), start);
    ASSERT_EQ(sink.seen.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_TRUE(sink.seen[i] == expected[i]) << "event " << i;
}

TEST(ReplayCursor, WhatASinkThrowsLeavesTheCursorAfterTheEvent) {
    const TempFile file("cursor_throw.csv", recording(400));
    const std::vector<Seen> expected = walked_to_end(file.path());
    KeyedEvents events = load(file.path());
    LadderBook book(true);
    ReplayCursor<LadderBook> cursor(events, ReplayCursor<LadderBook>::Mode::Drain, book);
    struct ThrowsAt {
        std::size_t index;
        void after(const ReplayCursor<LadderBook>&, const CursorStep& step, bool) const {
            if (step.index == index) throw std::runtime_error("sink");
        }
    } throws{123};
    EXPECT_THROW(cursor.run_to_end(throws), std::runtime_error);
    EXPECT_EQ(cursor.events_passed(), 124u);
    RecordingSink sink;
    cursor.run_to_end(sink);
    ASSERT_EQ(sink.seen.size(), expected.size() - 124);
    for (std::size_t i = 0; i < sink.seen.size(); ++i) EXPECT_TRUE(sink.seen[i] == expected[i + 124]) << "event " << i;
}

TEST(ReplayCursor, ATradeCarriesItsPriceAndQuantityOnlyWhenKept) {
    const std::string trade =
        "TRADE_STREAM,USD_M_FUTURES,5,s,trade,6,7,BTCUSDT,,,,,100.5,0.25,,7,0,,X\n";  // the seller was the maker
    const TempFile file("cursor_trade.csv", std::string(test_support::kHeaderMappedHeader) + "\n" + trade);
    for (const TradeNumbers numbers : {TradeNumbers::Kept, TradeNumbers::Dropped}) {
        KeyedEvents events = load(file.path(), {}, numbers);
        LadderBook book(false);
        ReplayCursor<LadderBook> cursor(events, ReplayCursor<LadderBook>::Mode::Drain, book);
        RecordingSink sink;
        cursor.run_to_end(sink);
        ASSERT_EQ(sink.seen.size(), 1u);
        const Seen& seen = sink.seen[0];
        EXPECT_EQ(seen.event.kind, EventKind::Trade);
        EXPECT_FALSE(seen.event.is_buyer_market_maker);
        EXPECT_EQ(seen.key.kind, RowKind::Trade);
        EXPECT_EQ(seen.key.timestamp_of_receive, 5);
        EXPECT_EQ(seen.key.event_time, 6);
        EXPECT_EQ(seen.key.transaction_time, 7);
        EXPECT_EQ(seen.event.price, numbers == TradeNumbers::Kept ? 100.5 : 0.0);
        EXPECT_EQ(seen.event.quantity, numbers == TradeNumbers::Kept ? 0.25 : 0.0);
    }
}

}  // namespace
}  // namespace tessaline
