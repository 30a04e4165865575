/*
 * Cuts a file's text into lines and a line into comma-separated fields, and formats reports and
 * doubles as strings. The functions keep no state between calls. Lines are views into the caller's
 * buffer, which must outlive them; the other results own their text.
 */
#include "reference_text.hpp"

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace tessaline::reference {

std::vector<std::string_view> reference_lines(std::string_view file) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < file.size(); ++i) {
        if (file[i] != '\n') continue;
        std::size_t length = i - start;
        // The length test keeps an empty line from indexing before its start. At most one carriage
        // return goes: "a\r\r\n" gives "a\r".
        if (length > 0 && file[start + length - 1] == '\r') --length;
        lines.push_back(file.substr(start, length));
        start = i + 1;
    }
    if (start < file.size()) {
        std::size_t length = file.size() - start;
        if (file[start + length - 1] == '\r') --length;
        lines.push_back(file.substr(start, length));
    }
    return lines;
}

std::vector<std::string> reference_tokens(std::string_view line) {
    std::vector<std::string> tokens;
    std::string current;
    for (const char c : line) {
        if (c == ',') {
            tokens.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    // "a,,b," gives "a", "" and "b".
    if (!current.empty()) tokens.push_back(current);
    return tokens;
}

std::vector<std::string> reference_header_names(std::string_view row) {
    // Starting with one empty name keeps back() valid, so an empty row gives one empty name.
    std::vector<std::string> names(1);
    for (const char c : row) {
        if (c == ',') {
            names.emplace_back();
        } else {
            names.back() += c;
        }
    }
    return names;
}

std::string c_string_of(std::string_view text) {
    const std::size_t nul = text.find('\0');
    return std::string(nul == std::string_view::npos ? text : text.substr(0, nul));
}

std::string report_of(std::string_view line, std::string_view message) {
    std::string text = "Błąd przetwarzania linii: ";
    // A NUL cuts the message short, but one inside the line is kept.
    text.append(line).append(" - ").append(c_string_of(message)).append("\n");
    return text;
}

std::string bits_of(double value) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    char text[64];
    // The raw bits separate NaNs that %a may print alike.
    std::snprintf(text, sizeof text, "%a [%016" PRIx64 "]", value, bits);
    return text;
}

}  // namespace tessaline::reference
