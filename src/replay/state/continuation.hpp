#pragma once
// How one replay of a file continues another: the start it takes from a
// given state, and the state it leaves for the next file.

#include <optional>
#include <string>

#include "replay/engine/keyed_events.hpp"
#include "replay/sinks/book_effect.hpp"
#include "replay/state/book_state.hpp"

namespace tessaline {

// The start a replay of `csv_path` takes from `state` (none: the empty
// book). A state is one instrument's: the one `instrument` picks in the
// file. A file whose rows of it open with a snapshot starts from the empty
// book whatever came before it: `ignored` says that a given state was dropped.
struct ChosenStart {
    ReplayStart start;
    bool ignored = false;
};

inline ChosenStart choose_start(const std::string& csv_path, const BookState* state,
                                const InstrumentChoice& instrument = {}) {
    ChosenStart chosen;
    if (state == nullptr) return chosen;
    if (opens_with_snapshot(csv_path, instrument)) {
        chosen.ignored = true;
    } else {
        chosen.start = replay_start_of(*state);
    }
    return chosen;
}

// The state a replay ends in: its levels, and its last trade (the file's
// own, else that of the start it continued). None when the levels are no
// valid state (see check_side: a NaN price, say).
inline std::optional<BookState> continuing_state(const ReplayStart& book, const std::optional<LastTrade>& files_trade,
                                                 const BookState* start, bool start_ignored) {
    BookState state;
    state.bids = book.bids;
    state.asks = book.asks;
    state.last_trade = files_trade;
    if (!state.last_trade && start != nullptr && !start_ignored) state.last_trade = start->last_trade;
    if (!valid_sides(state)) return std::nullopt;
    return state;
}

}  // namespace tessaline
