#pragma once
// The default number format: what a C++ stream writes for a double with no
// formatting flags set, i.e. printf's %g with six significant digits in the
// classic locale ("100", "27123.5", "1.23457e+06", "1e-07", "nan", "-inf").
//
// std::to_chars with the general format and precision 6 gives exactly those
// characters but costs a few hundred nanoseconds a value, and a metrics table
// has millions. format_number rounds ordinary magnitudes itself: scaled by an
// exact power of ten into [1e5, 1e6), a double carries an error below 1e-10,
// so only a fraction within that distance of one half (a possible tie) is in
// doubt. Those, and zero, extreme exponents, infinities and NaN, go to the
// precise routine.

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

namespace tessaline {

// Large enough for any %.6g rendering ("-1.23457e-308" is 13 characters).
inline constexpr std::size_t kNumberBufferSize = 32;

namespace number_format_detail {

// 10^0 .. 10^22 are exact doubles.
inline constexpr double kPowersOfTen[23] = {
    1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22,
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
    // Within 1e-16 .. 1e27 every power of ten used below is an exact double
    // (the exponent estimate may be one low: 10^22 at the small end).
    if (!(magnitude >= 1e-16 && magnitude < 1e27)) return format_slow(out, value);

    // Decimal exponent of the first significant digit: floor((e2 - 1) * log10 2)
    // is exact or one low; scaling into [1e5, 1e6) then tells which.
    int binary_exponent;
    std::frexp(magnitude, &binary_exponent);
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
    int significant = 6;

    // Trailing zeros are dropped in either notation.
    while (significant > 1 && digits % 10 == 0) {
        digits /= 10;
        --significant;
    }

    if (value < 0) *out++ = '-';
    if (exponent < -4 || exponent >= 6) {
        // d.ddddde+XX
        const std::uint32_t digit_scale = kDigitScales[significant - 1];
        *out++ = static_cast<char>('0' + digits / digit_scale);
        if (significant > 1) {
            *out++ = '.';
            out = write_digits(out, digits % digit_scale, significant - 1);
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
