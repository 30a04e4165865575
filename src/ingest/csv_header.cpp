#include "ingest/csv_header.hpp"

#include <stdexcept>
#include <string>
#include <utility>

namespace tessaline {

CSVHeader::CSVHeader(std::string_view header_row) {
    // Every comma ends a name, and the text after the last one is the last
    // name: n commas give n + 1 names, empty ones included.
    for (;;) {
        const std::size_t comma = header_row.find(',');
        names_.emplace_back(header_row.substr(0, comma));
        if (comma == std::string_view::npos) break;
        header_row.remove_prefix(comma + 1);
    }
    index_names();
}

CSVHeader::CSVHeader(const CSVHeader& other) : names_(other.names_) { index_names(); }

CSVHeader& CSVHeader::operator=(const CSVHeader& other) {
    if (this != &other) {
        CSVHeader copy(other);
        *this = std::move(copy);
    }
    return *this;
}

// Fills the map in ascending position; a repeated name keeps its first one.
void CSVHeader::index_names() {
    positions_.clear();
    positions_.reserve(names_.size());
    for (std::size_t position = 0; position < names_.size(); ++position) {
        positions_.emplace(names_[position], position);
    }
}

std::size_t CSVHeader::find(std::string_view name) const noexcept {
    const auto found = positions_.find(name);
    return found == positions_.end() ? npos : found->second;
}

std::size_t CSVHeader::index_of(std::string_view name) const {
    const std::size_t position = find(name);
    if (position == npos) {
        throw std::out_of_range("CSVHeader: brak kolumny `" + std::string(name) + "`");
    }
    return position;
}

}  // namespace tessaline
