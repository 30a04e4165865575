#include "replay/engine/load_events.hpp"

#include <stop_token>
#include <utility>

#include "common/work_pacer.hpp"
#include "ingest/header_mapped_loader.hpp"
#include "ingest/two_halves.hpp"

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
    const std::uint64_t split = split_point(whole.lines(), min_split_bytes);
    if (split == LineReader::kToEnd) {
        drain(whole, events, on_caller);
        return events;
    }

    using OnFailure = HeaderMappedReader::OnFailure;
    HeaderMappedReader first(whole, whole.lines().position(), split, OnFailure::Report);
    HeaderMappedReader second(whole, split, LineReader::kToEnd, OnFailure::Stop);
    EventLog second_events;
    const bool both = read_two_parts(
        first, second, [&](HeaderMappedReader& part) { drain(part, events, on_caller); },
        [&](HeaderMappedReader& part, const std::stop_token& stop) {
            drain(part, second_events, WorkPacer(control, stop));
        },
        control);
    if (!both) return events;
    events.append(std::move(second_events));
    if (second.stopped_at() != LineReader::kToEnd) {
        HeaderMappedReader rest(whole, second.stopped_at(), LineReader::kToEnd, OnFailure::Report);
        drain(rest, events, on_caller);
    }
    return events;
}

}  // namespace tessaline
