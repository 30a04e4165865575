#pragma once
// The limit order book as two best-first sides of non-owning pointers to
// DifferenceDepthEntry records owned by the caller (a decoded-entry list, or
// the OrderBookEntry objects a Python script made). The book copies nothing;
// a level's fields are read through its pointer whenever they are needed.

#include <vector>

#include "ingest/records.hpp"

namespace tessaline {

class OrderBook {
public:
    std::vector<DifferenceDepthEntry*> asks;  // ascending by price: [0] is the best ask
    std::vector<DifferenceDepthEntry*> bids;  // descending by price: [0] is the best bid

    // Inserts, replaces or removes the level at entry->price on the entry's side:
    // a quantity equal to 0.0 (either sign; NaN is not) removes an exactly equal
    // price, any other quantity replaces an exactly equal price or inserts.
    // Keeps the pointer; entry must outlive the book's use of it.
    void add_order(DifferenceDepthEntry* entry);

    // Writes the coloured dump, worst ask down to best ask, then best bid down
    // to worst bid, to standard output.
    void print_order_book() const;

    // Price of level 0; std::runtime_error "Orderbook has no asks" / "... bids".
    double get_best_ask() const;
    double get_best_bid() const;
};

}  // namespace tessaline
