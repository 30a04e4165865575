#pragma once
// The standard-error line that reports a data row which did not decode:
// "Błąd przetwarzania linii: " + the line's bytes + " - " + the failure's
// message. The message is what() of the exception, a C string, so it ends at
// its first NUL byte; the line is written whole.

#include <string_view>

namespace tessaline {

void report_row_failure(std::string_view line, const char* message);

}  // namespace tessaline
