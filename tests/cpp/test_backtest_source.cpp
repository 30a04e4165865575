// The recordings as the simulation's rows (CursorEventSource): each row's
// times, kind and side, where depth messages end and snapshot runs start,
// the clock offset, a start state and consecutive days, against the rows the
// test wrote. The big file is read in two halves, so a message cut by the
// split must still be one message.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "backtest/cursor_event_source.hpp"
#include "backtest/market_event.hpp"
#include "replay/engine/load_events.hpp"
#include "test_support.hpp"

namespace tessaline::backtest {
namespace {

using test_support::kHeaderMappedHeader;
using test_support::TempFile;

// A row as written, with the event the source must make of it.
struct Written {
    std::string line;
    MarketEvent expected;
};

struct Recording {
    std::vector<Written> rows;
    std::int64_t offset = 0;  // the largest EventTime - TimestampOfReceive written

    std::string text() const {
        std::string out = std::string(kHeaderMappedHeader) + "\n";
        for (const Written& row : rows) out += row.line + "\n";
        return out;
    }
};

// A snapshot (transaction time `snapshot_time`, futures; or none: spot), then
// `messages` depth messages of 1 to `longest` rows, each message's rows
// sharing FinalUpdateId and EventTime (two neighbours may share the id with
// another time: still two messages), trades between them, and a row that
// does not decode now and then. Receive times lag event times by a
// changing amount; the largest lag is `peak` at message `peak_at`.
Recording make_recording(std::uint32_t seed, int messages, int longest, std::int64_t snapshot_time, int peak_at,
                         std::int64_t peak, std::optional<std::int64_t> feed_latency = std::nullopt) {
    std::mt19937 random(seed);
    Recording out;
    out.offset = peak;
    const std::string market = snapshot_time != 0 ? ",USD_M_FUTURES," : ",SPOT,";
    const std::int64_t snapshot_receive = 1000;
    const auto times = [&](std::int64_t exchange, std::int64_t receive, MarketEvent& event) {
        event.exchange_time = exchange;
        event.local_time = feed_latency ? exchange + *feed_latency : receive + out.offset;
    };
    for (int i = 0; i < 6; ++i) {
        MarketEvent event{
            0, 0, 100.0 + (i < 3 ? -i : i), 1.0 + i, RowKind::Snapshot, i < 3 ? Side::Buy : Side::Sell, i == 5, i == 0};
        const std::int64_t offset = feed_latency ? 0 : out.offset;
        times(snapshot_time != 0 ? snapshot_time : snapshot_receive + offset, snapshot_receive, event);
        out.rows.push_back({"DEPTH_SNAPSHOT" + market + std::to_string(snapshot_receive) + ",,,," +
                                (snapshot_time != 0 ? std::to_string(snapshot_time) : std::string()) + ",,,,," +
                                (event.side == Side::Sell ? "1," : "0,") + std::to_string(event.price) + "," +
                                std::to_string(event.quantity) + ",,,,,",
                            event});
    }
    std::int64_t time = 5000;
    std::int64_t id = 10;
    for (int m = 0; m < messages; ++m) {
        time += 1 + static_cast<std::int64_t>(random() % 3);
        if (random() % 4 != 0) ++id;  // else the id of the message before, at another time
        const std::int64_t lag = m == peak_at ? peak : peak - 1 - static_cast<std::int64_t>(random() % 50);
        const std::int64_t receive = time - lag;
        const int rows = 1 + static_cast<int>(random() % static_cast<unsigned>(longest));
        for (int r = 0; r < rows; ++r) {
            const bool ask = r >= rows / 2;
            MarketEvent event{0,
                              0,
                              50.0 + r,
                              static_cast<double>(random() % 5),
                              RowKind::Depth,
                              ask ? Side::Sell : Side::Buy,
                              r == rows - 1,
                              false};
            times(time, receive, event);
            const std::string id_text = std::to_string(id);
            out.rows.push_back({"DIFFERENCE_DEPTH_STREAM" + market + std::to_string(receive) + ",s,depthUpdate," +
                                    std::to_string(time) + "," + std::to_string(time) + ",BTCUSDT," + id_text + "," +
                                    id_text + "," + std::to_string(id - 1) + "," + (ask ? "1," : "0,") +
                                    std::to_string(event.price) + "," + std::to_string(event.quantity) + ",,,,,",
                                event});
        }
        if (random() % 3 == 0) {
            const bool buyer_is_maker = random() % 2 == 0;
            MarketEvent event{0, 0, 51.0, 2.0, RowKind::Trade, buyer_is_maker ? Side::Sell : Side::Buy, true, false};
            times(time, receive, event);
            out.rows.push_back({"TRADE_STREAM" + market + std::to_string(receive) + ",t,trade," + std::to_string(time) +
                                    "," + std::to_string(time) + ",BTCUSDT,,,,,51,2,,1," +
                                    (buyer_is_maker ? "1" : "0") + ",,MARKET",
                                event});
        }
    }
    return out;
}

// The recording's text with rows that do not decode here and there (also
// inside messages, which go on past them).
std::string with_bad_rows(const Recording& recording, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::string out = std::string(kHeaderMappedHeader) + "\n";
    for (const Written& row : recording.rows) {
        out += row.line + "\n";
        if (random() % 40 == 0) out += "DIFFERENCE_DEPTH_STREAM,USD_M_FUTURES,oops\n";
    }
    return out;
}

std::vector<std::string> cells(const std::string& line) {
    std::vector<std::string> out(1);
    for (const char c : line) {
        if (c == ',') {
            out.emplace_back();
        } else {
            out.back() += c;
        }
    }
    return out;
}

// Where the load splits `text` (see split_point): the line there and the one
// before it are depth updates of one message.
bool split_inside_message(const std::string& text) {
    const std::size_t rows_start = text.find('\n') + 1;
    const std::size_t split = text.find('\n', rows_start + (text.size() - rows_start) / 2 - 1) + 1;
    const std::size_t before = text.rfind('\n', split - 2) + 1;
    const std::vector<std::string> a = cells(text.substr(before, split - 1 - before));
    const std::vector<std::string> b = cells(text.substr(split, text.find('\n', split) - split));
    return a.size() > 9 && b.size() > 9 && a[0] == "DIFFERENCE_DEPTH_STREAM" && b[0] == a[0] && a[5] == b[5] &&
           a[9] == b[9];
}

std::vector<MarketEvent> read_all(CursorEventSource& source, std::size_t room) {
    std::vector<MarketEvent> out;
    std::vector<MarketEvent> buffer(room);
    while (const std::size_t count = source.next(buffer, nullptr))
        out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(count));
    return out;
}

void expect_events(const std::vector<MarketEvent>& got, const std::vector<MarketEvent>& expected) {
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE("row " + std::to_string(i));
        EXPECT_EQ(got[i].exchange_time, expected[i].exchange_time);
        EXPECT_EQ(got[i].local_time, expected[i].local_time);
        EXPECT_EQ(got[i].price, expected[i].price);
        EXPECT_EQ(got[i].quantity, expected[i].quantity);
        EXPECT_EQ(got[i].kind, expected[i].kind);
        EXPECT_EQ(got[i].side, expected[i].side);
        EXPECT_EQ(got[i].ends_message, expected[i].ends_message);
        EXPECT_EQ(got[i].starts_snapshot, expected[i].starts_snapshot);
        if (::testing::Test::HasFailure()) return;
    }
}

