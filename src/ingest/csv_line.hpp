#pragma once
// Cutting a line at commas. No quoting and no trimming; a comma at the very
// end of a line opens no further token ("a,b," is a and b; "a,b,," is a, b
// and an empty token); an empty line has no tokens.

#include <string>
#include <string_view>
#include <vector>

namespace tessaline {

std::vector<std::string> split_csv_line(std::string_view line);

// The allocation-free form used by the readers: fills `cells` (reused across
// lines) with views into `line`, with the same tokens as split_csv_line.
void split_csv_cells(std::string_view line, std::vector<std::string_view>& cells);

// A line that both loaders skip wherever it stands: empty, or starting with '#'.
inline bool is_comment_or_empty(std::string_view line) noexcept { return line.empty() || line.front() == '#'; }

}  // namespace tessaline
