#pragma once
// What a check of a header-mapped recording found, per market and symbol.
// Plain values: the bindings turn them into Python objects.
//
// Lines are the file's own, counted from 1 (the header row and comment lines
// count too). Times are as recorded (no unit conversion).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ingest/market.hpp"

namespace tessaline {

// How many examples of one kind of finding a report keeps (counts are whole).
inline constexpr std::size_t kKeptExamples = 10;

struct BadRowExample {
    std::uint64_t line = 0;
    std::string text;  // cut to kBadRowTextBytes
    std::string message;
};
inline constexpr std::size_t kBadRowTextBytes = 200;

enum class UpdateIdFinding : std::uint8_t {
    Gap,         // ids missing between two messages
    Overlap,     // the message starts before the previous one ended, yet ends after it
    Repeated,    // the same FirstUpdateId and FinalUpdateId as the message before
    OutOfOrder,  // ends at or before the previous message's end (and is no repeat)
    Inverted,    // FirstUpdateId > FinalUpdateId
};

struct UpdateIdExample {
    UpdateIdFinding kind = UpdateIdFinding::Gap;
    std::uint64_t line = 0;  // the message's first row
    std::int64_t expected = 0;
    std::int64_t found = 0;
    std::optional<std::int64_t> missing;  // ids missing, where the market's rule tells
};

struct LineExample {
    std::uint64_t line = 0;
    std::int64_t value = 0;  // what the example is about: a step back, ids missing, ...
};

// A run of consecutive states, measured in the states it spans.
struct Stretch {
    std::uint64_t length = 0;
    std::uint64_t start_line = 0;
};

struct SymbolReport {
    Market market = Market::SPOT;
    std::string symbol;

    // Rows
    std::uint64_t snapshot_levels = 0;
    std::uint64_t depth_update_rows = 0;
    std::uint64_t depth_messages = 0;
    std::uint64_t trades = 0;

    // Update-id continuity, message to message
    std::uint64_t id_gaps = 0;
    std::uint64_t ids_missing = 0;  // summed over the gaps where the count can be told
    std::uint64_t id_overlaps = 0;
    std::uint64_t repeated_messages = 0;
    std::uint64_t out_of_order_messages = 0;
    std::uint64_t inverted_messages = 0;
    std::vector<UpdateIdExample> update_id_examples;  // first kKeptExamples, in file order

    // Snapshots
    std::uint64_t snapshots = 0;                       // runs of consecutive snapshot levels
    std::vector<std::uint64_t> snapshot_lines;         // first line of each, the first kKeptExamples
    std::uint64_t messages_before_first_snapshot = 0;  // all of them when there is none

    // Time
    std::uint64_t receive_steps_back = 0;
    std::int64_t largest_step_back = 0;
    std::vector<LineExample> step_back_examples;  // value: the size of the step
    std::uint64_t delay_samples = 0;              // depth messages and trades
    std::int64_t delay_min = 0;
    std::int64_t delay_median = 0;
    std::int64_t delay_p99 = 0;
    std::int64_t delay_max = 0;
    std::int64_t longest_silence = 0;        // largest rise of TimestampOfReceive between consecutive rows
    std::uint64_t longest_silence_line = 0;  // the row that ends it

    // Trades
    std::uint64_t trade_id_repeats = 0;  // at or below an id already seen
    std::uint64_t trade_id_jumps = 0;
    std::uint64_t trade_ids_missing = 0;
    std::vector<LineExample> trade_repeat_examples;  // value: the trade id
    std::vector<LineExample> trade_jump_examples;    // value: ids missing

    // Book health, judged after every level row (snapshot and update)
    std::uint64_t crossed_inside_message = 0;         // best bid >= best ask, more rows of the message to come
    std::uint64_t crossed_at_message_end = 0;         // ... after a message's (or a snapshot's) last row
    std::vector<std::uint64_t> crossed_at_end_lines;  // the first kKeptExamples
    Stretch longest_crossed;                          // in level rows
    std::uint64_t empty_side_message_ends = 0;        // a side that had levels holds none
    Stretch longest_empty_side;                       // in message ends

    bool clean() const noexcept {
        return id_gaps == 0 && id_overlaps == 0 && repeated_messages == 0 && out_of_order_messages == 0 &&
               inverted_messages == 0 && receive_steps_back == 0 && crossed_at_message_end == 0 &&
               trade_id_repeats == 0;
    }
};

struct RecordingReport {
    std::string path;
    std::uint64_t bytes = 0;
    std::uint64_t lines = 0;
    std::uint64_t rows = 0;  // data rows that decoded
    std::uint64_t bad_rows = 0;
    std::vector<BadRowExample> bad_row_examples;  // the first kKeptExamples
    // Why the file's text ended before its end (stream_damage_message);
    // empty when it did not.
    std::string stream_damage;
    // What is wrong with the file as a whole, one sentence each: no data
    // rows, line ends that are lone carriage returns.
    std::vector<std::string> file_findings;
    std::vector<SymbolReport> symbols;  // in order of first appearance

    bool clean() const noexcept {
        if (bad_rows != 0 || !stream_damage.empty() || !file_findings.empty()) return false;
        for (const SymbolReport& symbol : symbols) {
            if (!symbol.clean()) return false;
        }
        return true;
    }
};

}  // namespace tessaline
