#include "ingest/column_plan.hpp"

#include <stdexcept>
#include <string>

namespace tessaline {

namespace {

constexpr std::array<std::string_view, kColumnCount> kColumnNames = {
    "StreamType",      "Market",          "TimestampOfReceive", "Stream",
    "EventType",       "EventTime",       "TransactionTime",    "Symbol",
    "FirstUpdateId",   "FinalUpdateId",   "FinalUpdateIdInLastStream",
    "IsAsk",           "Price",           "Quantity",           "PSUnknownField",
    "TradeId",         "IsBuyerMarketMaker", "MUnknownParameter", "XUnknownParameter",
};

}  // namespace

std::string_view column_name(Column column) noexcept {
    return kColumnNames[static_cast<std::size_t>(column)];
}

ColumnPlan::ColumnPlan(const CSVHeader& header) : header_(&header) {
    for (std::size_t column = 0; column < kColumnCount; ++column) {
        positions_[column] = header.find(kColumnNames[column]);
    }
}

void ColumnPlan::fail(Column column) const {
    const std::string_view name = column_name(column);
    if (positions_[static_cast<std::size_t>(column)] == CSVHeader::npos) {
        header_->index_of(name);  // throws the missing-column error
    }
    throw std::out_of_range("Row has no cell for column `" + std::string(name) + "`");
}

}  // namespace tessaline
