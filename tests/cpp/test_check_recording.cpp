// The check reads a large file in two parts at once: its findings, their
// lines included, must be those of one reader going through the file,
// whichever part a finding falls in.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "check/recording_check.hpp"
#include "test_support.hpp"

namespace tessaline {
namespace {

using test_support::TempFile;

// Writes recordings with planted faults to temporary files and holds the report of check_recording
// against what was planted. depth_row makes one CSV row, recording strings such rows into a file
// whose faults depend on the message number alone, and describe flattens a report to text so that
// two reports compare as strings. The last argument of the check picks the way of reading: 0 for
// two parts, UINT64_MAX for a single reader. Two small WorkControl classes act from inside a
// running check, one to stop it and one to shrink its file.
const char* const kHeader = test_support::kHeaderMappedHeader;

// The event time is set 3 before the receive time, so the planted delay of a depth row is 3. Rows
// given the same receive time, symbol and ids stand for one message, which is how recording gives
// a message both a bid and an ask.
std::string depth_row(std::int64_t receive, const std::string& symbol, std::int64_t first, std::int64_t final,
                      bool is_ask, double price, double quantity) {
    std::ostringstream row;
    row << "DIFFERENCE_DEPTH_STREAM,SPOT," << receive << ",s@depth,depthUpdate," << receive - 3 << ",," << symbol << ','
        << first << ',' << final << ",," << (is_ask ? 1 : 0) << ',' << price << ',' << quantity << ",,,,,";
    return row.str();
}

// Two symbols' messages interleaved, with a fault of each kind every few
// thousand messages, and comments and blank lines between.
std::string recording(int messages) {
    std::ostringstream out;
    out << "# a recording\n" << kHeader << '\n';
    // A bid of 99 and an ask of 101 with the symbol field left empty. The ask matters later: it is
    // the only one low enough for the planted bids of 101.5 to cross.
    out << "DEPTH_SNAPSHOT,SPOT,1,,,,,,,,,0,99,1,,,,,\nDEPTH_SNAPSHOT,SPOT,1,,,,,,,,,1,101,1,,,,,\n";
    std::int64_t receive = 10;
    std::int64_t trade_id = 1;
    for (int m = 0; m < messages; ++m) {
        const std::string symbol = m % 2 == 0 ? "AAA" : "BBB";
        // Each symbol counts its own ids, two to a message: m = 0 and 1 both give 1 to 2, m = 2
        // and 3 both give 3 to 4. Without a planted fault a symbol's ids therefore run on
        // unbroken.
        std::int64_t first = 2 * (m / 2) + 1;
        // At m = 7 the ids become 12 to 13 where 7 was due, and m = 9 goes back to 9 to 10, so a
        // planted gap is followed by ids older than the newest one.
        if (m % 3001 == 7) first += 5;                                 // a gap
        // The clock gains 1 to 3 after a message, so taking 4 away puts this message before the
        // previous one whatever that gain was.
        if (m % 4999 == 11) receive -= 4;                              // the clock steps back
        if (m % 2503 == 5) out << "DIFFERENCE_DEPTH_STREAM,SPOT,x\n";  // does not decode
        // Lines that hold no row push line numbers away from row counts, so a finding placed by
        // counting rows would show the wrong line.
        if (m % 997 == 0) out << "#\n\n";
        const bool cross = m % 3331 == 13;
        out << depth_row(receive, symbol, first, first + 1, false, cross ? 101.5 : 98.0 - m % 7, 1.0) << '\n';
        out << depth_row(receive, symbol, first, first + 1, true, 102.0 + m % 5, m % 4 == 0 ? 0.0 : 2.0) << '\n';
        // Quantity 0 takes the crossing bid out again. Its id is also the first of the symbol's
        // next message, which makes an overlap: m = 13 has ids 13 to 14, this row has 15, and m =
        // 15 has 15 to 16.
        if (cross) out << depth_row(receive + 1, symbol, first + 2, first + 2, false, 101.5, 0.0) << '\n';
        if (m % 5 == 0) {
            if (m % 7001 == 15) --trade_id;  // a repeated trade id
            out << "TRADE_STREAM,SPOT," << receive << ",s@trade,trade," << receive - 2 << ",1," << symbol
                << ",,,,,100.5,0.25,," << trade_id++ << ",1,True,\n";
        }
        receive += 1 + m % 3;
    }
    return out.str();
}

// Optional values as text: "-" for none.
template <class T>
std::string shown(const std::optional<T>& value) {
    return value ? std::to_string(*value) : std::string("-");
}

// Only what is printed here takes part in the comparison of the two ways of reading, so a new
// report field has to be added to be covered. Line numbers are printed beside their findings
// because they are what a second part could most easily get wrong.
std::string describe(const RecordingReport& report) {
    std::ostringstream out;
    out << "lines " << report.lines << " rows " << report.rows << " bad " << report.bad_rows << '\n';
    for (const BadRow& bad : report.bad_row_examples) out << " bad@" << bad.line << ' ' << bad.message << '\n';
    for (const SymbolReport& s : report.symbols) {
        const RowCounts& r = s.rows;
        const UpdateIds& ids = s.update_ids;
        const TimeChecks& t = s.time;
        const BookHealth& b = s.book;
        out << s.symbol << " levels " << r.snapshot_levels << '/' << r.depth_update_rows << " messages "
            << r.depth_messages << " trades " << r.trades << " gaps " << ids.gaps << '/' << ids.ids_missing
            << " overlaps " << ids.overlaps << " repeated " << ids.repeated << " ooo " << ids.out_of_order << " back "
            << t.steps_back << '/' << t.largest_step_back << " delay " << shown(t.delay_min) << ' '
            << shown(t.delay_median) << ' ' << shown(t.delay_p99) << ' ' << shown(t.delay_max) << " silence "
            << t.longest_silence << '@' << shown(t.longest_silence_line) << " trade repeats " << s.trades.repeats
            << " jumps " << s.trades.jumps << " crossed " << b.crossed_inside_message << '/' << b.crossed_at_message_end
            << " longest " << b.longest_crossed.length << '@' << shown(b.longest_crossed.start_line) << " empty "
            << b.empty_side_message_ends << '\n';
        for (const UpdateIdFinding& e : ids.examples) {
            out << " id@" << e.line << ' ' << update_id_break_name(e.kind) << ' ' << e.expected << ' ' << e.found
                << '\n';
        }
        for (const LineValue& e : t.step_back_examples) out << " back@" << e.line << ' ' << e.value << '\n';
        for (const LineValue& e : s.trades.repeat_examples) out << " trade@" << e.line << ' ' << e.value << '\n';
        for (std::uint64_t line : b.crossed_at_message_end_lines) out << " crossed@" << line << '\n';
        for (std::uint64_t line : s.snapshots.lines) out << " snapshot@" << line << '\n';
    }
    return out.str();
}

TEST(RecordingCheck, TwoPartsFindWhatOneReaderFinds) {
    const TempFile file("check_parts.csv", recording(30000));
    const RecordingReport one = check_recording(file.path(), nullptr, UINT64_MAX);
    const RecordingReport parts = check_recording(file.path(), nullptr, 0);
    EXPECT_EQ(describe(parts), describe(one));
    // The faults lie in both parts, so the comparison covers the second
    // part's line numbers.
    ASSERT_EQ(one.symbols.size(), 2u);
    // These floors keep the comparison from passing on two reports that found nothing. Gaps are
    // planted ten times, from m = 7 to m = 27016.
    EXPECT_GT(one.symbols[0].update_ids.gaps + one.symbols[1].update_ids.gaps, 4u);
    // Twelve undecodable rows are planted, six of them in the first 15000 messages, so a count
    // above 8 needs some from the later half.
    EXPECT_GT(one.bad_rows, 8u);
    EXPECT_GT(one.symbols[0].time.steps_back + one.symbols[1].time.steps_back, 4u);
    // A bid of 101.5 crosses only the snapshot's ask of 101, since the messages add asks from 102
    // to 106. That leaves the crossings planted in AAA, at m = 3344, 10006, 16668, 23330 and
    // 29992: five, just one above the floor.
    EXPECT_GT(one.symbols[0].book.crossed_at_message_end + one.symbols[1].book.crossed_at_message_end, 4u);
    EXPECT_EQ(one.symbols[0].rows.snapshot_levels, 2u);  // the snapshot names no symbol: the first one's
}

class StopAtFirstCheckpoint final : public WorkControl {
public:
    bool checkpoint(std::uint64_t, std::uint64_t) override { return false; }
};

TEST(RecordingCheck, StopsWhenItsControlSaysSo) {
    const TempFile file("check_stop.csv", recording(20000));
    // A checkpoint that returns false must end the check with an exception rather than a partial
    // report, in both ways of reading.
    for (std::uint64_t split : {std::uint64_t{0}, UINT64_MAX}) {
        StopAtFirstCheckpoint control;
        EXPECT_THROW(check_recording(file.path(), &control, split), WorkInterrupted);
    }
}

// Cuts the file to a quarter at the first checkpoint, long before either
// part has read that far.
class TruncateAtFirstCheckpoint final : public WorkControl {
public:
    explicit TruncateAtFirstCheckpoint(std::string path) : path_(std::move(path)) {}
    bool checkpoint(std::uint64_t, std::uint64_t total) override {
        if (!done_) {
            EXPECT_EQ(::truncate(path_.c_str(), static_cast<off_t>(total / 4)), 0);
        }
        done_ = true;
        // True lets the check go on, so it has to notice the missing bytes by itself.
        return true;
    }

private:
    std::string path_;
    bool done_ = false;
};

TEST(RecordingCheck, AFileThatShrinksWhileCheckedIsReportedTruncated) {
    for (std::uint64_t split : {std::uint64_t{0}, UINT64_MAX}) {
        // Made anew for each way of reading, because the control has cut the previous file short.
        const TempFile file("check_shrinks.csv", recording(400000));
        TruncateAtFirstCheckpoint control(file.path());
        const RecordingReport report = check_recording(file.path(), &control, split);
        EXPECT_EQ(report.stream_damage, "Input is truncated (the file shrank while read): " + file.path());
        EXPECT_FALSE(report.clean());
        // Each message writes at least two rows, so the whole file has over 800000 lines. A count
        // below 400000 shows that lines past the cut were not reported as read.
        EXPECT_LT(report.lines, 400000u);
    }
}

TEST(RecordingCheck, FilesWithoutRowsAndWithLoneCarriageReturnsAreFindings) {
    const std::string rows = recording(10);
    std::string lone_cr = rows;
    // With no line feed left the whole text is one line, and as it starts with '#' it yields no
    // row either, hence the two findings expected below.
    for (char& c : lone_cr) c = c == '\n' ? '\r' : c;
    const struct {
        std::string content;
        std::vector<std::string> findings;
    } cases[] = {
        {"", {"no data rows"}},
        {std::string(kHeader).append("\n# nothing else\n"), {"no data rows"}},
        {lone_cr,
         {"line ends are lone carriage returns (CR): only a line feed (LF or CR LF) ends a line, so the file reads "
          "as one line",
          "no data rows"}},
        // Two symbols, and snapshot levels without one: the replays refuse such a file.
        {rows,
         {"2 instruments in one file (SPOT AAA, SPOT BBB): replay, final_book and book_effect read one, picked "
          "with market= and symbol=",
          "rows without a symbol (snapshot levels) of SPOT cannot be attributed: that market's rows name several "
          "symbols (AAA, BBB): replay, final_book and book_effect refuse the file"}},
    };
    for (const auto& c : cases) {
        const TempFile file("check_rowless.csv", c.content);
        const RecordingReport report = check_recording(file.path());
        EXPECT_EQ(report.file_findings, c.findings) << c.content.substr(0, 40);
        // The order of the conditions matters: a file without rows may have no symbols[0], and its
        // non-empty findings end the expression before that is reached. A case added without
        // findings needs at least one symbol.
        EXPECT_EQ(report.clean(), c.findings.empty() && report.bad_rows == 0 && report.symbols[0].clean());
    }
}

TEST(RecordingCheck, ManySymbolsAreFoundByName) {
    // Each symbol's message twice, far apart: the second must join the first.
    std::string content = std::string(kHeader).append("\n");
    const int symbols = 3000;
    for (int round = 0; round < 2; ++round) {
        for (int s = 0; s < symbols; ++s) {
            const std::string symbol = std::to_string(s).insert(0, 1, 'S');
            // Round 0 gives each symbol id 1 at time 10 and round 1 gives it id 2 at time 11, so a
            // symbol is clean with two messages only if both were put under the same name.
            content.append(depth_row(10 + round, symbol, 1 + round, 1 + round, true, 101.0, 1.0));
            content.push_back('\n');
        }
    }
    const TempFile file("check_symbols.csv", content);
    for (std::uint64_t split : {std::uint64_t{0}, UINT64_MAX}) {
        const RecordingReport report = check_recording(file.path(), nullptr, split);
        ASSERT_EQ(report.symbols.size(), static_cast<std::size_t>(symbols));
        for (const SymbolReport& symbol : report.symbols) {
            ASSERT_EQ(symbol.rows.depth_messages, 2u) << symbol.symbol;
            ASSERT_TRUE(symbol.clean()) << symbol.symbol;
        }
    }
}

TEST(RecordingCheck, MissingFileFailsWithTheLoadersMessage) {
    try {
        check_recording("/nonexistent/check.csv");
        FAIL();
    } catch (const std::runtime_error& failure) {
        EXPECT_EQ(std::string(failure.what()), "Nie można otworzyć pliku: /nonexistent/check.csv");
    }
}

}  // namespace
}  // namespace tessaline
