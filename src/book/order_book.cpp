/*
 * Keeps each side of the book sorted best first by finding an entry's place with a binary search
 * before changing the vector. The best prices are then simply the front elements, and the dump
 * walks the asks backwards so that both best levels meet in the middle. Since the sides hold
 * pointers, changing the price of a stored entry from outside would break the order the search
 * relies on.
 */
#include "book/order_book.hpp"

#include <stdexcept>
#include <string>

#include "book/price_search.hpp"
#include "common/console.hpp"
#include "common/number_format.hpp"

namespace tessaline {

namespace {

// With asks at 100 and 102, an entry at 101 gets position 1 and goes in before 102; with quantity
// 0 it changes nothing, as no level equals 101.
template <bool IsAsk>
void apply_to_side(std::vector<DifferenceDepthEntry*>& side, DifferenceDepthEntry* entry) {
    const double price = entry->price;
    const std::size_t position =
        lower_bound_price<IsAsk>(side.size(), price, [&](std::size_t i) { return side[i]->price; });
    // The search gives only the first level not ahead of the price, possibly one past the end, so
    // equality is checked separately. A NaN price equals nothing and never replaces or removes a
    // level.
    const bool same_price = position < side.size() && side[position]->price == price;
    if (entry->quantity == 0.0) {
        if (same_price) side.erase(side.begin() + static_cast<std::ptrdiff_t>(position));
    } else if (same_price) {
        // Swaps the pointer only; the earlier entry's record is left untouched.
        side[position] = entry;
    } else {
        side.insert(side.begin() + static_cast<std::ptrdiff_t>(position), entry);
    }
}

constexpr std::string_view kRed = "\x1b[31m";
constexpr std::string_view kGreen = "\x1b[32m";
constexpr std::string_view kReset = "\x1b[0m";

void print_level(const DifferenceDepthEntry& level, std::string_view colour, std::string_view is_ask_label) {
    std::string line;
    line.reserve(96);
    line.append(colour).append("SYMBOL: ").append(level.symbol).append(" Price: ");
    append_number(line, level.price);
    line.append(" Quantity: ");
    append_number(line, level.quantity);
    line.append(is_ask_label).push_back(level.is_ask ? '1' : '0');
    line.append(kReset);
    print_line(line);
}

}  // namespace

void OrderBook::add_order(DifferenceDepthEntry* entry) {
    if (entry->is_ask) {
        apply_to_side<true>(asks, entry);
    } else {
        apply_to_side<false>(bids, entry);
    }
}

void OrderBook::print_order_book() const {
    print_line("ORDERBOOK:");
    print_line(std::string(kRed) + "Asks (odwrotnie):" + std::string(kReset));
    for (auto it = asks.rbegin(); it != asks.rend(); ++it) print_level(**it, kRed, " IsAsk: ");
    print_line(std::string(kGreen) + "Bids:" + std::string(kReset));
    for (const DifferenceDepthEntry* level : bids) print_level(*level, kGreen, " IsAsk:");
    // A newline written as text, then the line end.
    print_line("\n");
}

double OrderBook::get_best_ask() const {
    // Calling front() on an empty vector is undefined, so the check must come first.
    if (asks.empty()) throw std::runtime_error("Orderbook has no asks");
    return asks.front()->price;
}

double OrderBook::get_best_bid() const {
    if (bids.empty()) throw std::runtime_error("Orderbook has no bids");
    return bids.front()->price;
}

}  // namespace tessaline