std::vector<MarketEvent> expected_of(const Recording& recording) {
    std::vector<MarketEvent> out;
    for (const Written& row : recording.rows) out.push_back(row.expected);
    return out;
}

struct SourceCase {
    const char* name;
    int messages;
    int longest;
    std::int64_t snapshot_time;  // 0: none (spot's snapshot levels carry no TransactionTime)
    bool peak_late;              // the largest lag in the file's second half
    std::optional<std::int64_t> feed_latency;
    std::size_t room;
};

class SourceRows : public ::testing::TestWithParam<SourceCase> {};

TEST_P(SourceRows, EveryRowAsWritten) {
    const SourceCase& c = GetParam();
    const int peak_at = c.peak_late ? c.messages - 3 : 2;
    const Recording recording =
        make_recording(7, c.messages, c.longest, c.snapshot_time, peak_at, 1270, c.feed_latency);
    const std::string text = with_bad_rows(recording, 11);
    if (c.messages > 1000) {  // the big cases: read in two halves, split inside a message
        ASSERT_GT(text.size(), kMinSplitBytes);
        ASSERT_TRUE(split_inside_message(text));
    }
    const TempFile file(std::string(c.name) + ".csv", text);
    // Loaded whole, then streamed after a first pass.
    for (const std::uint64_t stream_from : {std::uint64_t{1} << 62, std::uint64_t{0}}) {
        SCOPED_TRACE(stream_from == 0 ? "streamed" : "loaded");
        CursorEventSource source({file.path()}, RecordingChoice{{}, c.feed_latency, std::nullopt, stream_from},
                                 nullptr);
        const std::vector<MarketEvent> got = read_all(source, c.room);
        expect_events(got, expected_of(recording));
        ASSERT_EQ(source.clock_offsets().size(), 1U);
        EXPECT_EQ(source.clock_offsets()[0], c.feed_latency ? 0 : 1270);
        ASSERT_EQ(source.days().size(), 1U);
        EXPECT_GT(source.days()[0].bad_rows.count(), 0U);
        EXPECT_EQ(source.days()[0].events, recording.rows.size());
    }
}

