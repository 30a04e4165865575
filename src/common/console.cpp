/*
 * Writes lines to std::cout or std::cerr through one shared helper that ends and flushes each.
 */
#include "common/console.hpp"

#include <iostream>

namespace tessaline {

namespace {
void write_line(std::ostream& stream, std::string_view line) {
    // The size is passed because a string_view need not be null-terminated.
    stream.write(line.data(), static_cast<std::streamsize>(line.size()));
    stream.put('\n');
    stream.flush();
}
}  // namespace

void print_line(std::string_view line) { write_line(std::cout, line); }

void report_line(std::string_view line) { write_line(std::cerr, line); }

}  // namespace tessaline
