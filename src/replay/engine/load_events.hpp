#pragma once
// A header-mapped file read into the replay's events, in two halves at once.

#include <cstdint>
#include <string>

#include "common/work_control.hpp"
#include "replay/engine/replay_event.hpp"

namespace tessaline {

// Files whose rows span fewer bytes than this are read on one thread.
inline constexpr std::uint64_t kMinSplitBytes = std::uint64_t{8} << 20;

// Reads every row of a header-mapped file into events, as HeaderMappedReader
// gives them (with only the fields a book replay reads), and reports the rows
// that do not decode, in file order, before it returns (so all of them come
// before any replay starts). Past `min_split_bytes` of rows, the second half
// of the rows is read on a second thread; the result, the reports and the
// errors are those of one reader going through the file (short of memory
// running out, which may then surface at another row). Throws
// std::runtime_error "Nie można otworzyć pliku: " + csv_path.
// With a `control`, reading checks it and stops with WorkInterrupted.
EventLog load_events(const std::string& csv_path, std::uint64_t min_split_bytes = kMinSplitBytes,
                     WorkControl* control = nullptr);

}  // namespace tessaline
