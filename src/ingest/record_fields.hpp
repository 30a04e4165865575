#pragma once
// The field table of a book level record (common/field_table.hpp): its
// fields' names in declaration order, the order in which the record is
// listed field by field.

#include <type_traits>

#include "common/field_table.hpp"
#include "ingest/records.hpp"

namespace tessaline {

inline auto fields_of(std::type_identity<DifferenceDepthEntry>) {
    using E = DifferenceDepthEntry;
    return field_table<E>("OrderBookEntry", "A book level change or snapshot level.",
                          field("timestamp_of_receive", &E::timestamp_of_receive), field("stream", &E::stream),
                          field("event_type", &E::event_type), field("event_time", &E::event_time),
                          field("transaction_time", &E::transaction_time), field("symbol", &E::symbol),
                          field("first_update_id", &E::first_update_id), field("final_update_id", &E::final_update_id),
                          field("final_update_id_in_last_stream", &E::final_update_id_in_last_stream),
                          field("is_ask", &E::is_ask), field("price", &E::price), field("quantity", &E::quantity),
                          field("ps_unknown_field", &E::ps_unknown_field));
}

}  // namespace tessaline
