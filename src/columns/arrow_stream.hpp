#pragma once
// Columns handed to any Arrow reader (pyarrow, polars, DuckDB) as one record
// batch through the C stream interface (arrow_c_abi.hpp), without copying.
// Plain C ABI: who owns the values is the caller's affair, told through a
// shared owner that the stream drops when the reader releases the last
// array that points into it.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "columns/arrow_c_abi.hpp"

namespace tessaline::columns {

struct ArrowColumn {
    std::string name;
    // Arrow's format string: "g" (float64), "l" (int64), "c" (int8), "b"
    // (bool, given one byte a value and packed into Arrow's bitmap here).
    const char* format = "l";
    const void* values = nullptr;
    std::shared_ptr<const void> owner;  // keeps `values` alive; dropped from any thread
    // For an int8 column of codes, the text of each code: the column is then
    // dictionary-encoded (a categorical for pandas and polars). Else empty.
    std::vector<std::string> categories;
};

// A stream of one batch of `rows` rows, owned by the caller until it calls
// the stream's release (which a reader that takes it over does).
ArrowArrayStream* export_arrow_stream(std::vector<ArrowColumn> columns, std::int64_t rows);

}  // namespace tessaline::columns
