#pragma once
// One side of a book kept as plain arrays of prices and quantities (and,
// optionally, a payload per level) instead of pointers to records: the
// replay's book. It follows OrderBook::add_order exactly (same position search,
// same insert / replace / remove rule, NaN prices and quantities included), so
// the level at each position holds the same price and quantity as the pointer
// book would after the same changes.
//
// Positions are logical and best first, as in OrderBook: position 0 is the
// best level. The arrays are stored the other way round (worst level first),
// because a replay changes the levels near the best price far more often than
// the deep ones, and an insertion or removal only moves what lies behind it.
//
// The side's total quantity is the left fold from 0.0 over the positions in
// order, with the rounding of every step, as a plain loop over the side would
// give. It is kept as running totals per position and brought up to date
// lazily, from the first position changed since the last request.

#include <algorithm>
#include <cstddef>
#include <type_traits>
#include <vector>

#include "book/price_search.hpp"

namespace tessaline {

struct NoLevelPayload {};

template <bool IsAsk, class Payload = NoLevelPayload>
class PriceLadderSide {
    static constexpr bool kHasPayload = !std::is_same_v<Payload, NoLevelPayload>;

public:
    std::size_t size() const noexcept { return prices_.size(); }
    bool empty() const noexcept { return prices_.empty(); }

    // Level `position` counted from the best (0).
    double price(std::size_t position) const noexcept { return prices_[physical(position)]; }
    double quantity(std::size_t position) const noexcept { return quantities_[physical(position)]; }
    const Payload& payload(std::size_t position) const noexcept
        requires kHasPayload
    {
        return payloads_[physical(position)];
    }

    // The add_order rule: a quantity equal to 0.0 (either sign) removes the
    // level at exactly `price`, if there is one; any other quantity (NaN too)
    // replaces that level or inserts a new one. `make_payload()` is called
    // only when a level is written.
    template <class MakePayload>
    void apply(double price, double quantity, MakePayload&& make_payload) {
        const std::size_t count = prices_.size();
        const std::size_t position = lower_bound_price<IsAsk>(
            count, price, [this, count](std::size_t i) { return prices_[count - 1 - i]; });
        const bool same_price = position < count && prices_[count - 1 - position] == price;
        if (quantity == 0.0) {
            if (!same_price) return;
            erase_at(count - 1 - position);
        } else if (same_price) {
            const std::size_t index = count - 1 - position;
            quantities_[index] = quantity;
            if constexpr (kHasPayload) payloads_[index] = make_payload();
        } else {
            insert_at(count - position, price, quantity, make_payload);
        }
        stale_from_ = std::min(stale_from_, position);
    }

    void apply(double price, double quantity)
        requires(!kHasPayload)
    {
        apply(price, quantity, [] { return NoLevelPayload{}; });
    }

    // Left fold of the quantities from 0.0, best level first; 0.0 when empty.
    double total_quantity() {
        const std::size_t count = prices_.size();
        if (count == 0) return 0.0;
        if (stale_from_ < count) {
            if (running_.size() < count) running_.resize(prices_.capacity());
            double total = stale_from_ == 0 ? 0.0 : running_[stale_from_ - 1];
            const double* quantity = quantities_.data() + (count - 1 - stale_from_);
            double* running = running_.data();
            for (std::size_t position = stale_from_; position < count; ++position, --quantity) {
                total += *quantity;
                running[position] = total;
            }
            stale_from_ = count;
        }
        return running_[count - 1];
    }

private:
    std::size_t physical(std::size_t position) const noexcept { return prices_.size() - 1 - position; }

    void erase_at(std::size_t index) {
        const auto offset = static_cast<std::ptrdiff_t>(index);
        prices_.erase(prices_.begin() + offset);
        quantities_.erase(quantities_.begin() + offset);
        if constexpr (kHasPayload) payloads_.erase(payloads_.begin() + offset);
    }

    template <class MakePayload>
    void insert_at(std::size_t index, double price, double quantity, MakePayload& make_payload) {
        const auto offset = static_cast<std::ptrdiff_t>(index);
        if constexpr (kHasPayload) payloads_.insert(payloads_.begin() + offset, make_payload());
        prices_.insert(prices_.begin() + offset, price);
        quantities_.insert(quantities_.begin() + offset, quantity);
    }

    std::vector<double> prices_;      // worst first: the best level is the last element
    std::vector<double> quantities_;  // alongside prices_
    [[no_unique_address]] std::conditional_t<kHasPayload, std::vector<Payload>, NoLevelPayload> payloads_;
    std::vector<double> running_;     // by position: running_[p] = fold of positions 0..p
    std::size_t stale_from_ = 0;      // running_ is valid below this position
};

// Both sides of a book as ladders: asks ascending, bids descending, best first.
template <class Payload = NoLevelPayload>
struct PriceLadder {
    PriceLadderSide<true, Payload> asks;
    PriceLadderSide<false, Payload> bids;
};

}  // namespace tessaline
