/*
 * Builds the report of a failed row as one string, reserved at its full size, and passes it to
 * report_line in a single call; `message` must not be null.
 */
#include "ingest/row_report.hpp"

#include <cstring>
#include <string>

#include "common/console.hpp"

namespace tessaline {

void report_row_failure(std::string_view line, const char* message) {
    constexpr std::string_view kLead = "Błąd przetwarzania linii: ";
    constexpr std::string_view kSeparator = " - ";
    const std::string_view what(message, std::strlen(message));
    std::string text;
    text.reserve(kLead.size() + line.size() + kSeparator.size() + what.size());
    text.append(kLead).append(line).append(kSeparator).append(what);
    report_line(text);
}

}  // namespace tessaline
