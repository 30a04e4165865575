#pragma once
// The text rules of the reference model, written out one character at a
// time: how a file is cut into lines and a line into tokens, and the report
// expected for a row that does not decode.

#include <string>
#include <string_view>
#include <vector>

namespace tessaline::reference {

// Lines of a whole file as the loaders must see them: cut at every line feed,
// which is not part of the line, nor is a carriage return right before it or
// ending a last line that has no line feed. No line follows a final line feed.
std::vector<std::string_view> reference_lines(std::string_view file);

// Tokens of one line, one character at a time: every comma ends a token, the
// text after the last comma is a further token only when it is not empty, and
// an empty line has none.
std::vector<std::string> reference_tokens(std::string_view line);

// The header row's names: every comma ends a name and the text after the last
// comma is always one more name (n commas give n + 1 names).
std::vector<std::string> reference_header_names(std::string_view row);

// The text a C string made of `text` holds: everything before its first NUL.
std::string c_string_of(std::string_view text);

// The expected standard-error line for a row that did not decode.
std::string report_of(std::string_view line, std::string_view message);

// Exact identity of a double (sign of zero and NaN payload included).
std::string bits_of(double value);

}  // namespace tessaline::reference
