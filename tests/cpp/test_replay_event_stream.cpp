// The streamed walk against the walk over a whole load, over many generated
// files: small ones, ones that end on a block's edge, ones a whole load reads
// in two halves, compressed ones; with rows that do not decode (in either
// half), a start state, and the stopping mode. Every event a sink sees (its
// key, the book after it), the tables of `replay` (every row and time grids),
// the final state, the last trade and the bad rows reported must be the same.
// A stop of the control ends a streamed walk, and a failure of the reading
// comes before a failure of the walk, as after a whole load.

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "compression.hpp"
#include "replay/engine/event_stream.hpp"
#include "replay/engine/keyed_events.hpp"
#include "replay/engine/replay_books.hpp"
#include "replay/engine/replay_cursor.hpp"
#include "replay/sinks/columnar_replay.hpp"
#include "replay/state/bad_rows.hpp"
#include "test_support.hpp"

namespace tessaline {
namespace {

using test_support::TempFile;

struct Shape {
    std::size_t rows;
    std::uint64_t seed;
    std::size_t bad_every = 0;  // a row that does not decode every so many rows (0: none)
};

// Rows of a session whose times go up by 0 to 3 a row, whose book thins to
// one level now and then, with trades, a snapshot at the start and rows that
// do not decode where asked.
std::string recording(const Shape& shape) {
    std::string text = std::string(test_support::kHeaderMappedHeader) + "\n";
    std::uint64_t state = shape.seed * 2654435761u + 1;
    std::int64_t time = 1000;
    for (std::size_t row = 0; row < shape.rows; ++row) {
        state = state * 6364136223846793005u + 1442695040888963407u;
        const auto draw = static_cast<std::uint32_t>(state >> 33);
        time += draw % 4;
        const std::string t = std::to_string(time);
        if (shape.bad_every != 0 && row % shape.bad_every == shape.bad_every - 1) {
            text += "DIFFERENCE_DEPTH_STREAM,USD_M_FUTURES," + t + ",s,depthUpdate," + t + "," + t +
                    ",BTCUSDT,1,2,3,1,abc,1,,,,,\n";
            continue;
        }
        if (draw % 11 == 0) {
            text += "TRADE_STREAM,USD_M_FUTURES," + t + ",s,trade," + t + "," + t + ",BTCUSDT,,,,," +
                    std::to_string(100 + draw % 7) + ".5,0." + std::to_string(1 + draw % 9) + "," +
                    std::to_string(row) + ",7," + (draw % 2 != 0 ? "1" : "0") + ",,X\n";
            continue;
        }
        const bool is_ask = (draw >> 4) % 2 != 0;
        const std::uint32_t tick = (draw >> 5) % 6;
        const double price = is_ask ? 101.0 + tick : 100.0 - tick;
        const std::string quantity = (draw >> 9) % 3 == 0 ? "0" : std::to_string(1 + (draw >> 11) % 50);
        const char* stream = row < 8 ? "DEPTH_SNAPSHOT" : "DIFFERENCE_DEPTH_STREAM";
        text += std::string(stream) + ",USD_M_FUTURES," + t + ",s,depthUpdate," + t + "," + t + ",BTCUSDT,1,2,3," +
                (is_ask ? "1" : "0") + "," + std::to_string(price) + "," + quantity + ",,,,,\n";
    }
    return text;
}

struct Seen {
    std::size_t index;
    EventKey key;
    ReplayEvent event;
    bool makes_row;
    std::size_t bid_levels;
    std::size_t ask_levels;
    double best_bid;
    double best_ask;
    bool buyer_is_maker;

