#pragma once
// Where a reader sends the data rows that do not decode. Without a sink the
// readers write each one to standard error (row_report.hpp); a caller that
// must keep the process's streams quiet collects them through a sink instead,
// and with them a damaged compressed stream.

#include <cstdint>
#include <string_view>

#include "ingest/stream_damage.hpp"

namespace tessaline {

class RowFailureSink {
public:
    virtual ~RowFailureSink() = default;

    // Called in file order, on the thread that reads the row. `offset` is the
    // file offset where the row's line starts; `line` and `message` are valid
    // only during the call. May throw to end the reading at this row.
    virtual void row_failed(std::uint64_t offset, std::string_view line, const char* message) = 0;

    // Called once, after the last row, when a compressed file's stream did
    // not end cleanly (the rows after the damage never came). By default
    // the standard-error line that a reader without a sink writes.
    virtual void stream_damaged(StreamDamage damage, std::string_view csv_path) {
        report_stream_damage(damage, csv_path);
    }
};

// A sink that passes over every failure: for a read whose rows another read
// of the same file reports.
class QuietRowFailures final : public RowFailureSink {
public:
    void row_failed(std::uint64_t /*offset*/, std::string_view /*line*/, const char* /*message*/) override {}
    void stream_damaged(StreamDamage /*damage*/, std::string_view /*csv_path*/) override {}
};

}  // namespace tessaline
