#pragma once
// The commas of a CSV line, in order: the one scan that cuts a line into
// cells, shared by split_csv_cells and ColumnPlan::pick.

#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tessaline {

// Calls on_comma(pointer to the comma) for each comma of `line`, first to
// last, until it returns false; returns false when it stopped so.
template <class OnComma>
inline bool for_each_comma(std::string_view line, OnComma&& on_comma) {
    const char* p = line.data();
    const char* const end = p + line.size();
#if defined(__SSE2__)
    // Sixteen bytes at a time: one compare gives a bit per comma.
    const __m128i commas = _mm_set1_epi8(',');
    for (; end - p >= 16; p += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, commas)));
        for (; mask != 0; mask &= mask - 1) {
            if (!on_comma(p + __builtin_ctz(mask))) return false;
        }
    }
#endif
    for (; p != end; ++p) {
        if (*p == ',' && !on_comma(p)) return false;
    }
    return true;
}

}  // namespace tessaline
