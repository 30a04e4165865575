#pragma once
// Market and stream type of a positional CSV file, read from its file name
// (e.g. "difference_depth_usd_m_futures_btcusdt_part1.csv"). Only the text of
// the path is examined.

#include <string_view>

#include "ingest/market.hpp"

namespace tessaline {

struct CSVNameInfo {
    Market market;
    StreamType stream_type;
};

// Throws std::invalid_argument "Unknown market in CSV name: ", "Unknown stream
// type in CSV name: " or "CSV name format is incorrect: " + the name (file name
// without a trailing ".gz" or ".zst" and then a lower-case ".csv"), checked
// in that order.
CSVNameInfo parse_csv_name(std::string_view csv_path);

// Whether the file name is that of a positional depth-stream file (one that
// parse_csv_name reads as a difference depth stream).
bool names_a_depth_stream(std::string_view csv_path);

}  // namespace tessaline
