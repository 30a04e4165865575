#include "check/recording_check.hpp"

#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "check/check_reader.hpp"
#include "check/check_row_queue.hpp"
#include "check/recording_analysis.hpp"
#include "ingest/stream_damage.hpp"
#include "replay/detail/run_both.hpp"

namespace tessaline {

namespace {

// Rows between two looks at the control: a few hundred kilobytes of file.
constexpr std::uint64_t kRowsPerCheckpoint = 4096;

// The calling thread checks the rows of its part as it reads them, then the
// helper's rows as they come; the helper only reads. With the checks (the
// book's ladders, mostly) at about a third of the reading's cost, both
// threads stay busy to the end when the calling thread reads 5/16 of the
// rows: on the 1 GiB file 0.975x the time of a 3/8 split (paired runs).
constexpr std::uint64_t kFirstPartSixteenths = 5;

void add_bad_rows(RecordingReport& report, const CheckReader& reader, std::uint64_t lines_before) {
    report.bad_rows += reader.bad_rows();
    for (const BadRow& example : reader.bad_row_examples()) {
        if (report.bad_row_examples.size() == kKeptExamples) break;
        report.bad_row_examples.push_back(example);
        report.bad_row_examples.back().line += lines_before;
    }
}

// Counts rows and looks at the control every kRowsPerCheckpoint of them.
class Checkpoints {
public:
    Checkpoints(WorkControl* control, std::uint64_t bytes_total) : control_(control), bytes_total_(bytes_total) {}

    void row(std::uint64_t bytes_done) {
        if (--until_next_ != 0) return;
        until_next_ = kRowsPerCheckpoint;
        look(bytes_done);
    }

    // Looks at the control now (while this thread waits for rows).
    void look(std::uint64_t bytes_done) {
        if (control_ != nullptr) control_->check(bytes_done, bytes_total_);
    }

