/*
 * Replays one file into columns, into its final book or into its effect on a book, and pairs each
 * result with what reading the file found. The two replays that can continue from a given state
 * run inside load_file, which turns a stop at a bad row into a flag and builds the report once
 * reading is over. Their callbacks choose the start first, then walk or load the events, and fill
 * the result and the event count through references. The book effect bypasses load_file and copies
 * its findings straight from its own BadRows.
 */
#include "replay/file_replays.hpp"

#include <optional>
#include <utility>

#include "replay/engine/event_stream.hpp"
#include "replay/engine/keyed_events.hpp"
#include "replay/state/continuation.hpp"

namespace tessaline {

namespace {

// Runs read(bad rows, load report) under the load's rules: a stop at the
// first bad row ends it early (stopped), and the kept rows are numbered.
template <class Read>
LoadReport load_file(const std::string& csv_path, bool stop_at_first_bad_line, Read&& read) {
    // Scratch report: read sets its events and start_ignored, and what it set before a stop
    // survives the throw.
    LoadReport load;
    BadRows bad(stop_at_first_bad_line);
    try {
        read(bad, load);
    } catch (const BadRows::Stop&) {
        // Only this stop is absorbed; any other exception leaves load_file and no report is
        // returned.
        load.stopped = true;
    }
    bad.number_lines(csv_path);
    // load_report_of builds a fresh report that knows neither flag, so both are carried over from
    // the scratch one below.
    LoadReport numbered = load_report_of(bad, load.events);
    numbered.stopped = load.stopped;
    numbered.start_ignored = load.start_ignored;
    return numbered;
}

}  // namespace

LoadReport load_report_of(const BadRows& bad, std::uint64_t events) {
    LoadReport load;
    load.bad_line_count = bad.count();
    load.bad_lines = bad.kept();
    load.events = events;
    // Left unset for an undamaged stream, so a reader can test for presence instead of comparing
    // text.
    if (!bad.damage().empty()) load.stream_damage = bad.damage();
    return load;
}

ColumnarFileReplay replay_file_columns(const std::string& csv_path, const ColumnarRequest& request,
                                       const BookState* start, bool stop_at_first_bad_line, WorkControl* control,
                                       const InstrumentChoice& instrument) {
    ColumnarFileReplay out;
    out.load = load_file(csv_path, stop_at_first_bad_line, [&](BadRows& bad, LoadReport& load) {
        const ChosenStart chosen = choose_start(csv_path, start, instrument);
        load.start_ignored = chosen.ignored;
        if (streams_events(request)) {
            walk_stream(csv_path, chosen.start, &bad, control, KeyColumns::Read, TradeNumbers::Dropped, instrument,
                        [&](EventStream& stream) {
                            out.table = replay_columns(stream, request, control);
                            // Set after the replay returns: a stop thrown inside it leaves the
                            // count at 0 and the table unassigned.
                            load.events = stream.file_events();
                        });
            return;
        }
        KeyedEvents events = load_keyed_events(csv_path, chosen.start, bad, control, KeyColumns::Read,
                                               TradeNumbers::Dropped, instrument);
        load.events = events.file_events();
        // Without file events the table stays as default constructed, even when a start was given.
        if (load.events != 0) out.table = replay_columns(events, request, control);
    });
    return out;
}

FinalBookReplay replay_file_final_book(const std::string& csv_path, const BookState* start, bool stop_at_first_bad_line,
                                       WorkControl* control, const InstrumentChoice& instrument) {
    FinalBookReplay out;
    ReplayStart book;
    out.load = load_file(csv_path, stop_at_first_bad_line, [&](BadRows& bad, LoadReport& load) {
        const ChosenStart chosen = choose_start(csv_path, start, instrument);
        load.start_ignored = chosen.ignored;
        // The state needs the book alone: the events are streamed.
        std::optional<LastTrade> last_trade;
        // Keys are skipped because no row is produced; the last trade is taken from the stream
        // itself, as the events carry no trade price or quantity.
        walk_stream(csv_path, chosen.start, &bad, control, KeyColumns::Skipped, TradeNumbers::Dropped, instrument,
                    [&](EventStream& stream) {
                        book = final_state(stream, control);
                        load.events = stream.file_events();
                        last_trade = stream.last_trade();
                    });
        out.state = continuing_state(book, last_trade, start, chosen.ignored);
    });
    // After a stop, the levels stay empty and the state unset.
    if (out.load.stopped) return out;
    out.has_last_trade = book.has_last_trade;
    out.last_trade_buyer_is_maker = book.last_trade_buyer_is_maker;

    FinalLevelColumns& levels = out.levels;
    levels.rows = book.bids.size() + book.asks.size();
    // The columns are filled by index, so room for all rows must exist before the loop.
    levels.side.reserve(levels.rows);
    levels.price.reserve(levels.rows);
    levels.quantity.reserve(levels.rows);
    std::size_t row = 0;
    for (const auto* side : {&book.bids, &book.asks}) {
        // The side is told by address; with two bids and one ask, rows 0 and 1 get code 0 and row
        // 2 gets code 1.
        const std::int8_t code = side == &book.asks ? 1 : 0;
        for (const BookLevel& level : *side) {
            levels.side[row] = code;
            levels.price[row] = level.price;
            levels.quantity[row] = level.quantity;
            ++row;
        }
    }
    return out;
}

BookEffectRead read_book_effect(const std::string& csv_path, WorkControl* control, const InstrumentChoice& instrument) {
    BookEffectRead out;
    // These rows are never numbered: just their count, the first message and the damage text leave
    // this function.
    BadRows failures;
    out.effect = book_effect(csv_path, control, &failures, &out.rows, instrument);
    out.bad_rows = failures.count();
    if (!failures.kept().empty()) out.first_bad_message = failures.kept().front().message;
    out.stream_damage = failures.damage();
    return out;
}

}  // namespace tessaline
