#pragma once
// The header row of a header-mapped CSV file: its column names in order and a
// map from each name to its first position.

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tessaline {

class CSVHeader {
public:
    // Cuts the row at every comma; a trailing comma gives a last, empty name.
    explicit CSVHeader(std::string_view header_row);

    // The map's keys view the stored names, so a copy builds its own map.
    CSVHeader(const CSVHeader& other);
    CSVHeader& operator=(const CSVHeader& other);
    CSVHeader(CSVHeader&&) noexcept = default;
    CSVHeader& operator=(CSVHeader&&) noexcept = default;
    ~CSVHeader() = default;

    // Zero-based position of the first column called `name`; throws
    // std::out_of_range "CSVHeader: brak kolumny `" + name + "`" when absent.
    std::size_t index_of(std::string_view name) const;

    // Position of `name`, or npos when the header lacks it (no exception).
    std::size_t find(std::string_view name) const noexcept;

    const std::vector<std::string>& names() const noexcept { return names_; }

    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

private:
    void index_names();

    std::vector<std::string> names_;
    std::unordered_map<std::string_view, std::size_t> positions_;  // keys view names_
};

}  // namespace tessaline