    bool operator==(const Seen& o) const {
        return index == o.index && key.timestamp_of_receive == o.key.timestamp_of_receive &&
               key.event_time == o.key.event_time && key.transaction_time == o.key.transaction_time &&
               key.kind == o.key.kind && event.kind == o.event.kind &&
               std::memcmp(&event.price, &o.event.price, sizeof(double)) == 0 &&
               std::memcmp(&event.quantity, &o.event.quantity, sizeof(double)) == 0 &&
               event.is_buyer_market_maker == o.event.is_buyer_market_maker && makes_row == o.makes_row &&
               bid_levels == o.bid_levels && ask_levels == o.ask_levels && best_bid == o.best_bid &&
               best_ask == o.best_ask && buyer_is_maker == o.buyer_is_maker;
    }
};

struct RecordingSink {
    std::vector<Seen> seen;
    template <class Cursor>
    void after(const Cursor& cursor, const CursorStep& step, bool makes_row) {
        const PriceLadder<>& ladder = cursor.book().ladder();
        seen.push_back({step.index, step.key, step.event, makes_row, ladder.bids.size(), ladder.asks.size(),
                        ladder.bids.size() != 0 ? ladder.bids.price(0) : -1.0,
                        ladder.asks.size() != 0 ? ladder.asks.price(0) : -1.0, cursor.last_trade_buyer_is_maker()});
    }
};

// What a walk gave: the events seen, the bad rows, the file's events and
// last trade, and whether the stopping mode stopped it.
struct Walked {
    std::vector<Seen> seen;
    std::uint64_t bad_count = 0;
    std::vector<std::uint64_t> bad_offsets;
    std::vector<std::string> bad_messages;
    std::size_t file_events = 0;
    std::optional<LastTrade> last_trade;
    bool stopped = false;
    std::string refused;  // the std::invalid_argument of the instrument choice

