#include "check/recording_check.hpp"

#include <exception>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>

#include "check/check_reader.hpp"
#include "check/check_row_block.hpp"
#include "check/recording_analysis.hpp"
#include "ingest/instrument.hpp"
#include "ingest/stream_damage.hpp"
#include "ingest/two_halves.hpp"

namespace tessaline {

namespace {

// Rows between two looks at the control: a few hundred kilobytes of file.
constexpr std::uint32_t kRowsPerCheckpoint = 4096;

// The calling thread checks the rows of its part as it reads them, then the
// helper's rows as they come; the helper only reads. With the checks (the
// book's ladders, mostly) at about a third of the reading's cost, both
// threads stay busy to the end when the calling thread reads 5/16 of the
// rows (against a 3/8 split: bench/results.md, "Measured by hand").
constexpr std::uint64_t kFirstPartSixteenths = 5;

void add_bad_rows(RecordingReport& report, const CheckReader& reader, std::uint64_t lines_before) {
    report.bad_rows += reader.bad_rows();
    for (const BadRow& example : reader.bad_row_examples()) {
        if (report.bad_row_examples.size() == kKeptExamples) break;
        report.bad_row_examples.push_back(example);
        report.bad_row_examples.back().line += lines_before;
    }
}

// Reads and checks every row of `reader` on this thread.
void check_rows(CheckReader& reader, RecordingAnalysis& analysis, RecordingReport& report, WorkPacer& checkpoints,
                WorkControl* control) {
    analysis.start_source(reader.symbols());
    reader.pace_skipped_lines(control, WorkPacer::Thread::Caller);
    CheckRow row;
    while (reader.next(row)) {
        analysis.add(row);
        ++report.rows;
        checkpoints.step(reader.lines().position());
    }
}

// Reads the rows of `reader` into blocks for the checking thread; stops
// early when the control has been told to stop or the checker failed.
void read_ahead(CheckReader& reader, CheckRowChannel& channel, WorkControl* control, const std::stop_token& stop) {
    reader.pace_skipped_lines(control, WorkPacer::Thread::Helper);
    std::uint32_t symbols_sent = 0;
    auto seal = [&](CheckRowBlock& block) {
        for (; symbols_sent < reader.symbols().size(); ++symbols_sent) {
            block.new_symbols.push_back(reader.symbols().pair(symbols_sent));
        }
        block.end_offset = reader.lines().position();
    };
    CheckRowBlock* block = channel.empty_block(stop);
    if (block == nullptr) return;
    block->reset();
    CheckRow row;
    while (reader.next(row)) {
        block->rows[block->count++] = row;
        if (block->count == CheckRowBlock::kRows) {
            seal(*block);
            channel.hand_over(block);
            if (control != nullptr && control->stop_requested()) return;
            block = channel.empty_block(stop);
            if (block == nullptr) return;
            block->reset();
        }
    }
    if (block->count != 0) {
        seal(*block);
        channel.hand_over(block);
    }
}

// Checks the rows the helper reads, block by block as they come; their lines
// are numbered on from the first part's.
void check_read_ahead(CheckRowChannel& channel, std::uint64_t lines_before, std::uint64_t split,
                      RecordingAnalysis& analysis, RecordingReport& report, WorkPacer& checkpoints) {
    SymbolKeys symbols;  // the helper's keys, as its blocks tell them
    analysis.start_source(symbols);
    std::uint64_t bytes_done = split;
    while (CheckRowBlock* block = channel.next_full([&] { checkpoints.look(bytes_done); })) {
        for (const auto& [market, symbol] : block->new_symbols) symbols.key_of(market, symbol);
        for (std::size_t i = 0; i < block->count; ++i) {
            CheckRow& row = block->rows[i];
            row.line += lines_before;
            analysis.add(row);
            checkpoints.step(bytes_done);
        }
        report.rows += block->count;
        bytes_done = block->end_offset;
        channel.give_back(block);
    }
}

}  // namespace

std::optional<std::string> damage_finding(StreamDamage damage, const std::string& path) {
    if (damage == StreamDamage::None) return std::nullopt;
    return stream_damage_message(damage, path);
}

namespace {

// The instruments of the file as the replays judge them (ingest/instrument.hpp):
// several, or rows without a symbol that cannot be attributed, are findings
// here where the replays refuse the file.
void add_instrument_findings(RecordingReport& report, const RecordingAnalysis& analysis) {
    InstrumentsSeen seen;
    for (const SymbolReport& symbol : report.symbols) {
        if (symbol.symbol.empty()) {
            seen.note_unnamed(symbol.market, false);
        } else {
            seen.note_named(symbol.market, symbol.symbol);
        }
    }
    for (std::size_t m = 0; m < kMarketCount; ++m) {
        if (analysis.unnamed_rows(static_cast<Market>(m))) seen.note_unnamed(static_cast<Market>(m), false);
    }
    const std::vector<Instrument> instruments = instruments_of(seen);
    if (instruments.size() > 1) {
        report.file_findings.push_back(several_instruments(instruments) +
                                       ": replay, final_book and book_effect read one, picked with market= and "
                                       "symbol=");
    }
    for (const std::string& sentence : unattributable_rows(seen)) {
        report.file_findings.push_back(sentence + ": replay, final_book and book_effect refuse the file");
    }
}

}  // namespace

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
    WorkPacer checkpoints(control, WorkPacer::Thread::Caller, kRowsPerCheckpoint, report.bytes);
    RecordingAnalysis analysis;
    if (!whole.read_header()) {
        // A compressed file damaged before its first line ends here too.
        report.stream_damage = damage_finding(whole.lines().damage(), path);
        report.lines = whole.lines_read();
        add_file_findings(report, whole);
        return report;
    }
    const std::uint64_t rows_start = whole.lines().position();
    const std::uint64_t split = split_point(whole.lines(), min_split_bytes, kFirstPartSixteenths);
    if (split == LineReader::kToEnd) {  // compressed files too: their lines come one after the other
        check_rows(whole, analysis, report, checkpoints, control);
        add_bad_rows(report, whole, 0);
        report.stream_damage = damage_finding(whole.lines().damage(), path);
        report.lines = whole.lines_read();
        report.symbols = analysis.finish();
        add_instrument_findings(report, analysis);
        add_file_findings(report, whole);
        return report;
    }

    CheckReader first(whole, rows_start, split, whole.lines_read());
    CheckReader second(whole, split, LineReader::kToEnd, 0);
    CheckRowChannel channel(kCheckRowBlocks);
    const bool second_part_counts = read_two_parts(
        first, second,
        [&](CheckReader& part) {
            check_rows(part, analysis, report, checkpoints, control);
            // A file cut short while read ends where the first part found its end.
            if (!part.lines().ended_early()) {
                check_read_ahead(channel, part.lines_read(), split, analysis, report, checkpoints);
            }
        },
        [&](CheckReader& part, const std::stop_token& stop) {
            const std::exception_ptr failure = detail::failure_of([&] { read_ahead(part, channel, control, stop); });
            channel.finish(failure);
            if (failure) std::rethrow_exception(failure);
        });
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
    add_instrument_findings(report, analysis);
    add_file_findings(report, whole);
    return report;
}

}  // namespace tessaline
