// The two ways a day reaches the simulation, loaded whole or streamed after
// a first pass, give the same rows: over many generated recordings (rows
// that do not decode, several days, several instruments, gzip and
// Zstandard, a start state, both feed latencies, messages cut at the
// stream's block ends), row for row, with the same clock offsets, bad-row
// reports, instrument and errors; and a sweep over either fills the same.
// On the real recordings, the quoting loop fills the same on both.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "backtest/backtest.hpp"
#include "backtest/cursor_event_source.hpp"
#include "backtest/sweep.hpp"
#include "compression.hpp"
#include "replay/engine/event_stream.hpp"
#include "replay/engine/load_events.hpp"
#include "test_support.hpp"

namespace tessaline::backtest {
namespace {

using test_support::kHeaderMappedHeader;
using test_support::TempFile;

constexpr std::uint64_t kLoadWhole = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t kStreamAll = 0;

// What a generated day holds besides the main instrument (USD_M_FUTURES BTCUSDT).
enum class Others : std::uint8_t {
    None,
    OtherSymbol,  // ETHUSDT rows of the same market, no snapshot levels (they could not be attributed)
    OtherMarket,  // SPOT ETHUSDT rows and SPOT snapshot levels (no symbol)
};

struct DayShape {
    std::uint32_t seed;
    std::size_t messages;
    bool opens_with_snapshot;
    Others others;
    std::int64_t base_time;
};

std::string futures_depth(const char* market, const char* symbol, std::int64_t receive, std::int64_t time,
                          std::int64_t id, bool ask, double price, double quantity) {
    const std::string t = std::to_string(time);
    const std::string i = std::to_string(id);
    return std::string("DIFFERENCE_DEPTH_STREAM,") + market + "," + std::to_string(receive) + ",s,depthUpdate," + t +
           "," + t + "," + symbol + "," + i + "," + i + "," + std::to_string(id - 1) + "," + (ask ? "1," : "0,") +
           std::to_string(price) + "," + std::to_string(quantity) + ",,,,,\n";
}

std::string snapshot_level(const char* market, std::int64_t receive, std::int64_t transaction, bool ask, double price,
                           double quantity) {
    return std::string("DEPTH_SNAPSHOT,") + market + "," + std::to_string(receive) + ",,,," +
           (transaction != 0 ? std::to_string(transaction) : std::string()) + ",,,,," + (ask ? "1," : "0,") +
           std::to_string(price) + "," + std::to_string(quantity) + ",,,,,\n";
}

std::string trade(const char* market, const char* symbol, std::int64_t receive, std::int64_t time, double price,
                  bool buyer_is_maker) {
    const std::string t = std::to_string(time);
    return std::string("TRADE_STREAM,") + market + "," + std::to_string(receive) + ",t,trade," + t + "," + t + "," +
           symbol + ",,,,," + std::to_string(price) + ",2,,1," + (buyer_is_maker ? "1" : "0") + ",,MARKET\n";
}

// A day: snapshot runs (at the start or not, and now and then later),
// depth messages of 1 to 40 rows sharing id and time (neighbours sometimes
// the id at another time), trades, rows that do not decode (inside messages
// too), receive times lagging by a changing amount (negative too).
std::string day_text(const DayShape& shape) {
    std::mt19937 random(shape.seed);
    const auto pick = [&random](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    const char* futures = "USD_M_FUTURES";
    std::string text = std::string(kHeaderMappedHeader) + "\n";
    std::int64_t time = shape.base_time;
    std::int64_t id = 100;
    const auto snapshot_run = [&](std::int64_t receive) {
        const bool spot_levels = shape.others == Others::OtherMarket && pick(0, 1) == 0;
        const int levels = pick(1, 12);
        for (int l = 0; l < levels; ++l) {
            const bool ask = l >= levels / 2;
            text += snapshot_level(spot_levels ? "SPOT" : futures, receive, spot_levels || pick(0, 3) == 0 ? 0 : time,
                                   ask, ask ? 101.0 + l : 100.0 - l, 1.0 + pick(0, 9));
        }
    };
    // Snapshot levels beside another symbol of their market could not be attributed.
    const bool snapshots = shape.others != Others::OtherSymbol;
    if (snapshots && shape.opens_with_snapshot) snapshot_run(time - 5);
    for (std::size_t m = 0; m < shape.messages; ++m) {
        time += pick(0, 3);
        if (pick(0, 3) != 0) ++id;
        const std::int64_t lag = pick(0, 300) == 0 ? pick(-2000, 2000) : pick(-40, 60);
        const std::int64_t receive = time - lag;
        const int shape_draw = pick(0, 99);
        if (snapshots && shape_draw < 2) {
            snapshot_run(receive);
            continue;
        }
        const bool other = shape.others != Others::None && shape_draw < 25;
        const char* market = other && shape.others == Others::OtherMarket ? "SPOT" : futures;
        const char* symbol = other ? "ETHUSDT" : "BTCUSDT";
        const int rows = pick(1, 40);
        for (int r = 0; r < rows; ++r) {
            const bool ask = r >= rows / 2;
            text += futures_depth(market, symbol, receive, time, id, ask, ask ? 101.0 + pick(0, 5) : 100.0 - pick(0, 5),
                                  pick(0, 4));
            if (pick(0, 300) == 0) text += "DIFFERENCE_DEPTH_STREAM,USD_M_FUTURES,oops\n";
        }
        if (pick(0, 2) == 0) text += trade(market, symbol, receive, time, 100.0 + pick(0, 2), pick(0, 1) == 0);
    }
    return text;
}

enum class Encoding : std::uint8_t { Plain, Gzip, Zstd };

std::string encoded(Encoding encoding, const std::string& text) {
    switch (encoding) {
        case Encoding::Plain: return text;
        case Encoding::Gzip: return test_support::compressed(test_support::Codec::Gzip, text);
        case Encoding::Zstd: return test_support::compressed(test_support::Codec::Zstd, text);
    }
    return text;
}

// What a source gave: every row, and what it tells of the days.
struct SourceOutcome {
    std::vector<MarketEvent> rows;
    std::vector<std::int64_t> offsets;
    std::vector<std::size_t> events;
    std::vector<std::uint64_t> bad_counts;
    std::vector<std::uint64_t> bad_lines;
    std::optional<Instrument> instrument;
    bool start_ignored = false;
    std::string refused;  // the std::invalid_argument at open
};

SourceOutcome read_source(const std::vector<std::string>& paths, RecordingChoice choice, std::uint64_t stream_from,
                          std::size_t room) {
    choice.stream_from_bytes = stream_from;
    SourceOutcome out;
    try {
        CursorEventSource source(paths, choice, nullptr);
        std::vector<MarketEvent> buffer(room);
        while (const std::size_t count = source.next(buffer, nullptr))
            out.rows.insert(out.rows.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(count));
        out.offsets = source.clock_offsets();
        for (const DayReport& day : source.days()) {
            out.events.push_back(day.events);
            out.bad_counts.push_back(day.bad_rows.count());
            for (const BadLine& line : day.bad_rows.kept()) out.bad_lines.push_back(line.line_number);
        }
        out.instrument = source.instrument();
        out.start_ignored = source.start_ignored();
    } catch (const std::invalid_argument& refused) {
        out.refused = refused.what();
    }
    return out;
}

void expect_same_rows(const std::vector<MarketEvent>& got, const std::vector<MarketEvent>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        const MarketEvent& a = got[i];
        const MarketEvent& b = want[i];
        ASSERT_TRUE(a.exchange_time == b.exchange_time && a.local_time == b.local_time && a.price == b.price &&
                    a.quantity == b.quantity && a.kind == b.kind && a.side == b.side &&
                    a.ends_message == b.ends_message && a.starts_snapshot == b.starts_snapshot)
            << "row " << i;
    }
}

void expect_same_outcome(const SourceOutcome& streamed, const SourceOutcome& loaded) {
    EXPECT_EQ(streamed.refused, loaded.refused);
    expect_same_rows(streamed.rows, loaded.rows);
    EXPECT_EQ(streamed.offsets, loaded.offsets);
    EXPECT_EQ(streamed.events, loaded.events);
    EXPECT_EQ(streamed.bad_counts, loaded.bad_counts);
    EXPECT_EQ(streamed.bad_lines, loaded.bad_lines);
    EXPECT_EQ(streamed.start_ignored, loaded.start_ignored);
    ASSERT_EQ(streamed.instrument.has_value(), loaded.instrument.has_value());
    if (loaded.instrument) {
        EXPECT_EQ(streamed.instrument->market, loaded.instrument->market);
        EXPECT_EQ(streamed.instrument->symbol, loaded.instrument->symbol);
    }
}

// The generated case of `seed`: its days written, and how the source is asked.
struct GeneratedCase {
    std::vector<std::unique_ptr<TempFile>> files;
    std::vector<std::string> paths;
    RecordingChoice choice;
    std::size_t room = 1;
};

GeneratedCase generated_case(std::uint32_t seed) {
    std::mt19937 random(std::mt19937::result_type{seed} * 7919U);
    const auto pick = [&random](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    GeneratedCase out;
    const auto others = static_cast<Others>(seed % 3);
    const auto encoding = static_cast<Encoding>((seed / 3) % 3);
    if (others == Others::OtherSymbol) out.choice.instrument.symbol = "BTCUSDT";
    if (others == Others::OtherMarket) {
        // A symbol alone lets the spot levels through: the whole load reads again, the stream need not.
        if (pick(0, 1) == 0) {
            out.choice.instrument.symbol = "BTCUSDT";
        } else {
            out.choice.instrument.market = Market::USD_M_FUTURES;
        }
    }
    if (pick(0, 2) == 0) out.choice.feed_latency = pick(0, 50);
    const bool start = pick(0, 1) == 0;
    if (start) {
        BookState state;
        state.bids = {{99.0, 1.0}, {98.0, 2.0}};
        state.asks = {{102.0, 3.0}};
        out.choice.start = state;
    }
    const int days = pick(1, 3);
    std::int64_t base = 10'000;
    for (int d = 0; d < days; ++d) {
        // Past a few blocks of the stream, so that messages are cut at their
        // ends; every tenth case past kMinSplitBytes, read in two halves.
        const DayShape shape{seed * 31U + static_cast<std::uint32_t>(d),
                             seed % 10 == 0 ? std::size_t{6'000} : static_cast<std::size_t>(pick(20, 1500)),
                             pick(0, 2) != 0, others, base};
        base += 200'000;
        const std::string name = "paths_" + std::to_string(seed) + "_" + std::to_string(d) + ".csv" +
                                 (encoding == Encoding::Gzip   ? ".gz"
                                  : encoding == Encoding::Zstd ? ".zst"
                                                               : "");
        out.files.push_back(std::make_unique<TempFile>(name, encoded(encoding, day_text(shape))));
        out.paths.push_back(out.files.back()->path());
    }
    const std::size_t rooms[] = {1, 7, 4096, EventStream::kBlockEvents + 3};
    out.room = rooms[pick(0, 3)];
    return out;
}

TEST(SourcePaths, StreamedDaysGiveTheRowsOfLoadedDays) {
    std::size_t rows = 0;
    std::size_t refused = 0;
    std::size_t split_days = 0;  // read in two halves by either path
    for (std::uint32_t seed = 1; seed <= 60; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const GeneratedCase c = generated_case(seed);
        const SourceOutcome loaded = read_source(c.paths, c.choice, kLoadWhole, c.room);
        const SourceOutcome streamed = read_source(c.paths, c.choice, kStreamAll, c.room);
        expect_same_outcome(streamed, loaded);
        if (::testing::Test::HasFailure()) return;
        rows += loaded.rows.size();
        for (const std::string& path : c.paths) {
            if (path.ends_with(".csv") && std::filesystem::file_size(path) > kMinSplitBytes) ++split_days;
        }
        refused += loaded.refused.empty() ? 0 : 1;
    }
    EXPECT_GT(rows, 60U * EventStream::kBlockEvents);  // most days pass several of the stream's blocks
    EXPECT_EQ(refused, 0U);
    EXPECT_GT(split_days, 0U);
}

// Rows of two instruments and no choice: refused on opening, before any row
// is given, naming the file, whichever way the day is read.
TEST(SourcePaths, SeveralInstrumentsAreRefusedOnOpeningBothWays) {
    const TempFile file("paths_two.csv", day_text({5, 300, false, Others::OtherSymbol, 1000}));
    for (const std::uint64_t stream_from : {kLoadWhole, kStreamAll}) {
        RecordingChoice choice;
        choice.stream_from_bytes = stream_from;
        try {
            CursorEventSource source({file.path()}, choice, nullptr);
            ADD_FAILURE() << "opened";
        } catch (const std::invalid_argument& refused) {
            EXPECT_NE(std::string(refused.what()).find("paths_two.csv"), std::string::npos);
            EXPECT_NE(std::string(refused.what()).find("2 instruments"), std::string::npos) << refused.what();
        }
    }
}

// A second day of other instruments is refused when its turn comes, both ways.
TEST(SourcePaths, ALaterDayWithoutTheInstrumentIsRefusedWhenItOpens) {
    const TempFile first("paths_first.csv", day_text({6, 200, true, Others::None, 1000}));
    std::string other = day_text({7, 200, false, Others::None, 900'000});
    for (std::size_t at = other.find("BTCUSDT"); at != std::string::npos; at = other.find("BTCUSDT", at))
        other.replace(at, 7, "ETHUSDT");
    const TempFile second("paths_second.csv", other);
    for (const std::uint64_t stream_from : {kLoadWhole, kStreamAll}) {
        RecordingChoice choice;
        choice.stream_from_bytes = stream_from;
        CursorEventSource source({first.path(), second.path()}, choice, nullptr);
        std::vector<MarketEvent> room(source.days()[0].events);
        EXPECT_EQ(source.next(room, nullptr), room.size());
        EXPECT_THROW(source.next(room, nullptr), std::invalid_argument);
        EXPECT_EQ(source.days().size(), 1U);
    }
}

// A stop while the first pass reads a later day: the next call reads it
// again, and the rows go on as if nothing had happened.
class StopAtOnce final : public WorkControl {
public:
    bool checkpoint(std::uint64_t /*bytes_done*/, std::uint64_t /*bytes_total*/) override { return false; }
};

TEST(SourcePaths, AStoppedFirstPassIsMadeAgain) {
    const TempFile first("paths_stop1.csv", day_text({8, 50, true, Others::None, 1000}));
    const TempFile second("paths_stop2.csv", day_text({9, 3000, true, Others::None, 900'000}));
    RecordingChoice choice;
    const SourceOutcome loaded = read_source({first.path(), second.path()}, choice, kLoadWhole, 4096);
    choice.stream_from_bytes = kStreamAll;
    CursorEventSource source({first.path(), second.path()}, choice, nullptr);
    std::vector<MarketEvent> rows(loaded.events[0]);  // the first day's rows, then the second's is opened
    ASSERT_EQ(source.next(rows, nullptr), rows.size());
    std::vector<MarketEvent> room(4096);
    StopAtOnce stop;
    EXPECT_THROW(source.next(room, &stop), WorkInterrupted);
    EXPECT_EQ(source.days().size(), 1U);
    while (const std::size_t count = source.next(room, nullptr))
        rows.insert(rows.end(), room.begin(), room.begin() + static_cast<std::ptrdiff_t>(count));
    expect_same_rows(rows, loaded.rows);
    EXPECT_EQ(source.clock_offsets(), loaded.offsets);
}

// A caller follows a day as one progress over its file, either way: the
// load or first pass fills the first half, the walk the second; it never
// starts again.
class ProgressLog final : public WorkControl {
public:
    bool checkpoint(std::uint64_t bytes_done, std::uint64_t bytes_total) override {
        if (bytes_total != 0) reports.emplace_back(bytes_done, bytes_total);
        return true;
    }
    std::vector<std::pair<std::uint64_t, std::uint64_t>> reports;
};

TEST(SourcePaths, ADayIsFollowedAsOneProgressBothWays) {
    const TempFile day("paths_progress.csv", day_text({12, 20000, true, Others::None, 1000}));
    const std::uint64_t size = std::filesystem::file_size(day.path());
    for (const std::uint64_t stream_from : {kLoadWhole, kStreamAll}) {
        SCOPED_TRACE(stream_from == kStreamAll ? "streamed" : "loaded");
        RecordingChoice choice;
        choice.stream_from_bytes = stream_from;
        ProgressLog log;
        CursorEventSource source({day.path()}, choice, &log);
        std::vector<MarketEvent> room(64);
        while (source.next(room, &log) != 0) {}
        ASSERT_FALSE(log.reports.empty());
        std::uint64_t before = 0;
        for (const auto& [done, total] : log.reports) {
            EXPECT_EQ(total, size);
            EXPECT_GE(done, before);
            EXPECT_LE(done, total);
            before = done;
        }
        EXPECT_GT(before, size / 2 + size / 4);  // the walk was followed past the first half
    }
}

SweepResult sweep_of(const std::vector<std::string>& paths, std::uint64_t stream_from) {
    RecordingChoice choice;
    choice.stream_from_bytes = stream_from;
    CursorEventSource source(paths, choice, nullptr);
    SweepSettings settings;
    settings.terms.entry_latency = 3;
    settings.terms.response_latency = 2;
    settings.every = 25;
    settings.strategies = {{0.0, 0.0, 1.0, 0.0, 3.0}, {1.0, 2.0, 2.0, 0.5, 6.0}, {3.0, 1.0, 1.0, 0.0, 2.0}};
    settings.queues = {QueueModel{}, QueueModel{QueueModel::Kind::Log, 1.0, 1}};
    settings.keep_fills = true;
    Sweep sweep(source, settings);
    return sweep.run();
}

TEST(SourcePaths, ASweepFillsTheSameOverEitherPath) {
    const TempFile first("paths_sweep1.csv", day_text({10, 2000, true, Others::None, 1000}));
    const TempFile second("paths_sweep2.csv", day_text({11, 2000, false, Others::None, 900'000}));
    const SweepResult loaded = sweep_of({first.path(), second.path()}, kLoadWhole);
    const SweepResult streamed = sweep_of({first.path(), second.path()}, kStreamAll);
    EXPECT_GT(loaded.fills.size(), 20U);
    ASSERT_EQ(streamed.fills.size(), loaded.fills.size());
    for (std::size_t i = 0; i < loaded.fills.size(); ++i) {
        const FillRow& a = streamed.fills[i];
        const FillRow& b = loaded.fills[i];
        ASSERT_TRUE(a.order_id == b.order_id && a.side == b.side && a.price == b.price && a.quantity == b.quantity &&
                    a.maker == b.maker && a.exchange_time == b.exchange_time && a.local_time == b.local_time &&
                    a.position == b.position && a.balance == b.balance && streamed.fill_rows[i] == loaded.fill_rows[i])
            << "fill " << i;
    }
    EXPECT_EQ(streamed.record_times, loaded.record_times);
    ASSERT_EQ(streamed.stats.size(), loaded.stats.size());
    for (std::size_t s = 0; s < loaded.stats.size(); ++s) {
        EXPECT_EQ(streamed.stats[s].net_pnl, loaded.stats[s].net_pnl);
        EXPECT_EQ(streamed.stats[s].fills, loaded.stats[s].fills);
    }
}

// The real recordings (skipped where absent): the rows, and the fills of the
// quoting loop of the user guide, the same both ways.
std::vector<FillRow> quoting_fills(const std::string& path, double tick, double lot, std::uint64_t stream_from) {
    RecordingChoice choice;
    choice.stream_from_bytes = stream_from;
    CursorEventSource source({path}, choice, nullptr);
    BacktestSettings settings;
    settings.terms.tick_size = tick;
    settings.terms.lot_size = lot;
    settings.terms.entry_latency = 5;
    settings.terms.response_latency = 5;
    Backtest backtest(source, settings);
    while (backtest.elapse(100)) {
        backtest.cancel(1);
        backtest.cancel(2);
        const double position = backtest.strategy().account().position;
        if (position < 5 * lot)
            backtest.send(1, Side::Buy, backtest.best_price(Side::Buy), lot, TimeInForce::GTX, OrderKind::Limit);
        if (position > -5 * lot)
            backtest.send(2, Side::Sell, backtest.best_price(Side::Sell), lot, TimeInForce::GTX, OrderKind::Limit);
    }
    return backtest.result().fills;
}

TEST(SourcePaths, TheRealRecordingsGiveTheSameRowsAndFillsBothWays) {
    struct Real {
        const char* file;
        double tick;
        double lot;
    };
    for (const Real real : {Real{"usd_m_futures_btcusdt_20240808.csv.gz", 0.1, 0.001},
                            Real{"spot_btcusdt_20240808.csv.gz", 0.01, 0.00001},
                            Real{"coin_m_futures_btcusd_perp_20240808.csv.gz", 0.1, 1.0}}) {
        const std::string path = std::string(TESSALINE_RECORDINGS_DIR) + "/" + real.file;
        if (!std::filesystem::exists(path)) GTEST_SKIP() << "no recording " << path;
        SCOPED_TRACE(real.file);
        expect_same_outcome(read_source({path}, RecordingChoice{}, kStreamAll, 4096),
                            read_source({path}, RecordingChoice{}, kLoadWhole, 4096));
        const std::vector<FillRow> loaded = quoting_fills(path, real.tick, real.lot, kLoadWhole);
        const std::vector<FillRow> streamed = quoting_fills(path, real.tick, real.lot, kStreamAll);
        ASSERT_EQ(streamed.size(), loaded.size());
        for (std::size_t i = 0; i < loaded.size(); ++i) {
            EXPECT_TRUE(streamed[i].order_id == loaded[i].order_id && streamed[i].price == loaded[i].price &&
                        streamed[i].exchange_time == loaded[i].exchange_time &&
                        streamed[i].local_time == loaded[i].local_time && streamed[i].balance == loaded[i].balance)
                << "fill " << i;
        }
    }
}

}  // namespace
}  // namespace tessaline::backtest
