#pragma once
// A decoded row before it becomes a record: numbers already converted, text
// fields still views into the line being read. Readers hand these out without
// allocating; a caller that keeps a row turns it into a record (to_entry) or
// keeps only the fields it needs.

#include <cstdint>
#include <string_view>
#include <utility>

#include "ingest/records.hpp"

namespace tessaline {

using DepthRow = BasicDepthEntry<std::string_view>;
using TradeRow = BasicTradeEntry<std::string_view>;

// Puts every field back to its default, as assigning a fresh row would, but
// field by field: a whole-struct assignment of this size compiles to a string
// store whose start-up cost a row per call cannot afford.
inline void reset_row(DepthRow& row) noexcept {
    row.timestamp_of_receive = 0;
    row.stream = {};
    row.event_type = {};
    row.event_time = 0;
    row.transaction_time = 0;
    row.symbol = {};
    row.first_update_id = 0;
    row.final_update_id = 0;
    row.final_update_id_in_last_stream = 0;
    row.is_ask = false;
    row.price = 0.0;
    row.quantity = 0.0;
    row.ps_unknown_field = {};
}

inline void reset_row(TradeRow& row) noexcept {
    row.timestamp_of_receive = 0;
    row.stream = {};
    row.event_type = {};
    row.event_time = 0;
    row.transaction_time = 0;
    row.symbol = {};
    row.trade_id = 0;
    row.price = 0.0;
    row.quantity = 0.0;
    row.is_buyer_market_maker = false;
    row.m_unknown_parameter = {};
    row.x_unknown_parameter = {};
}

// One decoded row: `depth` when !is_trade, `trade` otherwise. The other member
// is left as it was.
struct DecodedRow {
    bool is_trade = false;
    bool is_snapshot = false;  // when !is_trade: a snapshot level rather than a depth update
    DepthRow depth;
    TradeRow trade;
};

// The row's Symbol cell (empty where its kind carries none).
inline std::string_view symbol_of(const DecodedRow& row) noexcept {
    return row.is_trade ? row.trade.symbol : row.depth.symbol;
}

DifferenceDepthEntry to_entry(const DepthRow& row);
TradeEntry to_entry(const TradeRow& row);
DecodedEntry to_decoded_entry(const DecodedRow& row);

// Drains a row reader (HeaderMappedReader, PositionalReader) into full
// records, each built in place at the end of the list.
template <class RowReader>
DecodedEntryList collect_entries(RowReader& reader) {
    DecodedEntryList entries;
    while (const DecodedRow* row = reader.next()) {
        if (row->is_trade) {
            entries.emplace_back(std::in_place_index<1>, to_entry(row->trade));
        } else {
            entries.emplace_back(std::in_place_index<0>, to_entry(row->depth));
        }
    }
    return entries;
}

}  // namespace tessaline