    WorkControl* control() const noexcept { return control_; }

private:
    WorkControl* control_;
    std::uint64_t bytes_total_;
    std::uint64_t until_next_ = kRowsPerCheckpoint;
};

// Reads and checks every row of `reader` on this thread.
void check_rows(CheckReader& reader, RecordingAnalysis& analysis, RecordingReport& report, Checkpoints& checkpoints) {
    analysis.start_source(reader.symbols());
    reader.pace_skipped_lines(checkpoints.control(), WorkPacer::Thread::Caller);
    CheckRow row;
    while (reader.next(row)) {
        analysis.add(row);
        ++report.rows;
        checkpoints.row(reader.lines().position());
    }
}

// Reads the rows of `reader` into blocks for the checking thread; stops
// early when the control has been told to stop or the checker cancelled.
void read_ahead(CheckReader& reader, CheckRowQueue& queue, WorkControl* control) {
    reader.pace_skipped_lines(control, WorkPacer::Thread::Helper);
    std::uint32_t symbols_sent = 0;
    auto seal = [&](CheckRowQueue::Block& block) {
        for (; symbols_sent < reader.symbols().size(); ++symbols_sent) {
            block.new_symbols.push_back(reader.symbols().pair(symbols_sent));
        }
        block.end_offset = reader.lines().position();
    };
    CheckRowQueue::Block block = queue.take_block();
    CheckRow row;
    while (reader.next(row)) {
        block.rows[block.count++] = row;
        if (block.count == CheckRowQueue::kBlockRows) {
            seal(block);
            if (!queue.push(std::move(block))) return;
            if (control != nullptr && control->stop_requested()) return;
            block = queue.take_block();
        }
    }
    if (block.count != 0) {
        seal(block);
        queue.push(std::move(block));
    }
}

// Checks the rows the helper reads, block by block as they come; their lines
// are numbered on from the first part's.
void check_read_ahead(CheckRowQueue& queue, std::uint64_t lines_before, std::uint64_t split,
                      RecordingAnalysis& analysis, RecordingReport& report, Checkpoints& checkpoints) {
    SymbolKeys symbols;  // the helper's keys, as its blocks tell them
    analysis.start_source(symbols);
    CheckRowQueue::Block block;
    std::uint64_t bytes_done = split;
    while (queue.pop(block, [&] { checkpoints.look(bytes_done); })) {
        for (const auto& [market, symbol] : block.new_symbols) symbols.key_of(market, symbol);
        for (std::size_t i = 0; i < block.count; ++i) {
            CheckRow& row = block.rows[i];
            row.line += lines_before;
            analysis.add(row);
            checkpoints.row(bytes_done);
        }
        report.rows += block.count;
        bytes_done = block.end_offset;
        queue.give_back(std::move(block));
    }
}

}  // namespace

std::optional<std::string> damage_finding(StreamDamage damage, const std::string& path) {
    if (damage == StreamDamage::None) return std::nullopt;
    return stream_damage_message(damage, path);
}

// What is wrong with the file as a whole, once it is read.
void add_file_findings(RecordingReport& report, const CheckReader& whole) {
    if (whole.lone_carriage_returns()) {
        report.file_findings.emplace_back(
            "line ends are lone carriage returns (CR): only a line feed (LF or CR LF) ends a line, so the file "
            "reads as one line");
    }
    if (report.rows == 0) report.file_findings.emplace_back("no data rows");
}

RecordingReport check_recording(const std::string& path, WorkControl* control, std::uint64_t min_split_bytes) {
    RecordingReport report;
    report.path = path;
    CheckReader whole(path);
    report.bytes = whole.lines().file_size();
    Checkpoints checkpoints(control, report.bytes);
    RecordingAnalysis analysis;
    if (!whole.read_header()) {
        // A compressed file damaged before its first line ends here too.
        report.stream_damage = damage_finding(whole.lines().damage(), path);
        report.lines = whole.lines_read();
        add_file_findings(report, whole);
        return report;
    }
    const LineReader& lines = whole.lines();
    const std::uint64_t rows_start = lines.position();
    const std::uint64_t file_end = report.bytes;
    const std::uint64_t row_bytes = file_end > rows_start ? file_end - rows_start : 0;
    const std::uint64_t split =
        row_bytes != 0 && row_bytes >= min_split_bytes
            ? lines.next_line_start(rows_start + row_bytes / 16 * kFirstPartSixteenths, file_end)
            : LineReader::kToEnd;
    if (split == LineReader::kToEnd) {  // compressed files too: their lines come one after the other
        check_rows(whole, analysis, report, checkpoints);
        add_bad_rows(report, whole, 0);
        report.stream_damage = damage_finding(whole.lines().damage(), path);
        report.lines = whole.lines_read();
        report.symbols = analysis.finish();
        add_file_findings(report, whole);
        return report;
    }

    CheckReader first(whole, rows_start, split, whole.lines_read());
    CheckReader second(whole, split, LineReader::kToEnd, 0);
    CheckRowQueue queue;
    bool second_part_counts = false;
    std::exception_ptr reading_failure;
    std::exception_ptr checking_failure;
    detail::run_both(
        [&] {
            reading_failure = detail::failure_of([&] { read_ahead(second, queue, control); });
            queue.close();
        },
        [&] {
            checking_failure = detail::failure_of([&] {
                check_rows(first, analysis, report, checkpoints);
                // A file cut short while read ends where the first part found its end.
                second_part_counts = !first.lines().ended_early();
                if (second_part_counts)
                    check_read_ahead(queue, first.lines_read(), split, analysis, report, checkpoints);
            });
            queue.cancel();  // the helper stops early when the checks did
        });
    detail::rethrow_first({checking_failure, reading_failure});
    add_bad_rows(report, first, 0);
    report.lines = first.lines_read();
    // A file that shrank while read ends in whichever part found its end.
    report.stream_damage = damage_finding(first.lines().damage(), path);
    if (second_part_counts) {
        add_bad_rows(report, second, first.lines_read());
        report.lines += second.lines_read();
        report.stream_damage = damage_finding(second.lines().damage(), path);
    }
    report.symbols = analysis.finish();
    add_file_findings(report, whole);
    return report;
}

}  // namespace tessaline
