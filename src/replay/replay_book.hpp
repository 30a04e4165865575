#pragma once
// The replay of compute_backtest: the book alone, nothing measured.

#include "replay/replay_event.hpp"

namespace tessaline {

// Applies every level of `events` to a book of price ladders, the two sides
// at once on two threads where a second one can be started. Raises what
// applying failed with (memory exhaustion), the bids' failure first.
void replay_book(const EventLog& events);

}  // namespace tessaline
