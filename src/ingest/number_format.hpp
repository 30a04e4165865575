#pragma once
// The default number format: what a C++ stream writes for a double with no
// formatting flags set, i.e. printf's %g with six significant digits in the
// classic locale ("100", "27123.5", "1.23457e+06", "1e-07", "nan", "-inf").
// std::to_chars with the general format and precision 6 is specified to give
// exactly those characters, without locale or stream state.

#include <charconv>
#include <cstddef>
#include <string>
#include <string_view>

namespace tessaline {

// Large enough for any %.6g rendering ("-1.23457e-308" is 13 characters).
inline constexpr std::size_t kNumberBufferSize = 32;

// Writes the text of `value` at `out` and returns the end of what it wrote.
inline char* format_number(char* out, double value) noexcept {
    return std::to_chars(out, out + kNumberBufferSize, value, std::chars_format::general, 6).ptr;
}

inline void append_number(std::string& text, double value) {
    char buffer[kNumberBufferSize];
    text.append(buffer, format_number(buffer, value));
}

}  // namespace tessaline
