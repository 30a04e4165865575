// The columnar replay's engine: a replay started from a given book and last
// trade must give what the replay of a file that begins with those levels and
// that trade gives from there on, and bad rows go to the caller's sink only.
// A column buffer that gives back the pages of values read for the last
// time keeps every value from there on.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "replay/engine/column_buffer.hpp"
#include "replay/engine/keyed_events.hpp"
#include "replay/sinks/columnar_replay.hpp"
#include "test_support.hpp"

namespace tessaline {
namespace {

using test_support::TempFile;

// Ends in the newline, so its size is the offset of the first row, which the bad-row test relies
// on.
const std::string kHeader = std::string(test_support::kHeaderMappedHeader) + "\n";

// Event and transaction times are one and two above the receive time, so a mix-up of the columns
// shows. std::to_string writes six decimals, enough for the halves used here.
std::string level(bool is_ask, double price, double quantity, std::int64_t time) {
    return "DIFFERENCE_DEPTH_STREAM,USD_M_FUTURES," + std::to_string(time) + ",s,depthUpdate," +
           std::to_string(time + 1) + "," + std::to_string(time + 2) + ",BTCUSDT,1,2,3," + (is_ask ? "1" : "0") + "," +
           std::to_string(price) + "," + std::to_string(quantity) + ",,,,,\n";
}

// Only the receive time and the maker flag vary; price, quantity and the other two times are
// fixed.
std::string trade(bool buyer_is_maker, std::int64_t time) {
    return "TRADE_STREAM,USD_M_FUTURES," + std::to_string(time) + ",s,trade,1,2,BTCUSDT,,,,,100.5,0.1,,7," +
           (buyer_is_maker ? "1" : "0") + ",,X\n";
}

// Fails the test on any bad row.
struct NoBadRows final : RowFailureSink {
    void row_failed(std::uint64_t, std::string_view line, const char* message) override {
        ADD_FAILURE() << "bad row " << line << ": " << message;
    }
};

struct Collected final : RowFailureSink {
    std::vector<std::uint64_t> offsets;
    std::vector<std::string> messages;
    void row_failed(std::uint64_t offset, std::string_view, const char* message) override {
        offsets.push_back(offset);
        // Makes a string of the message, so the check does not depend on how long the pointer
        // stays valid.
        messages.emplace_back(message);
    }
};

// Loads the file on top of the start, then derives the table from the events. The events are moved
// out through keep only after replay_columns has used them.
ColumnarTable replay(const std::string& path, const ReplayStart& start, const ColumnarRequest& request,
                     KeyedEvents* keep = nullptr) {
    NoBadRows sink;
    KeyedEvents events = load_keyed_events(path, start, sink, nullptr);
    ColumnarTable table = replay_columns(events, request, nullptr);
    if (keep != nullptr) *keep = std::move(events);
    return table;
}

// Compares bits: a NaN equals the same NaN, which == would deny, and 0.0 differs from -0.0.
bool same(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The later rows of `whole` (from event `skip` on) against all rows of `part`.
void expect_same_rows(ColumnarTable& whole, ColumnarTable& part, std::int64_t skip, const ColumnarRequest& request) {
    std::size_t first = 0;
    while (first < whole.rows && whole.event[first] < skip) ++first;
    // An assertion, because the loop below indexes both tables by the rows of the part. It leaves
    // only this helper, and the calling test goes on.
    ASSERT_EQ(whole.rows - first, part.rows);
    for (std::size_t row = 0; row < part.rows; ++row) {
        const std::size_t w = first + row;
        // Event numbers count from the start of each file, so those of the whole run are ahead by
        // the number of skipped events.
        EXPECT_EQ(whole.event[w] - skip, part.event[row]);
        EXPECT_EQ(whole.timestamp_of_receive[w], part.timestamp_of_receive[row]);
        for (std::size_t bit = 0; bit < whole.metrics.size(); ++bit) {
            // Flag bit n stands for metrics[n]. 0xDF has bit 5 clear, so metrics[5] is passed
            // over.
            if ((request.flags & (1u << bit)) == 0) continue;  // not filled
            EXPECT_TRUE(same(whole.metrics[bit][w], part.metrics[bit][row])) << "metric " << bit << " row " << row;
        }
        if (request.flags & IS_AGGRESSOR_ASK) {
            EXPECT_EQ(whole.is_aggressor_ask[w], part.is_aggressor_ask[row]);
        }
        // Each row has four blocks of request.levels values, compared by bits like the metrics.
        for (std::size_t block = 0; block < 4; ++block) {
            for (std::size_t k = 0; k < request.levels; ++k) {
                EXPECT_TRUE(same(whole.levels.values(w, block)[k], part.levels.values(row, block)[k]));
            }
        }
    }
}

struct StartCase {
    // Becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    ColumnarRequest request;
};

class StartedReplay : public testing::TestWithParam<StartCase> {};

TEST_P(StartedReplay, GivesTheRowsOfTheFileThatBeginsWithTheStart) {
    const ColumnarRequest request = GetParam().request;
    // Five levels and a trade make six events, the number to skip in the whole file. They must say
    // the same as the ReplayStart below.
    const std::string start_rows = level(false, 99.0, 1.0, 10) + level(false, 98.0, 2.0, 10) +
                                   level(true, 101.0, 3.0, 10) + level(true, 102.0, 4.0, 10) +
                                   level(true, 103.0, 0.5, 10) + trade(true, 10);
    std::string later;
    for (int i = 0; i < 40; ++i) {
        const std::int64_t time = 20 + 3 * i;
        // Even steps write asks from 101 to 105, odd ones bids at 98 or 96, and every third
        // quantity is zero. The first row removes the ask at 101, which exists only through the
        // start, and no row touches the bid at 99. A replay that ignored its start would therefore
        // differ.
        later += level(i % 2 == 0, i % 2 == 0 ? 101.0 + (i % 5) : 99.0 - (i % 4), (i % 3) * 1.5, time);
        // Trades come at steps 0, 7, 14, 21, 28 and 35, after the level with the same receive
        // time. The row before the first of them is where the start's last trade matters.
        if (i % 7 == 0) later += trade(i % 2 == 0, time);
    }
    const TempFile whole_file("started_whole.csv", kHeader + start_rows + later);
    const TempFile later_file("started_later.csv", kHeader + later);

    ReplayStart start;
    start.bids = {{98.0, 2.0}, {99.0, 1.0}};  // any order
    start.asks = {{103.0, 0.5}, {101.0, 3.0}, {102.0, 4.0}};
    start.has_last_trade = true;
    start.last_trade_buyer_is_maker = true;

    ColumnarTable whole = replay(whole_file.path(), {}, request);
    ColumnarTable part = replay(later_file.path(), start, request);
    expect_same_rows(whole, part, 6, request);
    // Keeps the comparison from passing on an empty or nearly empty table, also when rows are
    // thinned.
    EXPECT_GT(part.rows, 5u);

    KeyedEvents whole_events;
    KeyedEvents part_events;
    replay(whole_file.path(), {}, request, &whole_events);
    replay(later_file.path(), start, request, &part_events);
    // The books at the end must agree too, so that a further replay could start from either. The
    // last trade, at step 35, has the maker flag false in both.
    const ReplayStart a = final_state(whole_events, nullptr);
    const ReplayStart b = final_state(part_events, nullptr);
    ASSERT_EQ(a.bids.size(), b.bids.size());
    ASSERT_EQ(a.asks.size(), b.asks.size());
    for (std::size_t i = 0; i < a.asks.size(); ++i) EXPECT_EQ(a.asks[i].price, b.asks[i].price);
    EXPECT_EQ(a.last_trade_buyer_is_maker, b.last_trade_buyer_is_maker);
}

INSTANTIATE_TEST_SUITE_P(Requests, StartedReplay,
                         testing::Values(StartCase{"every_row_all_metrics", {0xFF, 3, 0}},
                                         StartCase{"every_row_no_total", {0xDF, 2, 0}},
                                         StartCase{"thinned", {0xFF, 4, 5}}),
                         [](const testing::TestParamInfo<StartCase>& param) { return std::string(param.param.name); });

TEST(ColumnBuffer, ReleasingPagesKeepsTheValuesFromThereOn) {
    struct Case {
        const char* name;
        std::size_t values;
        std::size_t release_before;
    };
    // 100 values take 800 bytes, less than a 4096-byte page. 60001 values take 480008 bytes, which
    // ends inside such a page, so values that must survive share it with released ones. Past the
    // end, the release count exceeds the buffer.
    const Case cases[] = {{"nothing", 100000, 0},           {"less than a page", 100000, 100},
                          {"many pages", 100000, 60001},    {"all of them", 100000, 100000},
                          {"past the end", 100000, 250000}, {"a small buffer", 10, 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ColumnBuffer<std::int64_t> buffer;
        buffer.reserve(c.values);
        // Starts at 1, so no stored value is zero and a page that was given back can be told from
        // one that was kept.
        for (std::size_t i = 0; i < c.values; ++i) buffer[i] = static_cast<std::int64_t>(i) + 1;
        buffer.release_pages_before(c.release_before);
        for (std::size_t i = 0; i < c.values; ++i) {
            // Below the release: as written, or zero where the page went.
            if (i < c.release_before) {
                // Both are accepted, since only whole pages can be given back and a partly
                // released one keeps its contents.
                ASSERT_TRUE(buffer[i] == 0 || buffer[i] == static_cast<std::int64_t>(i) + 1) << i;
            } else {
                ASSERT_EQ(buffer[i], static_cast<std::int64_t>(i) + 1) << i;
            }
        }
    }
}

TEST(ColumnarLoad, BadRowsGoToTheSinkInFileOrderAndNotToStderr) {
    const std::string good = level(true, 101.0, 1.0, 5);
    const std::string content =
        std::string(kHeader) + good + "BOGUS,USD_M_FUTURES\n" + good + "# note\n" + "TRADE_STREAM,MARS\n";
    const TempFile file("bad_rows.csv", content);
    Collected sink;
    // Has to start before the load, or output written during it would be missed.
    testing::internal::CaptureStderr();
    const KeyedEvents events = load_keyed_events(file.path(), {}, sink, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // Only the two good rows become events; the bad rows and the line starting with # do not.
    EXPECT_EQ(events.keys.size(), 2u);
    const std::uint64_t first_bad = kHeader.size() + good.size();
    // Offsets are bytes from the start of the file, header included. From the first bad row to the
    // second lie its own 20 bytes, a good row and the 7 bytes of the note, newlines counted.
    EXPECT_EQ(sink.offsets, (std::vector<std::uint64_t>{first_bad, first_bad + 20 + good.size() + 7}));
    EXPECT_EQ(sink.messages, (std::vector<std::string>{"Unknown StreamType: BOGUS", "Unknown Market: MARS"}));
}

TEST(ColumnarLoad, KeysCarryTheRowKindAndTimes) {
    const std::string snapshot = "DEPTH_SNAPSHOT,USD_M_FUTURES,7,,,,8,,,,,1,100.5,2,,,,,\n";  // no event time
    const TempFile file("keys.csv", kHeader + snapshot + level(false, 99.0, 1.0, 30) + trade(false, 40));
    NoBadRows sink;
    const KeyedEvents events = load_keyed_events(file.path(), {}, sink, nullptr);
    ASSERT_EQ(events.keys.size(), 3u);
    const EventKey a = events.keys.at(0);
    const EventKey b = events.keys.at(1);
    const EventKey c = events.keys.at(2);
    EXPECT_EQ(a.kind, RowKind::SnapshotLevel);
    EXPECT_EQ(a.timestamp_of_receive, 7);
    // The snapshot row leaves this column empty, and that is read as 0, not as a bad row.
    EXPECT_EQ(a.event_time, 0);
    EXPECT_EQ(a.transaction_time, 8);
    EXPECT_EQ(b.kind, RowKind::DepthUpdate);
    // level() was given 30 and writes 31 and 32 for the event and transaction times.
    EXPECT_EQ(b.event_time, 31);
    EXPECT_EQ(b.transaction_time, 32);
    EXPECT_EQ(c.kind, RowKind::Trade);
    EXPECT_EQ(c.timestamp_of_receive, 40);
}

}  // namespace
}  // namespace tessaline
