#pragma once
// Header-mapped CSV files: a header row naming the columns, and rows that
// carry their own "StreamType" and "Market". Rows are decoded by column name,
// in any column order, with mixed row kinds.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/work_pacer.hpp"
#include "ingest/column_plan.hpp"
#include "ingest/csv_header.hpp"
#include "ingest/line_reader.hpp"
#include "ingest/market.hpp"
#include "ingest/records.hpp"
#include "ingest/row_failure_sink.hpp"
#include "ingest/row_views.hpp"

namespace tessaline {

// Decodes one data line by column name. Throws the error of the first failing
// column lookup ("CSVHeader: brak kolumny `X`"), cell or conversion, with no prefix.
DecodedEntry decode_header_mapped_row(std::string_view line, const CSVHeader& header);

// What a decoded row's own cells said it is.
struct RowOrigin {
    StreamType stream_type;
    Market market;
};

// Decodes one data row whose cells `plan` picked, with every field, as the
// reader does; throws as decode_header_mapped_row does. For readers that
// handle lines and failures themselves.
RowOrigin decode_header_mapped_cells(const ColumnPlan& plan, const RowCells& cells, DecodedRow& row);

// Why a row whose cells `plan` picked does not decode, in plain words for the
// research API: the column and its cell with what is wrong with it (`column
// \`Price\`: "abc" is not a number`), where `message` (the reader's own,
// as the specified operations report it) is a conversion's.
std::string explain_row_failure(const ColumnPlan& plan, const RowCells& cells, std::string_view message);

// Streams the decoded rows of a header-mapped file; each column's position is
// resolved once per file, while a missing column is still reported only for
// the rows that need it. Undecodable rows are reported and skipped.
class HeaderMappedReader {
public:
    // Which fields a decoded row carries. With Book, only what a book replay
    // reads: the row kind, the side, price and quantity, and the trade's
    // maker flag; the ids and times read as 0 and the text fields other
    // than the symbol as empty. With Keys, also the times, and a trade's
    // every number; the depth rows' update ids read as 0 and the text
    // fields other than the symbol as empty. Every cell is
    // still looked up and checked in the same order, so the same rows fail,
    // with the same errors.
    enum class Fields : std::uint8_t { All, Keys, Book };

    // Throws std::runtime_error "Nie można otworzyć pliku: " + csv_path.
    explicit HeaderMappedReader(const std::string& csv_path, Fields fields = Fields::All);

    // What to do with a row that does not decode. Report also reports a
    // damaged compressed stream, once its rows have all come (see damage()).
    enum class OnFailure : bool { Report, Stop };

    // A reader of the rows in the bytes from `from` up to `to` of the file
    // that `whole` reads, decoded with its header (which `whole` must have
    // read: see read_header) and its Fields. With OnFailure::Stop, the first
    // row that does not decode ends the rows, unreported, and stopped_at()
    // gives its offset; so does the end of a file that shrank while read.
    HeaderMappedReader(const HeaderMappedReader& whole, std::uint64_t from, std::uint64_t to, OnFailure on_failure);

    ~HeaderMappedReader();
    HeaderMappedReader(const HeaderMappedReader&) = delete;
    HeaderMappedReader& operator=(const HeaderMappedReader&) = delete;

    // The next decoded row, valid until the following call; nullptr at the end.
    const DecodedRow* next();

    // Reads up to the header row, if that is not done yet; false when the
    // file has none. lines() then tells where the data rows begin.
    bool read_header();

    const LineReader& lines() const noexcept { return lines_; }

    // A UTF-8 byte order mark before the header is skipped (the research
    // API's readers; by default it is part of the first column's name).
    // Call before read_header().
    void skip_byte_order_mark() noexcept { lines_.skip_byte_order_mark(); }

    // The stream type and market that the last row next() gave named.
    const RowOrigin& origin() const noexcept { return origin_; }

    // How a compressed file's stream ended, once next() has returned nullptr:
    // the rows before the damage have come, those after it never will.
    StreamDamage damage() const noexcept { return lines_.damage(); }

    // Sends the rows that do not decode to `sink` instead of standard error
    // (nullptr: standard error again). Readers of parts made from this one
    // afterwards use the same sink, which must outlive them.
    void report_failures_to(RowFailureSink* sink) noexcept { sink_ = sink; }

    // From now on, every line passed over without a row (a row that does
    // not decode, a comment, an empty line) steps a WorkPacer of `control`
    // on `thread`, so that a file of nothing else can be stopped too: next()
    // may then throw WorkInterrupted.
    void pace_skipped_lines(WorkControl* control, WorkPacer::Thread thread) noexcept {
        pacer_.emplace(control, thread);
    }

    // The offset of the row that stopped an OnFailure::Stop reader, or
    // LineReader::kToEnd.
    std::uint64_t stopped_at() const noexcept { return stopped_at_; }

private:
    // Reports a damaged stream once, when the rows have all come.
    void end_of_rows();

    struct Plan;  // the header and its column positions, once the header is read
    LineReader lines_;
    std::shared_ptr<const Plan> plan_;  // shared by the readers of parts of one file
    Fields fields_ = Fields::All;
    OnFailure on_failure_ = OnFailure::Report;
    RowFailureSink* sink_ = nullptr;
    std::optional<WorkPacer> pacer_;  // none: skipped lines only skipped
    std::uint64_t stopped_at_ = LineReader::kToEnd;
    bool ended_ = false;
    RowCells cells_;
    DecodedRow row_;
    RowOrigin origin_{};
};

DecodedEntryList load_header_mapped_csv(const std::string& csv_path);

}  // namespace tessaline
