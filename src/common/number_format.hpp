#pragma once
// The default number format: what a C++ stream writes for a double with no
// formatting flags set, i.e. printf's %g with six significant digits in the
// classic locale ("100", "27123.5", "1.23457e+06", "1e-07", "nan", "-inf").
//
// std::to_chars with the general format and precision 6 gives exactly those
// characters but takes three to four times as long a value (see
// bench/bench_number_format.cpp), and a metrics table has millions. format_number rounds ordinary magnitudes itself:
// scaled by an exact power of ten into [1e5, 1e6), a double carries an error below 1e-10, so only a fraction within
// that distance of one half (a possible tie) is in doubt. Those, and zero, extreme exponents, infinities and NaN, go to
// the precise routine.

#include <bit>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "common/powers_of_ten.hpp"

namespace tessaline {

// Large enough for any %.6g rendering ("-1.23457e-308" is 13 characters).
// format_number may write anywhere in that room, past the end it returns.
inline constexpr std::size_t kNumberBufferSize = 32;

namespace number_format_detail {

inline char* format_slow(char* out, double value) noexcept {
    return std::to_chars(out, out + kNumberBufferSize, value, std::chars_format::general, 6).ptr;
}

// The six decimal digits of `digits` (below 10^6) as bytes valued 0 to 9,
// the first digit in the lowest byte, the two top bytes zero. The three
// pairs of digits sit in 16-bit lanes, and each lane is split into its
// tens (p * 103 >> 10 is p / 10 for p below 100) and ones at once.
constexpr std::uint64_t six_digit_values(std::uint32_t digits) noexcept {
    const std::uint32_t last_four = digits % 10000;
    const std::uint64_t pairs =
        (digits / 10000) | std::uint64_t{last_four / 100} << 16 | std::uint64_t{last_four % 100} << 32;
    const std::uint64_t tens = ((pairs * 103) >> 10) & 0x0000000F000F000F;
    return tens | (pairs - tens * 10) << 8;
}

// The bytes of `text` (up to 7) with a '.' put in after the first `count`
// (1 to 6).
constexpr std::uint64_t with_point_after(std::uint64_t text, int count) noexcept {
    const int bits = 8 * count;
    const std::uint64_t head = text & ((std::uint64_t{1} << bits) - 1);
    return head | std::uint64_t{'.'} << bits | (text >> bits) << (bits + 8);
}

// Stores the eight bytes of `word`, the lowest first, at `out`.
inline void store_eight(char* out, std::uint64_t word) noexcept {
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
    std::memcpy(out, &word, sizeof word);
}

}  // namespace number_format_detail

// Writes the text of `value` at `out` and returns the end of what it wrote.
inline char* format_number(char* out, double value) noexcept {
    using namespace number_format_detail;
    const double magnitude = std::fabs(value);
    // Within 1e-16 .. 1e27 every power of ten used below is an exact double
    // (the exponent estimate may be one low: 10^22 at the small end).
    if (!(magnitude >= 1e-16 && magnitude < 1e27)) return format_slow(out, value);

    // Decimal exponent of the first significant digit: floor((e2 - 1) * log10 2)
    // is exact or one low; scaling into [1e5, 1e6) then tells which. The
    // magnitude is a normal double here, so e2 (frexp's exponent) comes
    // straight from its bits.
    std::uint64_t bits;
    std::memcpy(&bits, &magnitude, sizeof bits);
    const int binary_exponent = static_cast<int>(bits >> 52) - 1022;
    int exponent = ((binary_exponent - 1) * 78913) >> 18;
    auto scale = [magnitude](int decimal_exponent) {
        return decimal_exponent <= 5 ? magnitude * kPowersOfTen[5 - decimal_exponent]
                                     : magnitude / kPowersOfTen[decimal_exponent - 5];
    };
    double scaled = scale(exponent);
    if (scaled >= 1e6) scaled = scale(++exponent);
    const auto whole = static_cast<std::uint32_t>(scaled);
    const double fraction = scaled - static_cast<double>(whole);
    if (whole < 100000u || std::fabs(fraction - 0.5) < 1e-9) return format_slow(out, value);
    std::uint32_t digits = whole + (fraction > 0.5 ? 1u : 0u);
    if (digits == 1000000u) {
        digits = 100000u;
        ++exponent;
    }

    // Trailing zeros are dropped in either notation: the significant digits
    // end at the last nonzero one (the first is never zero).
    const std::uint64_t values = six_digit_values(digits);
    const int significant = (63 - std::countl_zero(values)) / 8 + 1;
    const std::uint64_t text = values | 0x0000303030303030;

    if (value < 0) *out++ = '-';
    if (exponent < -4 || exponent >= 6) {
        // d.ddddde+XX
        if (significant > 1) {
            store_eight(out, with_point_after(text, 1));
            out += significant + 1;
        } else {
            *out++ = static_cast<char>(text);
        }
        *out++ = 'e';
        *out++ = exponent < 0 ? '-' : '+';
        const int shown = exponent < 0 ? -exponent : exponent;
        if (shown >= 100) *out++ = static_cast<char>('0' + shown / 100);
        *out++ = static_cast<char>('0' + shown / 10 % 10);
        *out++ = static_cast<char>('0' + shown % 10);
        return out;
    }
    if (exponent < 0) {
        // 0.000ddd: zeros after the point, then every significant digit.
        store_eight(out, 0x3030303030302E30);  // "0.000000"
        out += 1 - exponent;
        store_eight(out, text);
        return out + significant;
    }
    // dddddd, ddd000 or ddd.ddd: the digits up to the point are there in
    // `text` whether significant or zeros.
    const int integer_digits = exponent + 1;
    if (significant <= integer_digits) {
        store_eight(out, text);
        return out + integer_digits;
    }
    store_eight(out, with_point_after(text, integer_digits));
    return out + significant + 1;
}

inline void append_number(std::string& text, double value) {
    char buffer[kNumberBufferSize];
    text.append(buffer, format_number(buffer, value));
}

}  // namespace tessaline
