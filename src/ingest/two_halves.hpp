#pragma once
// The one way a file's rows are read on two threads at once: cut in two at
// the start of a line, the second part read on a helper thread while the
// first is read on the calling one. load_events, load_keyed_events and the
// recording check all read this way.

#include <cstdint>
#include <exception>
#include <stop_token>

#include "common/detail/run_both.hpp"
#include "common/work_control.hpp"
#include "ingest/line_reader.hpp"

namespace tessaline {

// Where the rows of a file open at its first row are cut: at the first line
// that starts at or after `first_sixteenths` / 16 of the rows' bytes, or
// LineReader::kToEnd (one part) when the rows are fewer than
// `min_split_bytes` or the file cannot be cut (a compressed one).
inline std::uint64_t split_point(const LineReader& lines, std::uint64_t min_split_bytes,
                                 std::uint64_t first_sixteenths = 8) {
    const std::uint64_t rows_start = lines.position();
    const std::uint64_t file_end = lines.file_size();
    const std::uint64_t row_bytes = file_end > rows_start ? file_end - rows_start : 0;
    if (row_bytes == 0 || row_bytes < min_split_bytes) return LineReader::kToEnd;
    const std::uint64_t offset = first_sixteenths == 8 ? row_bytes / 2 : row_bytes / 16 * first_sixteenths;
    return lines.next_line_start(rows_start + offset, file_end);
}

// Runs read_second(second, stop_token) on a helper thread and
// read_first(first) on this one. What read_first throws leaves the call
// first, once the helper, asked to stop, has returned. Returns false when
// the first part found the file shorter than it was (truncated while read):
// the rows end there, as one reader would end them, and the second part
// does not count. Otherwise raises what read_second threw, if anything, and
// returns true. With a `control`, this thread looks at it while it waits
// for the helper.
template <class Reader, class ReadFirst, class ReadSecond>
bool read_two_parts(Reader& first, Reader& second, ReadFirst&& read_first, ReadSecond&& read_second,
                    WorkControl* control = nullptr) {
    std::exception_ptr second_failure;
    detail::run_both(
        [&](const std::stop_token& stop) { second_failure = detail::failure_of([&] { read_second(second, stop); }); },
        [&] { read_first(first); }, control);
    if (first.lines().ended_early()) return false;
    if (second_failure) std::rethrow_exception(second_failure);
    return true;
}

}  // namespace tessaline
