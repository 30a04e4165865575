#pragma once
// Header-mapped CSV files: a header row naming the columns, and rows that
// carry their own "StreamType" and "Market". Rows are decoded by column name,
// in any column order, with mixed row kinds.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ingest/csv_header.hpp"
#include "ingest/line_reader.hpp"
#include "ingest/records.hpp"
#include "ingest/row_views.hpp"

namespace tessaline {

// Decodes one data line by column name. Throws the error of the first failing
// column lookup ("CSVHeader: brak kolumny `X`"), cell or conversion, with no prefix.
DecodedEntry decode_header_mapped_row(std::string_view line, const CSVHeader& header);

// Streams the decoded rows of a header-mapped file; each column's position is
// resolved once per file, while a missing column is still reported only for
// the rows that need it. Undecodable rows are reported and skipped.
class HeaderMappedReader {
public:
    // Throws std::runtime_error "Nie można otworzyć pliku: " + csv_path.
    explicit HeaderMappedReader(const std::string& csv_path);
    ~HeaderMappedReader();
    HeaderMappedReader(const HeaderMappedReader&) = delete;
    HeaderMappedReader& operator=(const HeaderMappedReader&) = delete;

    // The next decoded row, valid until the following call; nullptr at the end.
    const DecodedRow* next();

private:
    struct Plan;  // the header and its column positions, once the header is read
    LineReader lines_;
    std::unique_ptr<Plan> plan_;
    std::vector<std::string_view> cells_;
    DecodedRow row_;
};

DecodedEntryList load_header_mapped_csv(const std::string& csv_path);

}  // namespace tessaline
