#pragma once
// The replay of compute_backtest: the book alone, nothing measured.

#include "common/work_control.hpp"
#include "replay/engine/replay_event.hpp"

namespace tessaline {

// Walks `events` with the replay cursor into a book of price ladders, each
// side by a cursor of its own (OneSideBook), the two at once on two threads
// where a second one can be started. Raises what applying failed with
// (memory exhaustion), the bids' failure first, or WorkInterrupted when
// `control` says stop.
void replay_book(const EventLog& events, WorkControl* control = nullptr);

}  // namespace tessaline
