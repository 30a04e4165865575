#include "ingest/csv_line.hpp"

#include <cstring>

namespace tessaline {

void split_csv_cells(std::string_view line, std::vector<std::string_view>& cells) {
    cells.clear();
    const char* p = line.data();
    const char* const end = p + line.size();
    while (p != end) {
        const void* found = std::memchr(p, ',', static_cast<std::size_t>(end - p));
        if (found == nullptr) {
            cells.emplace_back(p, static_cast<std::size_t>(end - p));
            return;
        }
        const char* const comma = static_cast<const char*>(found);
        cells.emplace_back(p, static_cast<std::size_t>(comma - p));
        p = comma + 1;  // a comma that ends the line opens no further cell
    }
}

std::vector<std::string> split_csv_line(std::string_view line) {
    std::vector<std::string_view> cells;
    split_csv_cells(line, cells);
    return {cells.begin(), cells.end()};
}

}  // namespace tessaline
