#include "ingest/csv_line.hpp"

#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tessaline {

// Every comma closes the cell that began after the previous one; what follows
// the last comma is one more cell unless it is empty. So "a,b," and "" add no
// cell at the end, while "a,b,," does add an empty one.
void split_csv_cells(std::string_view line, std::vector<std::string_view>& cells, std::size_t max_cells) {
    cells.clear();
    if (max_cells == 0) return;
    const char* cell = line.data();
    const char* p = line.data();
    const char* const end = p + line.size();
    // False once the cells asked for are all there.
    const auto close_cell = [&](const char* comma) {
        cells.emplace_back(cell, static_cast<std::size_t>(comma - cell));
        cell = comma + 1;
        return cells.size() != max_cells;
    };
#if defined(__SSE2__)
    // Sixteen bytes at a time: one compare gives a bit per comma.
    const __m128i commas = _mm_set1_epi8(',');
    for (; end - p >= 16; p += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, commas)));
        for (; mask != 0; mask &= mask - 1) {
            if (!close_cell(p + __builtin_ctz(mask))) return;
        }
    }
#endif
    for (; p != end; ++p) {
        if (*p == ',' && !close_cell(p)) return;
    }
    if (cell != end) cells.emplace_back(cell, static_cast<std::size_t>(end - cell));
}

void split_csv_cells(std::string_view line, std::vector<std::string_view>& cells) {
    split_csv_cells(line, cells, std::numeric_limits<std::size_t>::max());
}

std::vector<std::string> split_csv_line(std::string_view line) {
    std::vector<std::string_view> cells;
    split_csv_cells(line, cells);
    return {cells.begin(), cells.end()};
}

}  // namespace tessaline
