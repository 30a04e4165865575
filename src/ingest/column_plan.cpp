/*
 * Resolves the known column names to positions once per header, then takes just those cells from
 * each row in one forward pass. Both constructors fill positions_ and finish with plan_picks,
 * which lists the columns found by ascending position. pick walks that list in step with the
 * commas and sets a bit in row.present per cell taken. When cell() finds the bit clear, fail uses
 * positions_ to tell a missing column from a short row.
 */
#include "ingest/column_plan.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "ingest/comma_scan.hpp"

namespace tessaline {

namespace {

// Indexed by Column's value, so the order must match the enum; a swapped pair would deliver cells
// under the wrong column.
constexpr std::array<std::string_view, kColumnCount> kColumnNames = {
    "StreamType",
    "Market",
    "TimestampOfReceive",
    "Stream",
    "EventType",
    "EventTime",
    "TransactionTime",
    "Symbol",
    "FirstUpdateId",
    "FinalUpdateId",
    "FinalUpdateIdInLastStream",
    "IsAsk",
    "Price",
    "Quantity",
    "PSUnknownField",
    "TradeId",
    "IsBuyerMarketMaker",
    "MUnknownParameter",
    "XUnknownParameter",
};

// column_of rejects lengths outside these bounds before comparing, so a shorter or longer new name
// must widen them.
constexpr std::size_t kShortestName = 5;  // "IsAsk", "Price"
constexpr std::size_t kLongestName = 25;  // "FinalUpdateIdInLastStream"

// The column called `name`, or kColumnCount for any other name.
std::size_t column_of(std::string_view name) noexcept {
    if (name.size() < kShortestName || name.size() > kLongestName) return kColumnCount;
    for (std::size_t column = 0; column < kColumnCount; ++column) {
        if (name == kColumnNames[column]) return column;
    }
    return kColumnCount;
}

}  // namespace

std::string_view column_name(Column column) noexcept { return kColumnNames[static_cast<std::size_t>(column)]; }

ColumnPlan::ColumnPlan(std::string_view header_row) {
    positions_.fill(kMissing);
    for (std::size_t position = 0;; ++position) {
        const std::size_t comma = header_row.find(',');
        const std::size_t column = column_of(header_row.substr(0, comma));
        if (column < kColumnCount && positions_[column] == kMissing) positions_[column] = position;
        // Must come before remove_prefix: npos + 1 wraps to 0, so nothing would be dropped and the
        // loop would never end.
        if (comma == std::string_view::npos) break;
        header_row.remove_prefix(comma + 1);
    }
    plan_picks();
}

ColumnPlan::ColumnPlan(const CSVHeader& header) {
    for (std::size_t column = 0; column < kColumnCount; ++column) {
        const std::size_t position = header.find(kColumnNames[column]);
        positions_[column] = position == CSVHeader::npos ? kMissing : position;
    }
    plan_picks();
}

void ColumnPlan::plan_picks() {
    pick_count_ = 0;
    for (std::size_t column = 0; column < kColumnCount; ++column) {
        if (positions_[column] != kMissing) {
            picks_[pick_count_++] = {positions_[column], static_cast<std::uint8_t>(column)};
        }
    }
    // For "Price,Foo,Symbol" enum order gives Symbol at 2 before Price at 0; sorting puts Price
    // first, as pick compares each cell with the next pick alone.
    std::sort(picks_.begin(), picks_.begin() + static_cast<std::ptrdiff_t>(pick_count_),
              [](const Pick& a, const Pick& b) { return a.position < b.position; });
}

// Every comma closes the cell that began after the previous one; what follows
// the last comma is one more cell unless it is empty (split_csv_cells' rule).
void ColumnPlan::pick(std::string_view line, RowCells& row) const noexcept {
    // Just the bits are reset; cells may still hold views from an earlier row, so a cell counts
    // only when its bit is set.
    row.present = 0;
    if (pick_count_ == 0) return;
    const Pick* next = picks_.data();
    const Pick* const last = next + pick_count_;
    std::size_t index = 0;  // of the cell that begins at `cell`
    const char* cell = line.data();
    const char* const end = line.data() + line.size();
    // Closes the cell ending at `comma`; false once every wanted cell is taken.
    const auto close_cell = [&](const char* comma) {
        if (index == next->position) {
            row.cells[next->column] = std::string_view(cell, static_cast<std::size_t>(comma - cell));
            row.present |= std::uint32_t{1} << next->column;
            if (++next == last) return false;
        }
        ++index;
        cell = comma + 1;
        return true;
    };
    // A false return means next has reached last, so it must not be dereferenced below.
    if (!for_each_comma(line, close_cell)) return;
    // With picks at 0 and 2, "a,b,c" yields c here, while "a,b," leaves cell == end and that bit
    // clear.
    if (cell != end && index == next->position) {
        row.cells[next->column] = std::string_view(cell, static_cast<std::size_t>(end - cell));
        row.present |= std::uint32_t{1} << next->column;
    }
}

void ColumnPlan::fail(Column column) const {
    const std::string name(column_name(column));
    if (positions_[static_cast<std::size_t>(column)] == kMissing) {
        throw std::out_of_range("CSVHeader: brak kolumny `" + name + "`");
    }
    throw std::out_of_range("Row has no cell for column `" + name + "`");
}

}  // namespace tessaline
