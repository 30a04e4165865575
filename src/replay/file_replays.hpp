#pragma once
// The replays of one file as the package's doors ask for them (replay,
// final_book, book_effect): the load's report beside the result, as structs
// whose fields the bindings show under these names (field tables below).
// What a load tells, the start chosen, the rows numbered: decided here, not
// in the binding.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "common/field_table.hpp"
#include "common/work_control.hpp"
#include "ingest/instrument.hpp"
#include "replay/engine/column_buffer.hpp"
#include "replay/sinks/book_effect.hpp"
#include "replay/sinks/columnar_replay.hpp"
#include "replay/state/bad_rows.hpp"
#include "replay/state/book_state.hpp"

namespace tessaline {

// What every load of a file tells: the rows that did not decode (the first
// few kept, numbered), whether the first of them stopped the reading (the
// result is then empty), the file's events, whether a given start was
// ignored (the file opens with a snapshot), and a damaged stream's message.
struct LoadReport {
    std::uint64_t bad_line_count = 0;
    std::vector<BadLine> bad_lines;
    bool stopped = false;
    std::uint64_t events = 0;
    bool start_ignored = false;
    std::optional<std::string> stream_damage;
};

struct ColumnarFileReplay {
    LoadReport load;
    ColumnarTable table;
};

// The book a file leaves, as columns: bids then asks, each best first.
struct FinalLevelColumns {
    std::size_t rows = 0;
    ColumnBuffer<std::int8_t> side;  // 0 bid, 1 ask
    ColumnBuffer<double> price;
    ColumnBuffer<double> quantity;
};

struct FinalBookReplay {
    LoadReport load;
    FinalLevelColumns levels;
    std::optional<BookState> state;  // to continue from; none when the levels are no valid state
    bool has_last_trade = false;
    bool last_trade_buyer_is_maker = false;
};

// A file's effect on any book, with the rows that decoded, those that did
// not, the first one's message (empty when none) and a damaged stream's
// message (empty when whole).
struct BookEffectRead {
    BookEffect effect;
    std::uint64_t rows = 0;
    std::uint64_t bad_rows = 0;
    std::string first_bad_message;
    std::string stream_damage;
};

// The report of a load whose bad rows are numbered and whose `events` rows
// decoded (not stopped, no start): the order simulation's days use it too.
LoadReport load_report_of(const BadRows& bad, std::uint64_t events);

// `start`: the state to continue from, or null for an empty book;
// `instrument`: which one of the file's instruments is read. A time grid
// (streams_events) and a final book stream the file's events (EventStream)
// and the book effect is a sink of their walk; other tables load them whole.
ColumnarFileReplay replay_file_columns(const std::string& csv_path, const ColumnarRequest& request,
                                       const BookState* start, bool stop_at_first_bad_line, WorkControl* control,
                                       const InstrumentChoice& instrument = {});
FinalBookReplay replay_file_final_book(const std::string& csv_path, const BookState* start, bool stop_at_first_bad_line,
                                       WorkControl* control, const InstrumentChoice& instrument = {});
BookEffectRead read_book_effect(const std::string& csv_path, WorkControl* control,
                                const InstrumentChoice& instrument = {});

inline auto fields_of(std::type_identity<BadLine>) {
    return field_table<BadLine>("_BadLine", "A row that did not decode: its line number, its text and why.",
                                field("line_number", &BadLine::line_number), field("line", &BadLine::line),
                                field("message", &BadLine::message));
}

inline auto fields_of(std::type_identity<LoadReport>) {
    using L = LoadReport;
    return field_table<L>("_LoadReport", "What a load of a file tells (see tessaline._replay).",
                          field("bad_line_count", &L::bad_line_count), field("bad_lines", &L::bad_lines),
                          field("stopped", &L::stopped), field("events", &L::events),
                          field("start_ignored", &L::start_ignored), field("stream_damage", &L::stream_damage));
}

inline auto fields_of(std::type_identity<ColumnarFileReplay>) {
    return field_table<ColumnarFileReplay>("_ColumnarReplay", "A replay's load report and its columns.",
                                           field("load", &ColumnarFileReplay::load));
}

inline auto fields_of(std::type_identity<FinalLevelColumns>) {
    using C = FinalLevelColumns;
    return field_table<C>("levels", "The final book's levels.", field("side", &C::side), field("price", &C::price),
                          field("quantity", &C::quantity));
}

inline auto fields_of(std::type_identity<FinalBookReplay>) {
    using F = FinalBookReplay;
    return field_table<F>("_FinalBook", "A final-book replay's load report, state and levels.", field("load", &F::load),
                          field("state", &F::state), field("has_last_trade", &F::has_last_trade),
                          field("last_trade_buyer_is_maker", &F::last_trade_buyer_is_maker));
}

inline auto fields_of(std::type_identity<BookEffectRead>) {
    using B = BookEffectRead;
    return field_table<B>("_BookEffectRead", "A file's book effect and what reading it found.",
                          field("effect", &B::effect), field("rows", &B::rows), field("bad_rows", &B::bad_rows),
                          field("first_bad_message", &B::first_bad_message), field("stream_damage", &B::stream_damage));
}

}  // namespace tessaline
