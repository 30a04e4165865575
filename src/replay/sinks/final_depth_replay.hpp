#pragma once
// The final book of a positional file: its levels applied in file order to
// a price ladder that keeps each level's row fields, then copied out.

#include <string>

#include "common/work_control.hpp"
#include "replay/state/final_order_book_snapshot.hpp"

namespace tessaline {

// Reads and decodes the rows on a second thread while the calling thread
// applies them, when `on_two_threads` and a thread can be started; otherwise
// all on the calling thread. Bad rows are reported (by the reading thread) in
// file order, and the result and the errors are those of one thread going
// through the file, short of memory running out (rows a little past the
// failing one may then have been reported). Throws the reader's errors
// (the file name, opening the file) and any failure while applying.
// With a `control`, both threads check it (WorkPacer) and the replay stops
// with WorkInterrupted when it says so.
FinalOrderBookSnapshot replay_final_depth(const std::string& csv_path, bool on_two_threads = true,
                                          WorkControl* control = nullptr);

}  // namespace tessaline
