#include "ingest/csv_line.hpp"

#include <limits>

#include "ingest/comma_scan.hpp"

namespace tessaline {

// Every comma closes the cell that began after the previous one; what follows
// the last comma is one more cell unless it is empty. So "a,b," and "" add no
// cell at the end, while "a,b,," does add an empty one.
void split_csv_cells(std::string_view line, std::vector<std::string_view>& cells, std::size_t max_cells) {
    cells.clear();
    if (max_cells == 0) return;
    const char* cell = line.data();
    const char* const end = line.data() + line.size();
    // False once the cells asked for are all there.
    const auto close_cell = [&](const char* comma) {
        cells.emplace_back(cell, static_cast<std::size_t>(comma - cell));
        cell = comma + 1;
        return cells.size() != max_cells;
    };
    if (!for_each_comma(line, close_cell)) return;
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
