/*
 * Copies rows whose text fields are views into records that own their text, so that an entry
 * outlives the line it was read from. to_decoded_entry picks the alternative by is_trade and
 * ignores the other member, which may hold an older row.
 */
#include "ingest/row_views.hpp"

#include <utility>

namespace tessaline {

// Fields are copied one by one: a field added to the record but not here would silently keep its
// default in every entry.
DifferenceDepthEntry to_entry(const DepthRow& row) {
    DifferenceDepthEntry entry;
    entry.timestamp_of_receive = row.timestamp_of_receive;
    entry.stream = row.stream;
    entry.event_type = row.event_type;
    entry.event_time = row.event_time;
    entry.transaction_time = row.transaction_time;
    entry.symbol = row.symbol;
    entry.first_update_id = row.first_update_id;
    entry.final_update_id = row.final_update_id;
    entry.final_update_id_in_last_stream = row.final_update_id_in_last_stream;
    entry.is_ask = row.is_ask;
    entry.price = row.price;
    entry.quantity = row.quantity;
    entry.ps_unknown_field = row.ps_unknown_field;
    return entry;
}

TradeEntry to_entry(const TradeRow& row) {
    TradeEntry entry;
    entry.timestamp_of_receive = row.timestamp_of_receive;
    entry.stream = row.stream;
    entry.event_type = row.event_type;
    entry.event_time = row.event_time;
    entry.transaction_time = row.transaction_time;
    entry.symbol = row.symbol;
    entry.trade_id = row.trade_id;
    entry.price = row.price;
    entry.quantity = row.quantity;
    entry.is_buyer_market_maker = row.is_buyer_market_maker;
    entry.m_unknown_parameter = row.m_unknown_parameter;
    entry.x_unknown_parameter = row.x_unknown_parameter;
    return entry;
}

// The indexes must match the order of alternatives in DecodedEntry.
DecodedEntry to_decoded_entry(const DecodedRow& row) {
    if (row.is_trade) return DecodedEntry(std::in_place_index<1>, to_entry(row.trade));
    return DecodedEntry(std::in_place_index<0>, to_entry(row.depth));
}

}  // namespace tessaline
