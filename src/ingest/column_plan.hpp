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

// The cells of one row that the plan reads, by column; nothing else of the
// row is kept, so a row of any width costs the same.
struct RowCells {
    std::array<std::string_view, kColumnCount> cells;
    std::uint32_t present = 0;  // bit c: the row has the cell of column c
};

class ColumnPlan {
public:
    // The positions of the known columns in a header row, cut at every comma
    // (a trailing comma ends one last, empty name); the first of repeated
    // names counts. Nothing of the row is kept.
    explicit ColumnPlan(std::string_view header_row);

    // The positions that `header` gives the known columns.
    explicit ColumnPlan(const CSVHeader& header);

    // Takes from `line` the cells of the columns the header has, cutting it
    // at commas as split_csv_cells does, and stops after the last of them.
    void pick(std::string_view line, RowCells& row) const noexcept;

    // The cell of `column` among a row's picked cells. Throws
    // std::out_of_range "CSVHeader: brak kolumny `" + name + "`" when the
    // header lacks the column, and std::out_of_range "Row has no cell for
    // column `" + name + "`" when the row ends before the column's position.
    std::string_view cell(const RowCells& row, Column column) const {
        const auto index = static_cast<std::size_t>(column);
        if ((row.present >> index) & 1u) [[likely]]
            return row.cells[index];
        fail(column);
    }

private:
    [[noreturn]] void fail(Column column) const;
    void plan_picks();

    static constexpr std::size_t kMissing = static_cast<std::size_t>(-1);
    std::array<std::size_t, kColumnCount> positions_{};  // kMissing: not in the header
    // The columns the header has, by ascending position.
    struct Pick {
        std::size_t position;
        std::uint8_t column;
    };
    std::array<Pick, kColumnCount> picks_{};
    std::size_t pick_count_ = 0;
};

}  // namespace tessaline
