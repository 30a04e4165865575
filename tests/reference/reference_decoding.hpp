#pragma once
// Plain reference decoders for the fuzz targets and the native tests: the two loaders' row rules
// written out field by field from the column and position tables, over
// whole-string tokens and the standard conversion functions. They return the
// decoded record, or throw ReferenceFailure carrying the message that the
// loader must report for the row.

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "ingest/csv_name.hpp"
#include "ingest/records.hpp"

namespace tessaline::reference {

struct ReferenceFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A record as one line of text, every field in declaration order and every
// double bit for bit, so that two lists compare as text.
std::string describe(const DecodedEntry& entry);
std::string describe(const DecodedEntryList& entries);

// Header-mapped rows: `names` are the header's names, `tokens` the row's cells.
DecodedEntry reference_header_mapped_row(const std::vector<std::string>& names, const std::vector<std::string>& tokens);

// Positional rows of a file whose name gave `info`.
DecodedEntry reference_positional_row(const CSVNameInfo& info, std::string_view line);

// A whole file through each loader's reference. `entries` receives the rows
// kept, `reports` the standard-error text expected for the rows dropped.
void reference_header_mapped_load(std::string_view file, DecodedEntryList& entries, std::string& reports);
void reference_positional_load(const CSVNameInfo& info, std::string_view file, DecodedEntryList& entries,
                               std::string& reports);

}  // namespace tessaline::reference
