#pragma once
// Differences of ids and times as recorded: any 64-bit values, so a plain
// subtraction could overflow. These stop at the ends of the range instead.

#include <cstdint>
#include <limits>

namespace tessaline {

constexpr std::int64_t saturating_sub(std::int64_t a, std::int64_t b) noexcept {
    std::int64_t result = 0;
    if (!__builtin_sub_overflow(a, b, &result)) return result;
    return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

constexpr std::int64_t saturating_add(std::int64_t a, std::int64_t b) noexcept {
    std::int64_t result = 0;
    if (!__builtin_add_overflow(a, b, &result)) return result;
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

// A running count of what is missing, which stops at its largest value.
constexpr std::uint64_t saturating_count(std::uint64_t total, std::uint64_t more) noexcept {
    std::uint64_t result = 0;
    if (!__builtin_add_overflow(total, more, &result)) return result;
    return std::numeric_limits<std::uint64_t>::max();
}

}  // namespace tessaline
