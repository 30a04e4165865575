#pragma once
// Console lines of the system. Every line goes to the process's native
// standard output or error stream (never Python's sys.stdout / sys.stderr) as
// one write followed by a flush, so lines from different sources never mix.

#include <string_view>

namespace tessaline {

// Writes `line` and a newline to standard output, then flushes.
void print_line(std::string_view line);

// Writes `line` and a newline to standard error, then flushes.
void report_line(std::string_view line);

}  // namespace tessaline
