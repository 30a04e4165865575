#pragma once
// The value records that carry one decoded CSV row: a book level change or
// snapshot level (DifferenceDepthEntry), a trade (TradeEntry), and the tagged
// union of the two that a loader returns per row, in file order.
//
// Every field has a default; a decoder sets only the fields its row kind
// carries. Text fields hold the cell's bytes exactly (no trimming, unquoting or
// character-set conversion). One definition serves both the owning records
// and the readers' rows, whose text fields are views into the line read
// (ingest/row_views.hpp): the field list is written once, over the text type.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace tessaline {

template <class Text>
struct BasicDepthEntry {
    std::int64_t timestamp_of_receive = 0;
    Text stream;
    Text event_type;
    std::int64_t event_time = 0;
    std::int64_t transaction_time = 0;
    Text symbol;
    std::int64_t first_update_id = 0;
    std::int64_t final_update_id = 0;
    std::int64_t final_update_id_in_last_stream = 0;
    bool is_ask = false;
    double price = 0.0;
    double quantity = 0.0;
    Text ps_unknown_field;
};

template <class Text>
struct BasicTradeEntry {
    std::int64_t timestamp_of_receive = 0;
    Text stream;
    Text event_type;
    std::int64_t event_time = 0;
    std::int64_t transaction_time = 0;
    Text symbol;
    std::int64_t trade_id = 0;
    double price = 0.0;
    double quantity = 0.0;
    bool is_buyer_market_maker = false;
    Text m_unknown_parameter;
    Text x_unknown_parameter;
};

// The records a loader returns own their text.
using DifferenceDepthEntry = BasicDepthEntry<std::string>;
using TradeEntry = BasicTradeEntry<std::string>;

// Alternative 0 is a book level, alternative 1 a trade.
using DecodedEntry = std::variant<DifferenceDepthEntry, TradeEntry>;

// A loader's result: one entry per decoded row, in file order, owned by the caller.
using DecodedEntryList = std::vector<DecodedEntry>;

}  // namespace tessaline
