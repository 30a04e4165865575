#pragma once
// Where each column that the header-mapped decoder knows stands in one file.
// The positions are looked up once, when the header is read; asking for a
// cell then behaves as a lookup per row would: a column the header lacks
// fails with CSVHeader::index_of's own error, and only for the rows that ask
// for it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "ingest/csv_header.hpp"

namespace tessaline {

enum class Column : std::uint8_t {
    StreamType,
    Market,
    TimestampOfReceive,
    Stream,
    EventType,
    EventTime,
    TransactionTime,
    Symbol,
    FirstUpdateId,
    FinalUpdateId,
    FinalUpdateIdInLastStream,
    IsAsk,
    Price,
    Quantity,
    PSUnknownField,
    TradeId,
    IsBuyerMarketMaker,
    MUnknownParameter,
    XUnknownParameter,
};

inline constexpr std::size_t kColumnCount = 19;

// The column's name in the header row, e.g. "TimestampOfReceive".
std::string_view column_name(Column column) noexcept;

class ColumnPlan {
public:
    // Keeps a reference to `header`, which must outlive the plan.
    explicit ColumnPlan(const CSVHeader& header);

    // The cell of `column` among a row's `cells`. Throws the std::out_of_range
    // of CSVHeader::index_of when the header lacks the column, and
    // std::out_of_range "Row has no cell for column `" + name + "`" when the
    // row ends before the column's position.
    std::string_view cell(const std::vector<std::string_view>& cells, Column column) const {
        const std::size_t position = positions_[static_cast<std::size_t>(column)];
        if (position < cells.size()) [[likely]] return cells[position];
        fail(column);  // a missing column's position (npos) lies beyond every row
    }

private:
    [[noreturn]] void fail(Column column) const;

    const CSVHeader* header_;
    std::array<std::size_t, kColumnCount> positions_{};
};

}  // namespace tessaline
