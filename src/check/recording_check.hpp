#pragma once
// One pass over a header-mapped recording that tells what is wrong with it:
// rows that do not decode, update-id breaks, snapshots, time running
// backwards, trade-id repeats and jumps, and crossed books at message ends.

#include <cstdint>
#include <string>

#include "check/recording_report.hpp"
#include "common/work_control.hpp"

namespace tessaline {

// Files whose rows span fewer bytes than this are read on one thread.
inline constexpr std::uint64_t kCheckSplitBytes = std::uint64_t{8} << 20;

// Throws std::runtime_error "Nie można otworzyć pliku: " + path, and
// WorkInterrupted when `control` asks to stop. Past `min_split_bytes` of
// rows, the second half of the file is read ahead on a helper thread while
// the first half is read and checked on the calling one.
RecordingReport check_recording(const std::string& path, WorkControl* control = nullptr,
                                std::uint64_t min_split_bytes = kCheckSplitBytes);

}  // namespace tessaline
