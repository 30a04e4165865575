#pragma once
// The default number format: what a C++ stream writes for a double with no
// formatting flags set, i.e. printf's %g with six significant digits in the
// classic locale ("100", "27123.5", "1.23457e+06", "1e-07", "nan", "-inf").
//
// std::to_chars with the general format and precision 6 gives exactly those
// characters but costs a few hundred nanoseconds a value; a metrics table has
// millions. format_number therefore rounds ordinary magnitudes itself, in
// 80-bit arithmetic whose error is far below the rounding step, and hands
// every case it cannot decide with certainty (near-ties, zero, extreme
// exponents, non-finite values) to std::to_chars.

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

namespace tessaline {

// Large enough for any %.6g rendering ("-1.23457e-308" is 13 characters).
inline constexpr std::size_t kNumberBufferSize = 32;

namespace number_format_detail {

// 10^0 .. 10^27 are all exact in the 64-bit mantissa of long double.
inline constexpr long double kPowersOfTen[28] = {
    1e0L,  1e1L,  1e2L,  1e3L,  1e4L,  1e5L,  1e6L,  1e7L,  1e8L,  1e9L,
    1e10L, 1e11L, 1e12L, 1e13L, 1e14L, 1e15L, 1e16L, 1e17L, 1e18L, 1e19L,
    1e20L, 1e21L, 1e22L, 1e23L, 1e24L, 1e25L, 1e26L, 1e27L,
};

// 10^(n) for the digit counts of a six-digit mantissa.
inline constexpr std::uint32_t kDigitScales[6] = {1, 10, 100, 1000, 10000, 100000};

inline char* format_slow(char* out, double value) noexcept {
    return std::to_chars(out, out + kNumberBufferSize, value, std::chars_format::general, 6).ptr;
}

// Writes the decimal digits of `digits` (1 to 6 of them, no leading zeros).
inline char* write_digits(char* out, std::uint32_t digits, int count) noexcept {
    for (int i = count - 1; i >= 0; --i) {
        out[i] = static_cast<char>('0' + digits % 10);
        digits /= 10;
    }
    return out + count;
}

}  // namespace number_format_detail

// Writes the text of `value` at `out` and returns the end of what it wrote.
inline char* format_number(char* out, double value) noexcept {
    using namespace number_format_detail;
    const double magnitude = std::fabs(value);
    // Outside 1e-20 .. 1e20 (and for 0, NaN, infinities) the exact powers run out.
    if (!(magnitude >= 1e-20 && magnitude < 1e20)) return format_slow(out, value);

    // Decimal exponent of the first significant digit, checked against exact powers.
    const long double a = magnitude;
    int exponent = static_cast<int>(std::floor(std::log10(magnitude)));
    if (exponent >= 0) {
        if (a < kPowersOfTen[exponent]) --exponent;
        else if (exponent + 1 < 28 && a >= kPowersOfTen[exponent + 1]) ++exponent;
    }
    // Six significant digits: scale into [1e5, 1e6) (a wrong exponent estimate
    // for negative powers only moves the value across that boundary by a hair,
    // which the normalisation below absorbs).
    const long double scaled =
        exponent <= 5 ? a * kPowersOfTen[5 - exponent] : a / kPowersOfTen[exponent - 5];
    const long double whole = std::floor(scaled);
    const long double fraction = scaled - whole;
    // The product carries a relative error near 2^-64; a fraction that close
    // to one half could round either way, so let the exact routine decide.
    if (std::fabs(fraction - 0.5L) < 1e-9L) return format_slow(out, value);
    auto digits = static_cast<std::uint32_t>(whole) + (fraction > 0.5L ? 1u : 0u);
    if (digits >= 1000000u) {
        digits /= 10;
        ++exponent;
    } else if (digits < 100000u) {
        return format_slow(out, value);
    }

    if (value < 0) *out++ = '-';
    // Trailing zeros are dropped in either notation.
    int significant = 6;
    while (digits % 10 == 0) {
        digits /= 10;
        --significant;
    }
    if (exponent < -4 || exponent >= 6) {
        // d.ddddde+XX
        const std::uint32_t scale = kDigitScales[significant - 1];
        *out++ = static_cast<char>('0' + digits / scale);
        if (significant > 1) {
            *out++ = '.';
            out = write_digits(out, digits % scale, significant - 1);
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
        *out++ = '0';
        *out++ = '.';
        for (int i = -1; i > exponent; --i) *out++ = '0';
        return write_digits(out, digits, significant);
    }
    const int integer_digits = exponent + 1;
    if (significant <= integer_digits) {
        out = write_digits(out, digits, significant);
        for (int i = significant; i < integer_digits; ++i) *out++ = '0';
        return out;
    }
    char text[8];
    write_digits(text, digits, significant);
    for (int i = 0; i < integer_digits; ++i) *out++ = text[i];
    *out++ = '.';
    for (int i = integer_digits; i < significant; ++i) *out++ = text[i];
    return out;
}

inline void append_number(std::string& text, double value) {
    char buffer[kNumberBufferSize];
    text.append(buffer, format_number(buffer, value));
}

}  // namespace tessaline
