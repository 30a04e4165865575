// The simulator's three operations on files: rows, timing lines, the
// diagnostic CSV, failures, and the final snapshot; each compared with the
// plain replay over the loaders' decoded-entry lists on generated files.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "ingest/header_mapped_loader.hpp"
#include "ingest/positional_loader.hpp"
#include "metrics/compute_metrics.hpp"
#include "replay/order_book_session_simulator.hpp"
#include "replay/sinks/final_depth_replay.hpp"
#include "test_support.hpp"

namespace tessaline {
namespace {

namespace fs = std::filesystem;

// Row builders make small CSV sessions, a fixture writes them to a directory of its own, and the
// simulator's results and console output are checked against values worked by hand or against a
// plain replay. The plain replay decodes a whole file into a list and applies it entry by entry;
// both sides read the same file, so random content needs no expected values of its own. Stdout and
// stderr are captured around the calls under test, and a capture has to be ended before the next
// one on that stream begins, since googletest allows one at a time.
const std::string kHeader = std::string(test_support::kHeaderMappedHeader) + "\n";

// All three row builders fill the same 19 columns: side is the 12th, price the 13th and quantity
// the 14th. The run of commas before the side stands for empty cells, so adding or dropping one
// shifts every later value into the wrong column.
std::string snapshot_row(bool is_ask, const std::string& price, const std::string& quantity) {
    return "DEPTH_SNAPSHOT,USD_M_FUTURES,1,,,,5,,,,," + std::string(is_ask ? "1" : "0") + "," + price + "," + quantity +
           ",,,,,\n";
}

std::string update_row(bool is_ask, const std::string& price, const std::string& quantity) {
    return "DIFFERENCE_DEPTH_STREAM,USD_M_FUTURES,2,btcusdt@depth,depthUpdate,3,4,BTCUSDT,10,11,9," +
           std::string(is_ask ? "1" : "0") + "," + price + "," + quantity + ",,,,,\n";
}

// The side cell stays empty, and the maker flag sits in column 17 instead. A flag of 1 is expected
// to come out as an ask aggressor in the metric rows, as the first test checks.
std::string trade_row(bool buyer_is_maker) {
    return "TRADE_STREAM,USD_M_FUTURES,3,btcusdt@trade,trade,4,5,BTCUSDT,,,,,100.5,0.1,,77," +
           std::string(buyer_is_maker ? "1" : "0") + ",,MARKET\n";
}

// Gives each test a new directory and a new simulator, as googletest builds a fresh fixture object
// per test. The diagnostic CSV lies outside this separation: its path comes from
// diagnostic_csv_path(), not from dir_.
class ReplaySimulator : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        // The process id and the test name together keep test processes that run side by side out
        // of each other's files.
        dir_ = fs::temp_directory_path() / ("tessaline_replay_" + std::to_string(::getpid()) + "_" + test->name());
        // A process id can come round again, so what an earlier run left under the same name is
        // cleared before the directory is made.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string write(const std::string& name, const std::string& text) const {
        const std::string path = (dir_ / name).string();
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before its path is handed out. Binary mode keeps the line ends as written.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    static std::string read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    fs::path dir_;
    OrderBookSessionSimulator simulator_;
};

// Three lines of whole milliseconds; the elapsed time is not derived from the
// two printed values, so it can only be checked for its form and size.
void expect_timing_lines(const std::string& output) {
    // The pattern must match the whole output, so an extra line, a missing line or a fraction of a
    // millisecond fails the test. It is static so that the regex is compiled only once.
    static const std::regex lines(
        "Start timestamp \\(ms\\): (-?[0-9]+)\nFinish timestamp \\(ms\\): (-?[0-9]+)\nelapsed: ([0-9]+) ms\n");
    std::smatch match;
    // A failed ASSERT leaves this helper only; the calling test goes on. It has to come before the
    // conversions below, which need the matched groups.
    ASSERT_TRUE(std::regex_match(output, match, lines)) << output;
    const long long start = std::stoll(match[1]);
    const long long finish = std::stoll(match[2]);
    const long long elapsed = std::stoll(match[3]);
    EXPECT_LE(start, finish);
    // One millisecond of slack each way covers rounding. For example, a start of 10.9 and a finish
    // of 12.1 print as 10 and 12, a difference of 2, while the 1.2 ms between them print as 1.
    EXPECT_LE(elapsed, finish - start + 1);
    EXPECT_GE(elapsed, finish - start - 1);
}

// --- generated files, replayed both ways ------------------------------------

std::string price_text(std::mt19937_64& random) {
    // Only 400 different prices can come out, 61000.0 to 61039.9, so thousands of generated rows
    // hit the same levels again and again, replacing and removing them rather than just adding new
    // ones.
    return std::to_string(61000 + random() % 40) + "." + std::to_string(random() % 10);
}

std::string quantity_text(std::mt19937_64& random) {
    // Three of the nine texts are zeros written differently, and each must count as a removal on
    // both sides of a comparison. The nan is there because it equals nothing, itself included,
    // which is why the comparisons below work on bytes or on text.
    static const char* const quantities[] = {"0", "0.000", "-0", "0.014", "1.5", "0.3", "12", "0.001", "nan"};
    return quantities[random() % std::size(quantities)];
}

// A generated file through compute_variables and through the plain replay.
void expect_plain_rows(OrderBookSessionSimulator& simulator, const std::string& path) {
    const std::vector<std::string> variables = {"bestAsk",        "bestBid",         "midPrice", "bestVolumeImbalance",
                                                "queueImbalance", "volumeImbalance", "gap",      "isAggressorAsk"};

    // Loading stands outside the try block, so a file that cannot be loaded fails the test instead
    // of passing as an expected error.
    DecodedEntryList entries = load_header_mapped_csv(path);
    MarketState state;
    std::vector<OrderBookMetricsEntry> plain;
    std::string error;
    try {
        for (DecodedEntry& entry : entries) {
            apply_event(state, entry);
            // An event that leaves no row to compute adds nothing, so row i here is the i-th row
            // produced, not the row of event i.
            if (auto row = compute_metrics_entry(state, 0xFF)) plain.push_back(*row);
        }
    } catch (const std::runtime_error& failure) {
        // Keeps the message for comparison: the simulator must fail with the same text if the
        // plain replay fails, and must not fail otherwise.
        error = failure.what();
    }

    ::testing::internal::CaptureStdout();
    std::vector<OrderBookMetricsEntry> fast;
    std::string fast_error;
    try {
        fast = simulator.compute_variables(path, variables);
    } catch (const std::runtime_error& failure) {
        fast_error = failure.what();
    }
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(fast_error, error);
    // After a failure the simulator has returned no rows, so the equal messages are all there is
    // to compare.
    if (!error.empty()) return;
    ASSERT_EQ(fast.size(), plain.size());
    // Guards against a comparison that passes because hardly any rows were produced.
    EXPECT_GT(fast.size(), 1000u);
    for (std::size_t i = 0; i < fast.size(); ++i) {
        // Comparing bytes lets a nan match an identical nan and tells -0 from 0, which == would
        // not do. The range ends where is_aggressor_ask begins, so padding after that bool cannot
        // cause a false mismatch. A field added behind the bool would not be compared here.
        ASSERT_EQ(std::memcmp(&fast[i], &plain[i], offsetof(OrderBookMetricsEntry, is_aggressor_ask)), 0)
            << "row " << i;
        ASSERT_EQ(fast[i].is_aggressor_ask, plain[i].is_aggressor_ask) << "row " << i;
    }
}

std::string generated_session(std::mt19937_64& random) {
    std::string text = kHeader;
    for (int i = 0; i < 4000; ++i) {
        const auto roll = random() % 10;
        // Of ten rolls, 0 gives a trade, 1 an ask snapshot row and 2 a bid one; 4, 6 and 8 give
        // ask updates and 3, 5, 7 and 9 bid updates. Both sides of the book thus keep changing,
        // with a trade in about every tenth row.
        if (roll == 0) {
            text += trade_row(random() % 2 == 0);
        } else if (roll < 3) {
            text += snapshot_row(roll == 1, price_text(random), quantity_text(random));
        } else {
            text += update_row(roll % 2 == 0, price_text(random), quantity_text(random));
        }
    }
    return text;
}

// One test for every call that writes the diagnostic CSV, a file shared by the
// whole process (and by tests run side by side).
TEST_F(ReplaySimulator, ComputeVariablesRowsTimingAndDiagnosticCsv) {
    const std::string path =
        write("session.csv", std::string(kHeader) + snapshot_row(true, "101", "3") + snapshot_row(true, "102.5", "1") +
                                 snapshot_row(false, "100", "1") + trade_row(true) + snapshot_row(false, "99", "1") +
                                 update_row(false, "99.5", "2") + trade_row(false) + update_row(true, "101", "0"));
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // The unknown name "x" is passed on purpose: it must not fail the call, and it shows up in the
    // CSV below as a column with empty cells.
    const auto rows =
        simulator_.compute_variables(path, {"midPrice", "bestVolumeImbalance", "gap", "isAggressorAsk", "x"});
    expect_timing_lines(::testing::internal::GetCapturedStdout());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

    // Rows start once the fourth level arrives (a trade was already seen);
    // the last update leaves one ask, so it yields none.
    ASSERT_EQ(rows.size(), 3u);
    // The first row sees asks 101 x 3 and 102.5 x 1, and bids 100 x 1 and 99 x 1. The mid price is
    // (101 + 100) / 2 = 100.5, the best volume imbalance (1 - 3) / (1 + 3) = -0.5 and the gap
    // (102.5 + 99) - (100 + 101) = 0.5.
    EXPECT_EQ(rows[0].mid_price, 100.5);
    EXPECT_EQ(rows[0].best_volume_imbalance, -0.5);
    EXPECT_EQ(rows[0].gap, 0.5);
    EXPECT_TRUE(rows[0].is_aggressor_ask);
    EXPECT_EQ(rows[1].gap, 1.0);  // bids 100, 99.5: (102.5 + 99.5) - (100 + 101)
    EXPECT_EQ(rows[2].gap, 1.0);
    // This row comes from the second trade alone: the book is unchanged, so only the aggressor
    // differs from the row before.
    EXPECT_FALSE(rows[2].is_aggressor_ask);
    EXPECT_EQ(rows[0].best_ask, 0.0) << "an unselected metric keeps its default";

    // Must be read before the generated session below is replayed, since that calls
    // compute_variables again and writes the same file.
    EXPECT_EQ(read(diagnostic_csv_path()),
              "midPrice,bestVolumeImbalance,gap,isAggressorAsk,x\n"
              "100.5,-0.5,0.5,1,\n"
              "100.5,-0.5,1,1,\n"
              "100.5,-0.5,1,0,\n");

    std::mt19937_64 random(5);
    expect_plain_rows(simulator_, write("generated.csv", generated_session(random)));
}

TEST_F(ReplaySimulator, ComputeVariablesFailuresPrintNoTimingLines) {
    struct Case {
        const char* name;
        std::string path;
        std::string message;
    };
    const std::string missing = (dir_ / "missing.csv").string();
    // In the last case the quantities add up to 1 - 1 + 2 + 1 = 3 until the final update turns
    // them into 1 - 1 + 2 - 2 = 0. With all four levels still in the book, only negative
    // quantities can bring the total to zero, so the failure comes in mid-replay.
    const Case cases[] = {
        {"missing file", missing, "Nie można otworzyć pliku: " + missing},
        {"a directory", dir_.string(), "Nie można otworzyć pliku: " + dir_.string()},
        {"zero total volume",
         write("zero.csv", std::string(kHeader) + snapshot_row(true, "101", "1") + snapshot_row(true, "102", "-1") +
                               snapshot_row(false, "100", "2") + snapshot_row(false, "99", "1") + trade_row(false) +
                               update_row(false, "99", "-2")),
         "Total volume is zero, cannot calculate volume imbalance"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::testing::internal::CaptureStdout();
        try {
            simulator_.compute_variables(c.path, {"volumeImbalance"});
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(error.what(), c.message);
        }
        // Holds for the start line too: nothing may be printed until the work has succeeded, even
        // when the failure comes at the last event.
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    }
}

TEST_F(ReplaySimulator, ComputeBacktestPrintsTheTimingLinesOnly) {
    // The first file lacks even a header and still counts as a successful run. The second ends in
    // a row with an unknown market, which is reported on stderr and skipped without failing the
    // call.
    const std::string files[] = {
        write("empty.csv", ""),
        write("session.csv", std::string(kHeader) + snapshot_row(true, "101", "1") + update_row(true, "101", "0") +
                                 trade_row(true) + "DEPTH_SNAPSHOT,NOPE,1\n"),
    };
    for (const std::string& path : files) {
        SCOPED_TRACE(path);
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        simulator_.compute_backtest(path, {"bestAsk", "no such metric"});
        expect_timing_lines(::testing::internal::GetCapturedStdout());
        const std::string reports = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(reports,
                  path == files[0] ? "" : "Błąd przetwarzania linii: DEPTH_SNAPSHOT,NOPE,1 - Unknown Market: NOPE\n");
    }
    const std::string missing = (dir_ / "missing.csv").string();
    EXPECT_THROW(simulator_.compute_backtest(missing, {}), std::runtime_error);
}

TEST_F(ReplaySimulator, FinalSnapshotKeepsEveryFieldOfTheLastEntryAtEachLevel) {
    // The file name selects the market and so the column layout, here 13 columns ending in the
    // pair. Row 4 replaces the bid at 100 and row 5 removes the one at 101, leaving one bid from
    // row 4 and one ask from row 3. Row 4 differs from row 1 in nearly every cell, so a field kept
    // from the older entry would show.
    const std::string path = write("difference_depth_coin_m_futures_btcusd_perp_x.csv",
                                   "header is skipped\n"
                                   "1,s1,depthUpdate,3,4,BTCUSD_PERP,5,6,7,0,100,1,BTCUSD\n"
                                   "2,s1,depthUpdate,3,4,BTCUSD_PERP,5,6,7,0,101,1,BTCUSD\n"
                                   "3,s2,depthUpdate,13,14,BTCUSD_PERP,15,16,17,1,102,2,PAIR2\n"
                                   "4,s3,other,23,24,SYM,25,26,27,0,100,4,BTCUSD\n"
                                   "5,s1,depthUpdate,3,4,BTCUSD_PERP,5,6,7,0,101,0,BTCUSD\n"
                                   "bad row\n");
    ::testing::internal::CaptureStderr();
    const FinalOrderBookSnapshot snapshot = simulator_.compute_final_depth_snapshot(path);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Błąd przetwarzania linii: bad row - Error decoding OrderBookEntry: Not enough tokens to decode: "
              "OrderBookEntry (FUTURES): bad row\n");
    ASSERT_EQ(snapshot.bids.size(), 1u);
    ASSERT_EQ(snapshot.asks.size(), 1u);
    const DifferenceDepthEntry& bid = snapshot.bids[0];
    EXPECT_EQ(bid.timestamp_of_receive, 4);
    EXPECT_EQ(bid.stream, "s3");
    EXPECT_EQ(bid.event_type, "other");
    EXPECT_EQ(bid.event_time, 23);
    EXPECT_EQ(bid.transaction_time, 24);
    EXPECT_EQ(bid.symbol, "SYM");
    EXPECT_EQ(bid.first_update_id, 25);
    EXPECT_EQ(bid.final_update_id, 26);
    EXPECT_EQ(bid.final_update_id_in_last_stream, 27);
    EXPECT_FALSE(bid.is_ask);
    EXPECT_EQ(bid.price, 100.0);
    EXPECT_EQ(bid.quantity, 4.0);
    EXPECT_EQ(bid.ps_unknown_field, "BTCUSD");
    const DifferenceDepthEntry& ask = snapshot.asks[0];
    EXPECT_EQ(ask.stream, "s2");
    EXPECT_EQ(ask.ps_unknown_field, "PAIR2");
    EXPECT_TRUE(ask.is_ask);
    EXPECT_EQ(ask.quantity, 2.0);
}

TEST_F(ReplaySimulator, FinalSnapshotFailuresAreReportedAsAnEmptySnapshot) {
    struct Case {
        const char* name;
        std::string path;
        std::string report;
    };
    const std::string missing = (dir_ / "depth_snapshot_spot_btcusdt_x.csv").string();
    // Unlike compute_variables, this operation does not let these errors out: it reports them on
    // stderr and returns an empty snapshot. The trades-only file is no failure, it just holds no
    // levels, so its report is empty.
    const Case cases[] = {
        {"file name without a market", write("x.csv", "h\n1,2,3\n"), "Exception: Unknown market in CSV name: x\n"},
        {"missing file", missing, "Exception: Nie można otworzyć pliku: " + missing + "\n"},
        {"trades only", write("trade_spot_btcusdt_x.csv", "h\n1,s,trade,2,3,BTCUSDT,4,100,1,1,True\n"), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        const FinalOrderBookSnapshot snapshot = simulator_.compute_final_depth_snapshot(c.path);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.report);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
        EXPECT_TRUE(snapshot.bids.empty());
        EXPECT_TRUE(snapshot.asks.empty());
    }
}

// The plain snapshot: the decoded list through an OrderBook, levels copied.
FinalOrderBookSnapshot plain_snapshot(const std::string& path) {
    DecodedEntryList entries = load_positional_csv(path);
    MarketState state;
    for (DecodedEntry& entry : entries) apply_event(state, entry);
    FinalOrderBookSnapshot snapshot;
    // The book yields pointers to entries, so each level is copied by value here, while the
    // decoded list and the state are still alive.
    for (const DifferenceDepthEntry* level : state.order_book.bids) snapshot.bids.push_back(*level);
    for (const DifferenceDepthEntry* level : state.order_book.asks) snapshot.asks.push_back(*level);
    return snapshot;
}

std::string describe(const std::vector<DifferenceDepthEntry>& levels) {
    std::ostringstream out;
    for (const DifferenceDepthEntry& d : levels) {
        char numbers[64];
        // Hexadecimal floating point is exact, so two quantities print alike only if they have the
        // same value, and nan compares equal as text. A double takes at most 24 characters this
        // way, so two, a space and the terminator need 50 of the 64.
        std::snprintf(numbers, sizeof numbers, "%a %a", d.price, d.quantity);
        out << d.timestamp_of_receive << '|' << d.stream << '|' << d.event_type << '|' << d.event_time << '|'
            << d.transaction_time << '|' << d.symbol << '|' << d.first_update_id << '|' << d.final_update_id << '|'
            << d.final_update_id_in_last_stream << '|' << d.is_ask << '|' << numbers << '|' << d.ps_unknown_field
            << '\n';
    }
    return out.str();
}

TEST_F(ReplaySimulator, FinalSnapshotEqualsThePlainReplayForEveryLayout) {
    std::mt19937_64 random(11);
    auto text_cell = [&random](const char* stem) { return std::string(stem) + std::to_string(random() % 3); };
    struct Layout {
        const char* file;
        int kind;  // 0 spot update, 1 USD-M update, 2 coin-M update, 3 coin-M snapshot
    };
    const Layout layouts[] = {
        {"difference_depth_spot_btcusdt_g.csv", 0},
        {"difference_depth_usd_m_futures_btcusdt_g.csv", 1},
        {"difference_depth_coin_m_futures_btcusd_perp_g.csv", 2},
        {"depth_snapshot_coin_m_futures_btcusd_perp_g.csv", 3},
    };
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.file);
        std::string text = "header\n";
        // Several batches of levels for the reading thread, with bad rows among them.
        for (int i = 0; i < 20000; ++i) {
            // Puts a bad row before rows 5, 1002, 1999 and so on, 21 in all, so that reports have
            // to keep their order across the whole file.
            if (i % 997 == 5) text += "bad," + std::to_string(i) + "\n";
            // The row number fills every numeric cell apart from side, price and quantity, so a
            // level that took a field from another row gives itself away.
            const std::string n = std::to_string(i);
            const std::string side = random() % 2 == 0 ? "1" : "0";
            const std::string price = price_text(random);
            const std::string quantity = quantity_text(random);
            switch (layout.kind) {
                case 0:
                    text += n + "," + text_cell("s") + "," + text_cell("e") + "," + n + "," + text_cell("SYM") + "," +
                            n + "," + n + "," + side + "," + price + "," + quantity + "\n";
                    break;
                case 1:
                case 2:
                    text += n + "," + text_cell("s") + "," + text_cell("e") + "," + n + "," + n + "," +
                            text_cell("SYM") + "," + n + "," + n + "," + n + "," + side + "," + price + "," + quantity +
                            (layout.kind == 2 ? "," + text_cell("P") : "") + "\n";
                    break;
                default:
                    text +=
                        n + ",x,y," + n + ",z," + text_cell("SYM") + ",w," + side + "," + price + "," + quantity + "\n";
                    break;
            }
        }
        const std::string path = write(layout.file, text);
        ::testing::internal::CaptureStderr();
        const FinalOrderBookSnapshot fast = simulator_.compute_final_depth_snapshot(path);
        const std::string fast_reports = ::testing::internal::GetCapturedStderr();
        ::testing::internal::CaptureStderr();
        // The same replay with its flag off must give the same levels and the same reports as the
        // simulator's own call.
        const FinalOrderBookSnapshot one_thread = replay_final_depth(path, false);
        const std::string one_thread_reports = ::testing::internal::GetCapturedStderr();
        ::testing::internal::CaptureStderr();
        const FinalOrderBookSnapshot plain = plain_snapshot(path);
        const std::string plain_reports = ::testing::internal::GetCapturedStderr();
        // Out of 400 possible prices a side, more than 50 must have survived; otherwise the
        // equalities below could hold for nearly empty books.
        EXPECT_GT(fast.bids.size(), 50u);
        EXPECT_GT(fast.asks.size(), 50u);
        EXPECT_EQ(describe(fast.bids), describe(plain.bids));
        EXPECT_EQ(describe(fast.asks), describe(plain.asks));
        EXPECT_EQ(describe(one_thread.bids), describe(plain.bids));
        EXPECT_EQ(describe(one_thread.asks), describe(plain.asks));
        // Makes sure the bad rows were reported at all, so that the two checks below do not merely
        // compare empty texts.
        EXPECT_NE(plain_reports, "");
        EXPECT_EQ(fast_reports, plain_reports);
        EXPECT_EQ(one_thread_reports, plain_reports);
    }
}

}  // namespace
}  // namespace tessaline
