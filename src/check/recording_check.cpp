#include "check/recording_check.hpp"

#include <exception>
#include <thread>
#include <utility>

#include "check/check_reader.hpp"
#include "check/recording_analysis.hpp"

namespace tessaline {

namespace {

// Rows between two looks at the control: a few hundred kilobytes of file.
constexpr std::uint64_t kRowsPerCheckpoint = 4096;

// The calling thread checks the rows of its part as it reads them and then
// checks the helper's rows, so it reads less than half: with the checks at
// about a quarter of the reading's cost, the two threads finish reading
// together when the first part is 4/9 of the rows.
constexpr std::uint64_t kFirstPartNinths = 4;

void add_bad_rows(RecordingReport& report, const CheckReader& reader, std::uint64_t lines_before) {
    report.bad_rows += reader.bad_rows();
    for (const BadRowExample& example : reader.bad_row_examples()) {
        if (report.bad_row_examples.size() == kKeptExamples) break;
        report.bad_row_examples.push_back(example);
        report.bad_row_examples.back().line += lines_before;
    }
}

// Reads and checks every row of `reader` on this thread.
void check_rows(CheckReader& reader, RecordingAnalysis& analysis, RecordingReport& report, WorkControl* control,
                std::uint64_t bytes_total) {
    analysis.start_source(reader.symbols());
    CheckRow row;
    std::uint64_t until_checkpoint = kRowsPerCheckpoint;
    while (reader.next(row)) {
        analysis.add(row);
        ++report.rows;
        if (--until_checkpoint == 0) {
            until_checkpoint = kRowsPerCheckpoint;
            if (control != nullptr) control->check(reader.lines().position(), bytes_total);
        }
    }
}

// Reads the rows of `reader` into `rows`, for the checks to take later.
// Stops early when the control has been told to stop.
void read_ahead(CheckReader& reader, CheckRowBlocks& rows, const WorkControl* control) {
    CheckRow row;
    std::uint64_t until_poll = kRowsPerCheckpoint;
    while (reader.next(row)) {
        rows.push_back(row);
        if (--until_poll == 0) {
            until_poll = kRowsPerCheckpoint;
            if (control != nullptr && control->stop_requested()) return;
        }
    }
}

}  // namespace

RecordingReport check_recording(const std::string& path, WorkControl* control, std::uint64_t min_split_bytes) {
    RecordingReport report;
    report.path = path;
    CheckReader whole(path);
    report.bytes = whole.lines().file_size();
    RecordingAnalysis analysis;
    if (!whole.read_header()) {
        report.lines = whole.lines_read();
        return report;
    }
    const LineReader& lines = whole.lines();
    const std::uint64_t rows_start = lines.position();
    const std::uint64_t file_end = report.bytes;
    const std::uint64_t row_bytes = file_end > rows_start ? file_end - rows_start : 0;
    const std::uint64_t split = row_bytes != 0 && row_bytes >= min_split_bytes
                                    ? lines.next_line_start(rows_start + row_bytes / 9 * kFirstPartNinths, file_end)
                                    : LineReader::kToEnd;
    if (split == LineReader::kToEnd) {
        check_rows(whole, analysis, report, control, file_end);
        add_bad_rows(report, whole, 0);
        report.lines = whole.lines_read();
        report.symbols = analysis.finish();
        return report;
    }

    CheckReader first(whole, rows_start, split, whole.lines_read());
    CheckReader second(whole, split, LineReader::kToEnd, 0);
    CheckRowBlocks second_rows;
    std::exception_ptr second_failure;
    auto read_second = [&] {
        try {
            read_ahead(second, second_rows, control);
        } catch (...) {
            second_failure = std::current_exception();
        }
    };
    std::thread helper;
    try {
        helper = std::thread(read_second);
    } catch (...) {  // no thread to be had: the second half comes after the first
    }
    struct Join {
        std::thread& thread;
        ~Join() {
            if (thread.joinable()) thread.join();
        }
    } join{helper};

    check_rows(first, analysis, report, control, file_end);
    const std::uint64_t lines_before_second = first.lines_read();
    if (helper.joinable()) {
        helper.join();
    } else {
        read_second();
    }
    if (second_failure) std::rethrow_exception(second_failure);
    if (control != nullptr) control->check(split, file_end);
    add_bad_rows(report, first, 0);
    report.lines = lines_before_second;
    if (!first.lines().ended_early()) {  // a file cut short while read ends where the first half found it
        analysis.start_source(second.symbols());
        std::uint64_t until_checkpoint = kRowsPerCheckpoint;
        std::uint64_t done = 0;
        second_rows.for_each([&](CheckRow row) {
            row.line += lines_before_second;
            analysis.add(row);
            if (--until_checkpoint == 0) {
                until_checkpoint = kRowsPerCheckpoint;
                done += kRowsPerCheckpoint;
                if (control != nullptr) {
                    control->check(split + (file_end - split) * done / (second_rows.size() + 1), file_end);
                }
            }
        });
        report.rows += second_rows.size();
        add_bad_rows(report, second, lines_before_second);
        report.lines += second.lines_read();
    }
    report.symbols = analysis.finish();
    return report;
}

}  // namespace tessaline
