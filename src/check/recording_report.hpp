#pragma once
// What a check of a header-mapped recording found, per market and symbol.
// This is the report's one schema: the bindings expose these structs as they
// stand, each field under its name here, and the Python package only adds
// the report's text form (tessaline._check).
//
// Lines are the file's own, counted from 1 (the header row and comment lines
// count too). Times are as recorded (no unit conversion). An empty optional
// is a value that does not exist (no delays, no stretch, no damage).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ingest/market.hpp"

namespace tessaline {

// How many examples of one kind of finding a report keeps (counts are whole).
inline constexpr std::size_t kKeptExamples = 10;

// A data row that does not decode: its line, its text and why.
struct BadRow {
    std::uint64_t line = 0;
    std::string text;  // cut to kBadRowTextBytes
    std::string message;
};
inline constexpr std::size_t kBadRowTextBytes = 200;

enum class UpdateIdBreak : std::uint8_t {
    Gap,         // ids missing between two messages
    Overlap,     // the message starts before the previous one ended, yet ends after it
    Repeated,    // the same FirstUpdateId and FinalUpdateId as the message before
    OutOfOrder,  // ends at or before the previous message's end (and is no repeat)
    Inverted,    // FirstUpdateId > FinalUpdateId
};

// "gap", "overlap", "repeated", "out_of_order" or "inverted".
std::string_view update_id_break_name(UpdateIdBreak kind) noexcept;

// One break in the update ids of depth messages. For SPOT, `expected` and
// `found` are the FirstUpdateId the previous message calls for and the one
// found; for the futures markets the previous FinalUpdateId and this
// FinalUpdateIdInLastStream.
struct UpdateIdFinding {
    UpdateIdBreak kind = UpdateIdBreak::Gap;
    std::uint64_t line = 0;  // the message's first row
    std::int64_t expected = 0;
    std::int64_t found = 0;
    std::optional<std::int64_t> missing;  // ids missing, where the market's rule tells (SPOT gaps)
};

struct LineValue {
    std::uint64_t line = 0;
    std::int64_t value = 0;  // what the example is about: a step back, ids missing, ...
};

// A run of consecutive states, measured in the states it spans.
struct Stretch {
    std::uint64_t length = 0;
    std::optional<std::uint64_t> start_line;  // none when the length is 0
};

struct RowCounts {
    std::uint64_t snapshot_levels = 0;
    std::uint64_t depth_update_rows = 0;
    std::uint64_t depth_messages = 0;
    std::uint64_t trades = 0;
};

// Update-id continuity, message to message.
struct UpdateIds {
    std::uint64_t gaps = 0;
    std::uint64_t ids_missing = 0;  // summed over the gaps where the count can be told
    std::uint64_t overlaps = 0;
    std::uint64_t repeated = 0;
    std::uint64_t out_of_order = 0;
    std::uint64_t inverted = 0;
    std::vector<UpdateIdFinding> examples;  // first kKeptExamples, in file order

    std::uint64_t breaks() const noexcept { return gaps + overlaps + repeated + out_of_order + inverted; }
};

struct Snapshots {
    std::uint64_t count = 0;                  // runs of consecutive snapshot levels
    std::vector<std::uint64_t> lines;         // first line of each, the first kKeptExamples
    std::uint64_t messages_before_first = 0;  // all of them when there is none
};

// TimestampOfReceive and EventTime. The delay is TimestampOfReceive -
// EventTime, one sample per depth message and per trade; median and p99 are
// nearest-rank.
struct TimeChecks {
    std::uint64_t steps_back = 0;
    std::int64_t largest_step_back = 0;
    std::vector<LineValue> step_back_examples;  // value: the size of the step
    std::uint64_t delay_samples = 0;
    std::optional<std::int64_t> delay_min;
    std::optional<std::int64_t> delay_median;
    std::optional<std::int64_t> delay_p99;
    std::optional<std::int64_t> delay_max;
    std::int64_t longest_silence = 0;                   // largest rise of TimestampOfReceive between consecutive rows
    std::optional<std::uint64_t> longest_silence_line;  // the row that ends it
};

// Trade ids: repeats are ids at or below one already seen; jumps skip ids.
struct TradeChecks {
    std::uint64_t repeats = 0;
    std::uint64_t jumps = 0;
    std::uint64_t ids_missing = 0;
    std::vector<LineValue> repeat_examples;  // value: the trade id
    std::vector<LineValue> jump_examples;    // value: ids missing
};

// The book replayed row by row (each symbol its own book), judged after
// every level row (snapshot and update).
struct BookHealth {
    std::uint64_t crossed_inside_message = 0;                 // best bid >= best ask, more rows of the message to come
    std::uint64_t crossed_at_message_end = 0;                 // ... after a message's (or a snapshot's) last row
    std::vector<std::uint64_t> crossed_at_message_end_lines;  // the first kKeptExamples
    Stretch longest_crossed;                                  // in level rows
    std::uint64_t empty_side_message_ends = 0;                // a side that had levels holds none
    Stretch longest_empty_side;                               // in message ends
};

struct SymbolReport {
    Market market = Market::SPOT;
    std::string symbol;
    RowCounts rows;
    UpdateIds update_ids;
    Snapshots snapshots;
    TimeChecks time;
    TradeChecks trades;
    BookHealth book;

    bool clean() const noexcept {
        return update_ids.breaks() == 0 && time.steps_back == 0 && book.crossed_at_message_end == 0 &&
               trades.repeats == 0;
    }
};

struct RecordingReport {
    std::string path;
    std::uint64_t bytes = 0;
    std::uint64_t lines = 0;
    std::uint64_t rows = 0;  // data rows that decoded
    std::uint64_t bad_rows = 0;
    std::vector<BadRow> bad_row_examples;  // the first kKeptExamples
    // Why the file's text ended before its end (stream_damage_message).
    std::optional<std::string> stream_damage;
    // What is wrong with the file as a whole, one sentence each: no data
    // rows, line ends that are lone carriage returns.
    std::vector<std::string> file_findings;
    std::vector<SymbolReport> symbols;  // in order of first appearance

    bool clean() const noexcept {
        if (bad_rows != 0 || stream_damage || !file_findings.empty()) return false;
        for (const SymbolReport& symbol : symbols) {
            if (!symbol.clean()) return false;
        }
        return true;
    }
};

}  // namespace tessaline