// The big cases pass kMinSplitBytes: the load reads them in two halves.
INSTANTIATE_TEST_SUITE_P(Cases, SourceRows,
                         ::testing::Values(SourceCase{"small_futures", 300, 6, 2000, false, std::nullopt, 7},
                                           SourceCase{"small_spot_snapshot", 300, 6, 0, true, std::nullopt, 4096},
                                           SourceCase{"small_feed_latency", 300, 6, 2000, false, 25, 1},
                                           SourceCase{"two_halves", 3500, 60, 2000, true, std::nullopt, 4096},
                                           SourceCase{"two_halves_early_peak", 3500, 60, 0, false, std::nullopt, 333}),
                         [](const ::testing::TestParamInfo<SourceCase>& param_info) {
                             return std::string(param_info.param.name);
                         });

TEST(SourceStart, AStartGoesFirstAsASnapshotRunUnlessTheFileOpensWithOne) {
    const Recording recording = make_recording(3, 20, 4, 2000, 2, 100);
    std::string updates_first = std::string(kHeaderMappedHeader) + "\n";
    std::vector<MarketEvent> expected;
    for (const Written& row : recording.rows) {
        if (row.expected.kind == RowKind::Snapshot) continue;
        updates_first += row.line + "\n";
        expected.push_back(row.expected);
    }
    const TempFile updates("start_updates.csv", updates_first);
    const TempFile snapshot("start_snapshot.csv", recording.text());
    BookState start;
    start.bids = {{99.0, 1.0}, {98.0, 2.0}};
    start.asks = {{101.0, 3.0}};
    {
        CursorEventSource source({updates.path()}, RecordingChoice{{}, std::nullopt, start}, nullptr);
        EXPECT_FALSE(source.start_ignored());
        const std::vector<MarketEvent> got = read_all(source, 2);
        ASSERT_EQ(got.size(), expected.size() + 3);
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(got[i].kind, RowKind::Snapshot);
            EXPECT_EQ(got[i].starts_snapshot, i == 0);
            EXPECT_EQ(got[i].ends_message, i == 2);
            EXPECT_EQ(got[i].exchange_time, expected[0].exchange_time);
            EXPECT_EQ(got[i].local_time, expected[0].local_time);
        }
        EXPECT_EQ(got[2].side, Side::Sell);
        EXPECT_EQ(got[2].price, 101.0);
        expect_events(std::vector<MarketEvent>(got.begin() + 3, got.end()), expected);
    }
    CursorEventSource source({snapshot.path()}, RecordingChoice{{}, std::nullopt, start}, nullptr);
    EXPECT_TRUE(source.start_ignored());
    expect_events(read_all(source, 4096), expected_of(recording));
}

TEST(SourceDays, DaysFollowOneAnotherEachWithItsOffset) {
    const Recording first = make_recording(5, 200, 5, 2000, 10, 1200);
    Recording second = make_recording(6, 200, 5, 2000, 10, 1300);
    const TempFile day1("day1.csv", first.text());
    const TempFile day2("day2.csv", second.text());
    CursorEventSource source({day1.path(), day2.path()}, RecordingChoice{}, nullptr);
    EXPECT_EQ(source.days().size(), 1U);  // the next day is read when its rows are wanted
    std::vector<MarketEvent> expected = expected_of(first);
    const std::vector<MarketEvent> later = expected_of(second);
    expected.insert(expected.end(), later.begin(), later.end());
    expect_events(read_all(source, 1000), expected);
    EXPECT_EQ(source.clock_offsets(), (std::vector<std::int64_t>{1200, 1300}));
    EXPECT_EQ(source.days().size(), 2U);
}

// A control that stops whatever asks it.
class StopAtOnce final : public WorkControl {
public:
    bool checkpoint(std::uint64_t /*bytes_done*/, std::uint64_t /*bytes_total*/) override { return false; }
};

TEST(SourceDays, ADayWhoseLoadWasStoppedIsReadAgainByTheNextCall) {
    const Recording first = make_recording(5, 20, 3, 2000, 2, 1200);
    const Recording second = make_recording(6, 3000, 6, 2000, 10, 1300);  // long enough for the load to look
    const TempFile day1("stopped1.csv", first.text());
    const TempFile day2("stopped2.csv", second.text());
    CursorEventSource source({day1.path(), day2.path()}, RecordingChoice{}, nullptr);
    std::vector<MarketEvent> room(first.rows.size());
    ASSERT_EQ(source.next(room, nullptr), first.rows.size());
    StopAtOnce stop;
    EXPECT_THROW(source.next(room, &stop), WorkInterrupted);  // Ctrl-C while the second day loads
    expect_events(read_all(source, 4096), expected_of(second));
    EXPECT_EQ(source.clock_offsets(), (std::vector<std::int64_t>{1200, 1300}));
}

TEST(SourceDays, AFileThatCannotBeOpenedIsNamed) {
    EXPECT_THROW(CursorEventSource({"/nonexistent/day.csv"}, RecordingChoice{}, nullptr), std::runtime_error);
    EXPECT_THROW(CursorEventSource({}, RecordingChoice{}, nullptr), std::invalid_argument);
}

}  // namespace
}  // namespace tessaline::backtest
