#pragma once
// The rows that did not decode as the package reads them: (line number,
// line, message) tuples of the first few.

#include <pybind11/pybind11.h>

#include "replay/state/bad_rows.hpp"

namespace tessaline::bindings {

inline pybind11::list bad_rows_to_python(const BadRows& bad) {
    pybind11::list out;
    for (const BadLine& row : bad.kept()) {
        out.append(pybind11::make_tuple(row.line_number, pybind11::bytes(row.line), pybind11::bytes(row.message)));
    }
    return out;
}

// A damaged compressed stream's message, else None.
inline pybind11::object stream_damage_to_python(const BadRows& bad) {
    if (bad.damage().empty()) return pybind11::none();
    return pybind11::bytes(bad.damage()).attr("decode")("utf-8", "replace");
}

}  // namespace tessaline::bindings
