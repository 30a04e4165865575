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

#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "common/powers_of_ten.hpp"

namespace tessaline {

// The commonest tokens (single digits, ids and times) are read inline; the
// rest go through the out-of-line paths.
namespace detail {

// Eight bytes of a token as one little-endian word.
inline std::uint64_t load_eight(const char* p) noexcept {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
    return word;
}

// True when all eight bytes of `word` are ASCII digits.
constexpr bool eight_digits(std::uint64_t word) noexcept {
    return (word & 0xF0F0F0F0F0F0F0F0) == 0x3030303030303030 &&
           ((word + 0x0606060606060606) & 0xF0F0F0F0F0F0F0F0) == 0x3030303030303030;
}

// The value of eight ASCII digits, the first one in the lowest byte.
constexpr std::uint64_t eight_digit_value(std::uint64_t word) noexcept {
    word -= 0x3030303030303030;
    word = word * 10 + (word >> 8);  // pairs of digits in every other byte
    return (((word & 0x000000FF000000FF) * (100 + (1000000ULL << 32))) +
            (((word >> 16) & 0x000000FF000000FF) * (1 + (10000ULL << 32)))) >>
           32;
}

// The value of the first `count` (1 to 7) of eight ASCII digits: the shift
// drops the others and brings in zeros as leading digits.
constexpr std::uint64_t leading_digits_value(std::uint64_t word, unsigned count) noexcept {
    word -= 0x3030303030303030;
    word <<= 8 * (8 - count);
    word = word * 10 + (word >> 8);
    return (((word & 0x000000FF000000FF) * (100 + (1000000ULL << 32))) +
            (((word >> 16) & 0x000000FF000000FF) * (1 + (10000ULL << 32)))) >>
           32;
}

// True for a token made of nothing but 8 to 16 digits (ids and millisecond
// times), tested as two overlapping words that lie inside the token. Both
// words are tested at once, so a true costs one branch.
inline bool digit_word_pair(std::string_view token) noexcept {
    const std::size_t size = token.size();
    if (size < 8 || size > 16) return false;
    const bool head_digits = eight_digits(load_eight(token.data()));
    const bool tail_digits = eight_digits(load_eight(token.data() + size - 8));
    return head_digits & tail_digits;
}

// The value of a digit_word_pair token, read from the same two words. False,
// with `value` untouched, for any other token.
inline bool whole_digit_word_pair(std::string_view token, std::int64_t& value) noexcept {
    if (!digit_word_pair(token)) return false;
    const std::size_t size = token.size();
    const std::uint64_t tail = load_eight(token.data() + size - 8);
    const std::uint64_t head = load_eight(token.data());
    const std::uint64_t low = eight_digit_value(tail);
    const std::uint64_t high = size == 8 ? 0 : leading_digits_value(head, static_cast<unsigned>(size - 8));
    value = static_cast<std::int64_t>(high * 100000000 + low);
    return true;
}

// A token of digits with at most one '.' among them and nothing else, 1 to
// 19 digits in all, at least one of them, whose value is at most 2^53
// (prices and quantities): mantissa / 10^fraction_digits, both exact
// doubles, so the one division rounds as strtod does. False, with `value`
// untouched, for any other token.
inline bool plain_decimal(std::string_view token, double& value) noexcept {
    if (token.size() > 19) return false;
    const char* p = token.data();
    const char* const end = p + token.size();
    std::uint64_t mantissa = 0;
    for (; p != end && static_cast<unsigned char>(*p - '0') < 10; ++p) {
        mantissa = mantissa * 10 + static_cast<std::uint64_t>(*p - '0');
    }
    const auto integer_digits = static_cast<std::size_t>(p - token.data());
    std::size_t fraction_digits = 0;
    if (p != end && *p == '.') {
        const char* const fraction = ++p;
        for (; p != end && static_cast<unsigned char>(*p - '0') < 10; ++p) {
            mantissa = mantissa * 10 + static_cast<std::uint64_t>(*p - '0');
        }
        fraction_digits = static_cast<std::size_t>(p - fraction);
    }
    if (p != end || integer_digits + fraction_digits == 0 || mantissa > (std::uint64_t{1} << 53)) return false;
    value = static_cast<double>(mantissa) / kPowersOfTen[fraction_digits];
    return true;
}

// True only for the tokens that parse_integer reads inline: one digit, or 8
// to 16 digits and nothing else (ids and millisecond times), all of which
// read as an integer. False means undecided, not invalid: the full parser
// then decides.
inline bool plain_digit_token(std::string_view token) noexcept {
    if (token.size() == 1) return token[0] >= '0' && token[0] <= '9';
    return digit_word_pair(token);
}

std::int64_t parse_other_integer(std::string_view token);
bool parse_other_flag(std::string_view token);
double parse_other_real(std::string_view token);

}  // namespace detail

inline std::int64_t parse_integer(std::string_view token) {
    if (token.size() == 1 && token[0] >= '0' && token[0] <= '9') return token[0] - '0';
    std::int64_t value;
    if (detail::whole_digit_word_pair(token, value)) return value;
    return detail::parse_other_integer(token);
}

// Fails exactly as parse_integer(token) would, without working out the
// value: for a cell that must read as an integer but whose value is not kept.
inline void check_integer(std::string_view token) {
    if (detail::plain_digit_token(token)) return;
    static_cast<void>(detail::parse_other_integer(token));
}

inline bool parse_flag(std::string_view token) {
    if (token.size() == 1 && token[0] >= '0' && token[0] <= '9') return token[0] != '0';
    return detail::parse_other_flag(token);
}

inline double parse_real(std::string_view token) {
    double value;
    if (detail::plain_decimal(token, value)) return value;
    return detail::parse_other_real(token);
}

// True only for the one-character token "1"; never fails.
constexpr bool parse_exact_one_flag(std::string_view token) noexcept { return token.size() == 1 && token[0] == '1'; }

}  // namespace tessaline
