#pragma once
// A first pass over a header-mapped file that keeps none of its events: what
// a walk that streams the events must know before the first of them. The
// order simulation's local times need the file's clock offset (the largest
// EventTime - TimestampOfReceive of the depth updates and trades), which
// only the last row may settle; and a file of several instruments must be
// refused before anything is walked. The pass finds both, with the
// instrument's first row and its row count, and reports the rows that do
// not decode, as load_keyed_events(KeyColumns::WithMessages) would for the
// same file and choice.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "common/work_control.hpp"
#include "ingest/instrument.hpp"
#include "ingest/row_failure_sink.hpp"
#include "replay/engine/keyed_events.hpp"

namespace tessaline {

struct DayScan {
    std::optional<Instrument> instrument;      // the one chosen; none for a file without rows
    std::optional<std::int64_t> clock_offset;  // over its depth updates and trades; none without any
    std::optional<EventKey> first_key;         // its first row's
    std::size_t events = 0;                    // its rows
    std::uint64_t file_bytes = 0;
};

// Reads every row of `csv_path` once (the times and the instrument of each
// decoded, the rest only checked), reporting those that do not decode to
// `failures` in file order. `control` hears of the bytes read and may stop
// the pass. Throws as load_keyed_events does: std::runtime_error for a file
// that cannot be opened, std::invalid_argument when `choice` picks none of
// the file's instruments or not just one.
DayScan scan_day(const std::string& csv_path, RowFailureSink& failures, WorkControl* control,
                 const InstrumentChoice& choice);

}  // namespace tessaline
