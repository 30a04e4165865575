#pragma once
// Cutting a line at commas. No quoting and no trimming; a comma at the very
// end of a line opens no further token ("a,b," is a and b; "a,b,," is a, b
// and an empty token); an empty line has no tokens.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tessaline {

std::vector<std::string> split_csv_line(std::string_view line);

// The allocation-free form used by the readers: fills `cells` (reused across
// lines) with views into `line`, with the same tokens as split_csv_line.
void split_csv_cells(std::string_view line, std::vector<std::string_view>& cells);

// The same, keeping only the first `max_cells` cells: the rest of the line
// is not looked at, so a reader that uses no more costs the same on a line
// of any width.
void split_csv_cells(std::string_view line, std::vector<std::string_view>& cells, std::size_t max_cells);

// A line that both loaders skip wherever it stands: empty, or starting with '#'.
inline bool is_comment_or_empty(std::string_view line) noexcept { return line.empty() || line.front() == '#'; }

}  // namespace tessaline
