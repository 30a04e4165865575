#pragma once
// Columns handed to Arrow readers as one record batch through the C stream
// interface (arrow_c_abi.hpp), in a PyCapsule named "arrow_array_stream".

#include <pybind11/pybind11.h>

namespace tessaline::bindings {

// `names` and `arrays` pair up: one-dimensional, C-contiguous NumPy arrays
// of equal length, of dtype int64, float64, int8 or bool. Numbers are shown
// without copying (the arrays stay alive as long as any reader holds them);
// bools are packed into Arrow's bitmap. `categories` pairs up too: None, or
// for an int8 column of codes the text of each code, which makes the column
// dictionary-encoded (a categorical for pandas and polars).
pybind11::capsule export_arrow_stream(const pybind11::list& names, const pybind11::list& arrays,
                                      const pybind11::list& categories);

}  // namespace tessaline::bindings
