#pragma once
// Reads the data rows of a header-mapped file (or of a part of it) into
// CheckRows. Rows that do not decode are counted and the first few kept with
// their line and message; nothing is written to the console.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check/check_row.hpp"
#include "check/recording_report.hpp"
#include "common/work_pacer.hpp"
#include "ingest/column_plan.hpp"
#include "ingest/line_reader.hpp"
#include "ingest/row_views.hpp"

namespace tessaline {

class CheckReader {
public:
    // Throws std::runtime_error "Nie można otworzyć pliku: " + path.
    explicit CheckReader(const std::string& path);

    // The rows from offset `from` up to `to` of the file that `whole` reads,
    // with its header (read_header must have found one). Its lines are
    // numbered on from `lines_before`, the lines before `from` as far as the
    // caller knows them (a part read ahead counts from 0, and the caller adds
    // the lines before it once they are known).
    CheckReader(const CheckReader& whole, std::uint64_t from, std::uint64_t to, std::uint64_t lines_before);

    // Reads up to the header row; false when the file has none.
    bool read_header();

    // The next row that decodes, or false at the end of the part.
    bool next(CheckRow& row);

    // From now on, every line passed over without a row (a bad row, a
    // comment, an empty line) steps a WorkPacer of `control` on `thread`, so
    // that a part of nothing else can be stopped too: next() may then throw
    // WorkInterrupted.
    void pace_skipped_lines(WorkControl* control, WorkPacer::Thread thread) noexcept {
        pacer_.emplace(control, thread);
    }

    const LineReader& lines() const noexcept { return lines_; }
    std::uint64_t lines_read() const noexcept { return line_; }
    std::uint64_t bad_rows() const noexcept { return bad_rows_; }
    const std::vector<BadRow>& bad_row_examples() const noexcept { return bad_row_examples_; }
    const SymbolKeys& symbols() const noexcept { return symbols_; }

    // True when the header row or a line before it holds a carriage return:
    // the file's lines end with lone carriage returns, which end no line here.
    bool lone_carriage_returns() const noexcept { return lone_carriage_returns_; }

private:
    struct Plan {
        explicit Plan(std::string_view header_row) : columns(header_row) {}
        ColumnPlan columns;
    };

    void keep_bad_row(std::string_view text, const char* message);

    LineReader lines_;
    std::shared_ptr<const Plan> plan_;
    std::uint64_t line_ = 0;
    std::uint64_t bad_rows_ = 0;
    bool lone_carriage_returns_ = false;
    std::vector<BadRow> bad_row_examples_;
    SymbolKeys symbols_;
    std::optional<WorkPacer> pacer_;  // none: skipped lines only counted
    RowCells cells_;
    DecodedRow decoded_;
};

}  // namespace tessaline
