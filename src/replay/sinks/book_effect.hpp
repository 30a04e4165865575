#pragma once
// What one file does to a book, computed without the book it starts from.
//
// A book is a map from (side, price) to quantity in which the last write
// wins and a zero quantity removes; the metrics read it and the latest
// trade. So a file's effect on any state is: its last write to every price
// it touches (removals included), its last trade, and whether it throws the
// state away first because it opens with a snapshot (its first depth row is
// a snapshot level: such a file starts from an empty book). Effects of
// consecutive files compose in file order, exactly, into the effect of the
// files together, and a state followed by an effect is the state a replay
// of the file started from that state ends in. Days of a recording can so
// have their effects computed at once, folded in order, and then be
// replayed at once, each from the state of the days before it.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/work_control.hpp"
#include "ingest/instrument.hpp"
#include "ingest/row_failure_sink.hpp"
#include "replay/state/book_state.hpp"

namespace tessaline {

struct BookEffect {
    // The file opens with a snapshot: the state before it is dropped.
    bool resets = false;
    // The last write to every price the file touched, best first; quantity
    // 0.0 removes the level. An effect that resets has no removals (there is
    // nothing for them to remove).
    std::vector<BookLevel> bids;
    std::vector<BookLevel> asks;
    std::optional<LastTrade> last_trade;  // the file's last trade, if it has one
};

bool same_effect(const BookEffect& a, const BookEffect& b) noexcept;

// `later` applied after `earlier`: one effect with both files' writes.
BookEffect then(const BookEffect& earlier, const BookEffect& later);

// The state that `effect`'s file leaves when replayed from `state`.
BookState then(const BookState& state, const BookEffect& effect);

// A state as an effect: a reset to its levels and trade.
BookEffect as_effect(const BookState& state);

// The state an effect leaves on an empty book.
BookState as_state(const BookEffect& effect);

// As serialize_state / deserialize_state, with a tag of their own.
std::string serialize_effect(const BookEffect& effect);
BookEffect deserialize_effect(std::string_view bytes);

// The effect of a header-mapped file, read once from start to end; rows that
// do not decode are skipped and go to `failures` (standard error without
// one). Throws std::runtime_error "Nie można otworzyć pliku: " + path, and
// std::domain_error for a row that writes a level at a NaN price (such a
// level is never found again by its price, and where it lands depends on
// every level before it: no effect can stand for it; replay such files one
// after the other). With a control, checks it every few tens of thousands
// of events. The events are streamed to a sink of the replay cursor, with
// no book. Only the rows of the instrument that `instrument` picks count,
// as in load_keyed_events (and it throws as that does). `rows_read`, when
// given, gets the number of those rows that decoded.
BookEffect book_effect(const std::string& csv_path, WorkControl* control = nullptr, RowFailureSink* failures = nullptr,
                       std::uint64_t* rows_read = nullptr, const InstrumentChoice& instrument = {});

// Whether the first depth row of the chosen instrument in a header-mapped
// file (rows that do not decode passed over) is a snapshot level: such a
// file starts from an empty book whatever came before it. Reads only up to
// that row, or, where it has no symbol, up to the row that tells whose it is.
bool opens_with_snapshot(const std::string& csv_path, const InstrumentChoice& instrument = {});

}  // namespace tessaline