    void take_bad(const BadRows& bad) {
        bad_count = bad.count();
        for (const BadLine& line : bad.kept()) {
            bad_offsets.push_back(line.offset);
            bad_messages.push_back(line.message);
        }
    }
};

Walked walk_loaded(const std::string& path, const ReplayStart& start, bool stop_at_first,
                   const InstrumentChoice& choice = {}) {
    Walked out;
    BadRows bad(stop_at_first);
    try {
        KeyedEvents events = load_keyed_events(path, start, bad, nullptr, KeyColumns::Read, TradeNumbers::Kept, choice);
        out.file_events = events.file_events();
        out.last_trade = events.last_trade;
        LadderBook book(true);
        ReplayCursor<LadderBook> cursor(events, ReplayCursor<LadderBook>::Mode::Drain, book);
        RecordingSink sink;
        cursor.run_to_end(sink);
        out.seen = std::move(sink.seen);
    } catch (const BadRows::Stop&) {
        out.stopped = true;
    } catch (const std::invalid_argument& refused) {
        out.refused = refused.what();
    }
    out.take_bad(bad);
    return out;
}

// The walk as the replays make it: read again where the choice needs it.
Walked walk_streamed(const std::string& path, const ReplayStart& start, bool stop_at_first,
                     const InstrumentChoice& choice = {}) {
    Walked out;
    BadRows bad(stop_at_first);
    try {
        walk_stream(path, start, &bad, nullptr, KeyColumns::Read, TradeNumbers::Kept, choice, [&](EventStream& stream) {
            LadderBook book(true);
            ReplayCursor<LadderBook> cursor(stream, book);
            RecordingSink sink;
            cursor.run_to_end(sink);
            out.seen = std::move(sink.seen);
            out.file_events = stream.file_events();
            out.last_trade = stream.last_trade();
        });
    } catch (const BadRows::Stop&) {
        out.stopped = true;
    } catch (const std::invalid_argument& refused) {
        out.refused = refused.what();
    }
    out.take_bad(bad);
    return out;
}

void expect_same_walk(const Walked& loaded, const Walked& streamed) {
    EXPECT_EQ(streamed.stopped, loaded.stopped);
    EXPECT_EQ(streamed.refused, loaded.refused);
    EXPECT_EQ(streamed.bad_count, loaded.bad_count);
    EXPECT_EQ(streamed.bad_offsets, loaded.bad_offsets);
    EXPECT_EQ(streamed.bad_messages, loaded.bad_messages);
    if (loaded.stopped) return;  // no result either way
    EXPECT_EQ(streamed.file_events, loaded.file_events);
    EXPECT_TRUE(same_trade(streamed.last_trade, loaded.last_trade));
    ASSERT_EQ(streamed.seen.size(), loaded.seen.size());
    for (std::size_t i = 0; i < loaded.seen.size(); ++i)
        ASSERT_TRUE(streamed.seen[i] == loaded.seen[i]) << "event " << i;
}

template <class T>
bool same_bytes(const ColumnBuffer<T>& a, const ColumnBuffer<T>& b, std::size_t count) {
    return count == 0 || std::memcmp(a.data(), b.data(), count * sizeof(T)) == 0;
}

void expect_same_table(ColumnarTable& loaded, ColumnarTable& streamed, const ColumnarRequest& request) {
    ASSERT_EQ(streamed.rows, loaded.rows);
    const std::size_t rows = loaded.rows;
    EXPECT_TRUE(same_bytes(streamed.event, loaded.event, rows));
    EXPECT_TRUE(same_bytes(streamed.timestamp_of_receive, loaded.timestamp_of_receive, rows));
    EXPECT_TRUE(same_bytes(streamed.event_time, loaded.event_time, rows));
    EXPECT_TRUE(same_bytes(streamed.transaction_time, loaded.transaction_time, rows));
    EXPECT_TRUE(same_bytes(streamed.kind, loaded.kind, rows));
    for (std::size_t bit = 0; bit < loaded.metrics.size(); ++bit) {
        if ((request.flags & (1u << bit)) != 0) {
            EXPECT_TRUE(same_bytes(streamed.metrics[bit], loaded.metrics[bit], rows)) << bit;
        }
    }
    EXPECT_TRUE(same_bytes(streamed.is_aggressor_ask, loaded.is_aggressor_ask, rows));
    EXPECT_TRUE(same_bytes(streamed.levels.buffer(), loaded.levels.buffer(), 4 * request.levels * rows));
}

enum class Input { Plain, Gzip, Zstd };

struct StreamCase {
    const char* name;
    Shape shape;
    Input input = Input::Plain;
};

std::string content_of(const StreamCase& c) {
    const std::string text = recording(c.shape);
    if (c.input == Input::Gzip) return test_support::compressed(test_support::Codec::Gzip, text);
    if (c.input == Input::Zstd) return test_support::compressed(test_support::Codec::Zstd, text);
    return text;
}

ReplayStart a_start() {
    ReplayStart start;
    start.bids = {{90.0, 2.0}, {91.0, 1.0}};
    start.asks = {{120.0, 3.0}, {119.0, 4.0}};
    start.has_last_trade = true;
    start.last_trade_buyer_is_maker = true;
    return start;
}

class StreamedWalk : public testing::TestWithParam<StreamCase> {};

TEST_P(StreamedWalk, SeesWhatAWalkOverAWholeLoadSees) {
    const StreamCase& c = GetParam();
    const TempFile file(std::string("stream_") + c.name + ".csv", content_of(c));
    for (const bool with_start : {false, true}) {
        const ReplayStart start = with_start ? a_start() : ReplayStart{};
        for (const bool stop_at_first : {false, true}) {
            SCOPED_TRACE(testing::Message() << "start " << with_start << " stop at first " << stop_at_first);
            expect_same_walk(walk_loaded(file.path(), start, stop_at_first),
                             walk_streamed(file.path(), start, stop_at_first));
        }
    }
}

TEST_P(StreamedWalk, GivesTheTablesAndTheFinalStateOfAWholeLoad) {
    const StreamCase& c = GetParam();
    const TempFile file(std::string("stream_tables_") + c.name + ".csv", content_of(c));
    const ReplayStart start = a_start();
    for (const std::int64_t every : {std::int64_t{0}, std::int64_t{1}, std::int64_t{7}, std::int64_t{1000}}) {
        for (const std::size_t levels : {std::size_t{0}, std::size_t{3}}) {
            SCOPED_TRACE(testing::Message() << "every " << every << " levels " << levels);
            ColumnarRequest request;
            request.flags = 0xFF;  // every metric and isAggressorAsk
            request.levels = levels;
            request.every = every;
            BadRows quiet;
            KeyedEvents events = load_keyed_events(file.path(), start, quiet, nullptr);
            ColumnarTable loaded = replay_columns(events, request, nullptr);
            EventStream stream(file.path(), start, &quiet, nullptr);
            ColumnarTable streamed = replay_columns(stream, request, nullptr);
            expect_same_table(loaded, streamed, request);
        }
    }
    BadRows quiet;
    KeyedEvents events = load_keyed_events(file.path(), start, quiet, nullptr, KeyColumns::Skipped);
    const ReplayStart loaded = final_state(events, nullptr);
    EventStream stream(file.path(), start, &quiet, nullptr, KeyColumns::Skipped);
    const ReplayStart streamed = final_state(stream, nullptr);
    EXPECT_TRUE(same_levels(streamed.bids, loaded.bids));
    EXPECT_TRUE(same_levels(streamed.asks, loaded.asks));
    EXPECT_EQ(streamed.has_last_trade, loaded.has_last_trade);
    EXPECT_EQ(streamed.last_trade_buyer_is_maker, loaded.last_trade_buyer_is_maker);
    EXPECT_TRUE(same_trade(stream.last_trade(), events.last_trade));
}

constexpr std::size_t kBlock = EventStream::kBlockEvents;

std::vector<StreamCase> stream_cases() {
    std::vector<StreamCase> cases = {
        {"empty_rows", {0, 1}},
        {"one_row", {1, 2}},
        {"one_block", {kBlock, 3}},
        {"a_block_and_one", {kBlock + 1, 4}},
        {"bad_rows_everywhere", {3 * kBlock, 5, 97}},
        {"every_row_bad", {500, 6, 1}},
        {"two_halves", {90000, 7}},                 // past 8 MiB of rows: a whole load splits the file
        {"two_halves_bad_rows", {90000, 8, 3001}},  // bad rows in both halves
        {"gzip", {2 * kBlock + 5, 9, 1000}, Input::Gzip},
        {"zstd", {2 * kBlock + 7, 10, 1000}, Input::Zstd},
    };
    for (std::uint64_t seed = 11; seed < 31; ++seed) {
        cases.push_back({"", {static_cast<std::size_t>(seed * 997 % 20000), seed, seed % 3 == 0 ? seed * 7 : 0}});
    }
    return cases;
}

std::string case_name(const testing::TestParamInfo<StreamCase>& param) {
    if (param.param.name[0] != '\0') return param.param.name;
    return "seed_" + std::to_string(param.param.shape.seed);
}

INSTANTIATE_TEST_SUITE_P(Files, StreamedWalk, testing::ValuesIn(stream_cases()), case_name);

// Stops at its `stop_at`-th checkpoint, counting them.
struct StoppingControl final : WorkControl {
    int calls = 0;
    int stop_at;
    explicit StoppingControl(int stop) : stop_at(stop) {}
    bool checkpoint(std::uint64_t, std::uint64_t) override { return ++calls < stop_at; }
};

TEST(EventStream, AStopOfTheControlEndsTheWalk) {
    const TempFile file("stream_stop.csv", recording({200000, 40}));
    for (const int stop_at : {1, 2, 4}) {  // the walk looks at least 4 times: events 0, 65536, 131072, 196608
        StoppingControl control(stop_at);
        BadRows quiet;
        EventStream stream(file.path(), {}, &quiet, &control);
        LadderBook book(false);
        ReplayCursor<LadderBook> cursor(stream, book, &control);
        RecordingSink sink;
        EXPECT_THROW(cursor.run_to_end(sink), WorkInterrupted);
        EXPECT_EQ(control.calls, stop_at);
        EXPECT_LT(sink.seen.size(), 200000u);
    }  // the stream's helper is stopped and joined on the way out
}

// Throws at one event: the walk's own failure.
struct FailingSink {
    std::size_t at;
    template <class Cursor>
    void after(const Cursor&, const CursorStep& step, bool) const {
        if (step.index == at) throw std::domain_error("walk failed");
    }
};

TEST(EventStream, AFailureOfTheReadingComesBeforeAFailureOfTheWalk) {
    // The bad row is far behind the failing event: a whole load meets it first.
    const TempFile file("stream_fail.csv", recording({5 * kBlock, 41, 4 * kBlock}));
    for (const bool stop_at_first : {false, true}) {
        BadRows bad(stop_at_first);
        EventStream stream(file.path(), {}, &bad, nullptr);
        LadderBook book(false);
        ReplayCursor<LadderBook> cursor(stream, book);
        FailingSink sink{10};
        if (stop_at_first) {
            EXPECT_THROW(cursor.run_to_end(sink), BadRows::Stop);
        } else {
            EXPECT_THROW(cursor.run_to_end(sink), std::domain_error);
        }
        EXPECT_EQ(bad.count(), 1u);  // the rest was read, its bad row reported
    }
}

// The recording with the snapshot levels of a spot market whose rows name
// no symbol in between (every `every` rows): a choice of symbol= alone keeps
// them at first and must read the file again without them.
std::string with_spot_levels(const std::string& text, std::size_t every) {
    std::string out;
    std::size_t line = 0;
    for (std::size_t from = 0; from < text.size();) {
        const std::size_t end = text.find('\n', from) + 1;
        out.append(text, from, end - from);
        from = end;
        if (line++ != 0 && line % every == 0) {
            out += "DEPTH_SNAPSHOT,SPOT,1,s,depthUpdate,1,1,,1,2,3,1,50." + std::to_string(line % 7) + ",1,,,,,\n";
        }
    }
    return out;
}

struct ChoiceCase {
    const char* name;
    InstrumentChoice choice;
    bool refused;
};

class StreamedChoice : public testing::TestWithParam<ChoiceCase> {};

TEST_P(StreamedChoice, KeepsAndJudgesTheRowsAsAWholeLoadDoes) {
    const ChoiceCase& c = GetParam();
    for (const Shape shape : {Shape{3000, 50, 97}, Shape{5 * kBlock, 51, 4 * kBlock}}) {
        const TempFile file(std::string("stream_choice_") + c.name + ".csv", with_spot_levels(recording(shape), 5));
        for (const bool stop_at_first : {false, true}) {
            const Walked loaded = walk_loaded(file.path(), {}, stop_at_first, c.choice);
            const Walked streamed = walk_streamed(file.path(), {}, stop_at_first, c.choice);
            EXPECT_EQ(loaded.refused.empty(), !c.refused || loaded.stopped);
            expect_same_walk(loaded, streamed);
        }
    }
}

std::string choice_name(const testing::TestParamInfo<ChoiceCase>& param) { return param.param.name; }

INSTANTIATE_TEST_SUITE_P(Choices, StreamedChoice,
                         testing::Values(ChoiceCase{"none", {}, true},
                                         ChoiceCase{"symbol_alone", {std::nullopt, "BTCUSDT"}, false},
                                         ChoiceCase{"market", {Market::USD_M_FUTURES, std::nullopt}, false},
                                         ChoiceCase{"spot", {Market::SPOT, std::nullopt}, false},
                                         ChoiceCase{"neither", {Market::SPOT, "BTCUSDT"}, true}),
                         choice_name);

TEST(EventStream, TheChoiceIsJudgedBeforeAFailureOfTheWalk) {
    const TempFile file("stream_judged.csv", with_spot_levels(recording({5 * kBlock, 52}), 5));
    BadRows quiet;
    EventStream stream(file.path(), {}, &quiet, nullptr);
    LadderBook book(false);
    ReplayCursor<LadderBook> cursor(stream, book);
    FailingSink sink{10};
    EXPECT_THROW(cursor.run_to_end(sink), std::invalid_argument);  // two instruments, none chosen
}

// Where messages go on, across the stream's blocks too (rows of one time
// and update id run over block ends), and the keys, as a whole load marks them.
TEST(EventStream, MarksWhereMessagesGoOnAsAWholeLoadDoes) {
    const TempFile file("stream_messages.csv", recording({3 * EventStream::kBlockEvents + 77, 53, 97}));
    BadRows quiet;
    KeyedEvents loaded =
        load_keyed_events(file.path(), {}, quiet, nullptr, KeyColumns::WithMessages, TradeNumbers::Kept);
    EventStream stream(file.path(), {}, &quiet, nullptr, KeyColumns::WithMessages, TradeNumbers::Kept);
    std::size_t index = 0;
    std::size_t continued = 0;
    for (EventStream::Block block = stream.next_block(); !block.events.empty(); block = stream.next_block()) {
        ASSERT_NE(block.continues, nullptr);
        for (std::size_t i = 0; i < block.events.size(); ++i, ++index) {
            ASSERT_LT(index, loaded.file_events());
            EXPECT_EQ(block.continues[i] != 0, loaded.continues_message(index)) << "event " << index;
            EXPECT_EQ(block.keys[i].timestamp_of_receive, loaded.key(index).timestamp_of_receive);
            EXPECT_EQ(block.keys[i].kind, loaded.key(index).kind);
            continued += block.continues[i];
        }
    }
    EXPECT_EQ(index, loaded.file_events());
    EXPECT_GT(continued, 0U);
}

TEST(EventStream, AFileThatCannotBeOpenedIsAnErrorOfTheCaller) {
    BadRows quiet;
    EXPECT_THROW(EventStream("/nonexistent/stream.csv", {}, &quiet, nullptr), std::runtime_error);
}

}  // namespace
}  // namespace tessaline
