#include "replay/load_events.hpp"

#include <exception>

#include "common/work_pacer.hpp"
#include "ingest/header_mapped_loader.hpp"
#include "replay/detail/run_both.hpp"

namespace tessaline {

namespace {

void drain(HeaderMappedReader& reader, EventLog& events, WorkPacer pacer) {
    while (const DecodedRow* row = reader.next()) {
        events.push_back(to_replay_event(*row));
        pacer.step();
    }
}

}  // namespace

// The first half is read on this thread and reports its bad rows as it goes.
// The second half, on the other thread, cannot report before the first half
// is done: it stops at its first bad row instead, and this thread reads on
// from there once both halves are in. A first half that finds the file
// shorter than it was (truncated while read) ends the rows there, as one
// reader would.
EventLog load_events(const std::string& csv_path, std::uint64_t min_split_bytes, WorkControl* control) {
    const WorkPacer on_caller(control, WorkPacer::Thread::Caller);
    HeaderMappedReader whole(csv_path, HeaderMappedReader::Fields::Book);
    EventLog events;
    if (!whole.read_header()) return events;
    const LineReader& lines = whole.lines();
    const std::uint64_t rows_start = lines.position();
    const std::uint64_t file_end = lines.file_size();
    const std::uint64_t row_bytes = file_end > rows_start ? file_end - rows_start : 0;
    const std::uint64_t split = row_bytes != 0 && row_bytes >= min_split_bytes
                                    ? lines.next_line_start(rows_start + row_bytes / 2, file_end)
                                    : LineReader::kToEnd;
    if (split == LineReader::kToEnd) {
        drain(whole, events, on_caller);
        return events;
    }

    using OnFailure = HeaderMappedReader::OnFailure;
    HeaderMappedReader first(whole, rows_start, split, OnFailure::Report);
    HeaderMappedReader second(whole, split, LineReader::kToEnd, OnFailure::Stop);
    EventLog second_events;
    std::exception_ptr first_failure;
    std::exception_ptr second_failure;
    detail::run_both(
        [&] {
            second_failure = detail::failure_of(
                [&] { drain(second, second_events, WorkPacer(control, WorkPacer::Thread::Helper)); });
        },
        [&] { first_failure = detail::failure_of([&] { drain(first, events, on_caller); }); }, control);
    detail::rethrow_first({first_failure});
    if (first.lines().ended_early()) return events;
    if (second_failure) std::rethrow_exception(second_failure);
    events.append(std::move(second_events));
    if (second.stopped_at() != LineReader::kToEnd) {
        HeaderMappedReader rest(whole, second.stopped_at(), LineReader::kToEnd, OnFailure::Report);
        drain(rest, events, on_caller);
    }
    return events;
}

}  // namespace tessaline
