#pragma once
// Token conversions with the semantics of the standard string-to-number
// functions (std::stoll, std::stoi, std::stod): leading white space skipped,
// optional sign, the longest valid prefix taken, the rest ignored. Failures
// throw with the system's own messages:
//   integer: std::invalid_argument "invalid stoll argument",
//            std::out_of_range     "stoll argument out of range"
//   flag:    "invalid stoi argument" / "stoi argument out of range" (32-bit)
//   real:    "invalid stod argument" / "stod argument out of range"
// Plain tokens take a fast path; anything unusual falls back to the C library
// routines the standard functions are built on, so both paths agree on every
// token. A token is cut at its first NUL byte, as a C string would be.

#include <cstdint>
#include <string_view>

namespace tessaline {

std::int64_t parse_integer(std::string_view token);
bool parse_flag(std::string_view token);
double parse_real(std::string_view token);

// True only for the one-character token "1"; never fails.
constexpr bool parse_exact_one_flag(std::string_view token) noexcept {
    return token.size() == 1 && token[0] == '1';
}

// The slow paths alone (the standard routines), for differential tests.
namespace reference {
std::int64_t parse_integer(std::string_view token);
bool parse_flag(std::string_view token);
double parse_real(std::string_view token);
}  // namespace reference

}  // namespace tessaline
