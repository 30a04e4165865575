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
#include <type_traits>
#include <vector>

#include "common/field_table.hpp"
#include "ingest/market.hpp"

namespace tessaline {

// How many examples of one kind of finding a report keeps (counts are whole).
inline constexpr std::size_t kKeptExamples = 10;

// A data row that does not decode: its line, its text and why.
struct BadRow {
    std::uint64_t line = 0;
    std::string text;  // cut to kBadRowTextBytes
    std::string message;
    bool operator==(const BadRow&) const = default;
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
    bool operator==(const UpdateIdFinding&) const = default;
};

struct LineValue {
    std::uint64_t line = 0;
    std::int64_t value = 0;  // what the example is about: a step back, ids missing, ...
    bool operator==(const LineValue&) const = default;
};

// A run of consecutive states, measured in the states it spans.
struct Stretch {
    std::uint64_t length = 0;
    std::optional<std::uint64_t> start_line;  // none when the length is 0
    bool operator==(const Stretch&) const = default;
};

struct RowCounts {
    std::uint64_t snapshot_levels = 0;
    std::uint64_t depth_update_rows = 0;
    std::uint64_t depth_messages = 0;
    std::uint64_t trades = 0;
    bool operator==(const RowCounts&) const = default;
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
    bool operator==(const UpdateIds&) const = default;
};

struct Snapshots {
    std::uint64_t count = 0;                  // runs of consecutive snapshot levels
    std::vector<std::uint64_t> lines;         // first line of each, the first kKeptExamples
    std::uint64_t messages_before_first = 0;  // all of them when there is none
    bool operator==(const Snapshots&) const = default;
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
    bool operator==(const TimeChecks&) const = default;
};

// Trade ids: repeats are ids at or below one already seen; jumps skip ids.
struct TradeChecks {
    std::uint64_t repeats = 0;
    std::uint64_t jumps = 0;
    std::uint64_t ids_missing = 0;
    std::vector<LineValue> repeat_examples;  // value: the trade id
    std::vector<LineValue> jump_examples;    // value: ids missing
    bool operator==(const TradeChecks&) const = default;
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
    bool operator==(const BookHealth&) const = default;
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
    bool operator==(const SymbolReport&) const = default;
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
    bool operator==(const RecordingReport&) const = default;
};

// The report's fields as shown (module/bound_record.hpp binds each struct
// as a read-only class of these names, with these docs).

inline auto fields_of(std::type_identity<BadRow>) {
    return field_table<BadRow>(
        "BadRow", "A data row that does not decode: its line, its text (cut to 200 bytes) and why.",
        field("line", &BadRow::line), field("text", &BadRow::text), field("message", &BadRow::message));
}

inline auto fields_of(std::type_identity<RowCounts>) {
    return field_table<RowCounts>(
        "RowCounts", "Rows of one market and symbol, by kind.", field("snapshot_levels", &RowCounts::snapshot_levels),
        field("depth_update_rows", &RowCounts::depth_update_rows), field("depth_messages", &RowCounts::depth_messages),
        field("trades", &RowCounts::trades));
}

inline auto fields_of(std::type_identity<UpdateIdFinding>) {
    return field_table<UpdateIdFinding>(
        "UpdateIdFinding",
        "One break in the update ids of depth messages.\n\n"
        "``kind`` is \"gap\" (ids missing), \"overlap\" (the message starts inside the previous one), \"repeated\" "
        "(the previous message's ids again), \"out_of_order\" (ends at or before the previous message's end) or "
        "\"inverted\" (FirstUpdateId > FinalUpdateId). ``line`` is the message's first row. For SPOT, "
        "``expected``/``found`` are the FirstUpdateId the previous message calls for and the one found; for the "
        "futures markets they are the previous FinalUpdateId and this FinalUpdateIdInLastStream. ``missing`` is "
        "the number of ids missing where the market's rule tells it (SPOT gaps), else None.",
        field("kind", [](const UpdateIdFinding& finding) { return update_id_break_name(finding.kind); }),
        field("line", &UpdateIdFinding::line), field("expected", &UpdateIdFinding::expected),
        field("found", &UpdateIdFinding::found), field("missing", &UpdateIdFinding::missing));
}

inline auto fields_of(std::type_identity<UpdateIds>) {
    return field_table<UpdateIds>("UpdateIds", "Update-id continuity, message to message.",
                                  field("gaps", &UpdateIds::gaps), field("ids_missing", &UpdateIds::ids_missing),
                                  field("overlaps", &UpdateIds::overlaps), field("repeated", &UpdateIds::repeated),
                                  field("out_of_order", &UpdateIds::out_of_order),
                                  field("inverted", &UpdateIds::inverted), field("examples", &UpdateIds::examples));
}

inline auto fields_of(std::type_identity<Snapshots>) {
    return field_table<Snapshots>("Snapshots", "Runs of consecutive snapshot levels.",
                                  field("count", &Snapshots::count), field("lines", &Snapshots::lines),
                                  field("messages_before_first", &Snapshots::messages_before_first));
}

inline auto fields_of(std::type_identity<LineValue>) {
    return field_table<LineValue>("LineValue", "A line and what its example is about.", field("line", &LineValue::line),
                                  field("value", &LineValue::value));
}

inline auto fields_of(std::type_identity<TimeChecks>) {
    return field_table<TimeChecks>(
        "TimeChecks",
        "TimestampOfReceive and EventTime, in the recording's own unit.\n\n"
        "The delay is TimestampOfReceive - EventTime, one sample per depth message and per trade; "
        "median and p99 are nearest-rank. The longest silence is the largest rise of "
        "TimestampOfReceive between consecutive rows, and ``longest_silence_line`` the row that "
        "ends it.",
        field("steps_back", &TimeChecks::steps_back), field("largest_step_back", &TimeChecks::largest_step_back),
        field("step_back_examples", &TimeChecks::step_back_examples),
        field("delay_samples", &TimeChecks::delay_samples), field("delay_min", &TimeChecks::delay_min),
        field("delay_median", &TimeChecks::delay_median), field("delay_p99", &TimeChecks::delay_p99),
        field("delay_max", &TimeChecks::delay_max), field("longest_silence", &TimeChecks::longest_silence),
        field("longest_silence_line", &TimeChecks::longest_silence_line));
}

inline auto fields_of(std::type_identity<TradeChecks>) {
    return field_table<TradeChecks>(
        "TradeChecks", "Trade ids: repeats are ids at or below one already seen; jumps skip ids.",
        field("repeats", &TradeChecks::repeats), field("jumps", &TradeChecks::jumps),
        field("ids_missing", &TradeChecks::ids_missing), field("repeat_examples", &TradeChecks::repeat_examples),
        field("jump_examples", &TradeChecks::jump_examples));
}

inline auto fields_of(std::type_identity<Stretch>) {
    return field_table<Stretch>("Stretch", "A run of consecutive states: its length and first line (None when empty).",
                                field("length", &Stretch::length), field("start_line", &Stretch::start_line));
}

inline auto fields_of(std::type_identity<BookHealth>) {
    return field_table<BookHealth>(
        "BookHealth",
        "The book replayed row by row (each symbol its own book).\n\n"
        "A level row after which the best bid is at or above the best ask counts as inside a "
        "message when more rows of the same depth message (or snapshot) follow, else at the "
        "message's end. ``longest_crossed`` is in level rows; ``longest_empty_side`` in message "
        "ends after which a side that had levels holds none.",
        field("crossed_inside_message", &BookHealth::crossed_inside_message),
        field("crossed_at_message_end", &BookHealth::crossed_at_message_end),
        field("crossed_at_message_end_lines", &BookHealth::crossed_at_message_end_lines),
        field("longest_crossed", &BookHealth::longest_crossed),
        field("empty_side_message_ends", &BookHealth::empty_side_message_ends),
        field("longest_empty_side", &BookHealth::longest_empty_side));
}

inline auto fields_of(std::type_identity<SymbolReport>) {
    return field_table<SymbolReport>("SymbolReport", "What the check found for one market and symbol.",
                                     field("market", [](const SymbolReport& s) { return market_text(s.market); }),
                                     field("symbol", &SymbolReport::symbol), field("rows", &SymbolReport::rows),
                                     field("update_ids", &SymbolReport::update_ids),
                                     field("snapshots", &SymbolReport::snapshots), field("time", &SymbolReport::time),
                                     field("trades", &SymbolReport::trades), field("book", &SymbolReport::book),
                                     field("clean", &SymbolReport::clean));
}

inline auto fields_of(std::type_identity<RecordingReport>) {
    return field_table<RecordingReport>(
        "RecordingReport",
        "What ``tessaline.check`` found in one file.\n\n"
        "``stream_damage`` says why the file's text ended before its end (a damaged compressed stream, or a file "
        "that shrank while read; None when it did not). ``file_findings`` says what is wrong with the file as a "
        "whole (no data rows, line ends that are lone carriage returns). ``clean`` is True when the text is "
        "whole, the file holds data rows, no row fails to decode and, for every market and symbol, the update "
        "ids run on without a break, TimestampOfReceive never steps back, no message leaves the book crossed or "
        "locked, and no trade id repeats.",
        field("path", [](const RecordingReport& r) { return PathBytes{r.path}; }),
        field("bytes", &RecordingReport::bytes), field("lines", &RecordingReport::lines),
        field("rows", &RecordingReport::rows), field("bad_rows", &RecordingReport::bad_rows),
        field("bad_row_examples", &RecordingReport::bad_row_examples),
        field("stream_damage", &RecordingReport::stream_damage),
        field("file_findings", &RecordingReport::file_findings), field("symbols", &RecordingReport::symbols),
        field("clean", &RecordingReport::clean));
}

}  // namespace tessaline
