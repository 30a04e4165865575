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
// and have free room at both ends (TwoEndedArray): a replay changes the
// levels near the best price far more often than the deep ones, and a
// snapshot lists its levels best first, each one the new worst; both cost
// only the few values between the change and its end of the array.
//
// apply() tells what it did (a LevelChange), for SideTotalBatch to follow.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "book/level_change.hpp"
#include "book/price_search.hpp"
#include "book/two_ended_array.hpp"

namespace tessaline {

struct NoLevelPayload {};

// The payloads of a side's levels. A payload stays in its slot for as long as
// its level lives; the side's array keeps only the slot number, so inserting
// or removing a level moves four bytes per level behind it, whatever the
// payload's size. Slots of removed levels are used again.
template <class Payload>
struct LevelPayloads {
    TwoEndedArray<std::uint32_t> slot_of_level;  // alongside the prices
    std::vector<Payload> slots;
    std::vector<std::uint32_t> free_slots;

    // Room for `needed` numbers, growing geometrically: reserve(size + 1)
    // alone reallocates and copies the whole array on every call.
    static void make_room(std::vector<std::uint32_t>& numbers, std::size_t needed) {
        if (needed > numbers.capacity()) numbers.reserve(std::max(needed, 2 * numbers.capacity()));
    }

    std::uint32_t store(Payload&& payload) {
        if (free_slots.empty()) {
            slots.push_back(std::move(payload));
            return static_cast<std::uint32_t>(slots.size() - 1);
        }
        const std::uint32_t slot = free_slots.back();
        slots[slot] = std::move(payload);
        free_slots.pop_back();
        return slot;
    }
};

template <bool IsAsk, class Payload = NoLevelPayload>
class PriceLadderSide {
    static constexpr bool kHasPayload = !std::is_same_v<Payload, NoLevelPayload>;

public:
    std::size_t size() const noexcept { return prices_.size(); }
    bool empty() const noexcept { return prices_.empty(); }

    // Level `position` counted from the best (0).
    double price(std::size_t position) const noexcept { return prices_[physical(position)]; }
    double quantity(std::size_t position) const noexcept { return quantities_[physical(position)]; }
    const Payload& payload(std::size_t position) const noexcept requires kHasPayload {
        return payloads_.slots[payloads_.slot_of_level[physical(position)]];
    }

    // The add_order rule: a quantity equal to 0.0 (either sign) removes the
    // level at exactly `price`, if there is one; any other quantity (NaN too)
    // replaces that level or inserts a new one. `make_payload()` is called
    // only when a level is written.
    template <class MakePayload>
    LevelChange apply(double price, double quantity, MakePayload&& make_payload) {
        const std::size_t count = prices_.size();
        const std::size_t position =
            nan_levels_ == 0 ? lower_bound_price_in_order<IsAsk>(prices_.data(), count, price)
                             : lower_bound_price<IsAsk>(
                                   count, price, [this, count](std::size_t i) { return prices_[count - 1 - i]; });
        const bool same_price = position < count && prices_[count - 1 - position] == price;
        if (quantity == 0.0) {
            if (!same_price) return {};
            const double old_quantity = quantities_[count - 1 - position];
            erase_at(count - 1 - position);
            return {LevelChange::Kind::Removed, position, old_quantity, 0.0};
        }
        if (same_price) {
            const std::size_t index = count - 1 - position;
            const double old_quantity = quantities_[index];
            prices_[index] = price;  // the new write's: 0.0 and -0.0 are one level, its sign the latest
            quantities_[index] = quantity;
            if constexpr (kHasPayload) payloads_.slots[payloads_.slot_of_level[index]] = make_payload();
            return {LevelChange::Kind::Replaced, position, old_quantity, quantity};
        }
        insert_at(count - position, price, quantity, make_payload);
        return {LevelChange::Kind::Inserted, position, 0.0, quantity};
    }

    LevelChange apply(double price, double quantity) requires(!kHasPayload) {
        return apply(price, quantity, [] { return NoLevelPayload{}; });
    }

    // The quantities as stored: worst level first.
    std::span<const double> quantities_worst_first() const noexcept { return quantities_.values(); }

private:
    std::size_t physical(std::size_t position) const noexcept { return prices_.size() - 1 - position; }

    void erase_at(std::size_t index) {
        if constexpr (kHasPayload) {
            payloads_.make_room(payloads_.free_slots, payloads_.free_slots.size() + 1);  // the push cannot throw
            payloads_.free_slots.push_back(payloads_.slot_of_level[index]);
            payloads_.slot_of_level.erase(index);
        }
        prices_.erase(index);
        quantities_.erase(index);
    }

    template <class MakePayload>
    void insert_at(std::size_t index, double price, double quantity, MakePayload& make_payload) {
        // Every allocation comes before the first change, so a failing one
        // leaves the side as it was.
        prices_.make_room();
        quantities_.make_room();
        if constexpr (kHasPayload) {
            payloads_.slot_of_level.make_room();
            const std::uint32_t slot = payloads_.store(make_payload());
            payloads_.slot_of_level.insert(index, slot);
        }
        prices_.insert(index, price);
        quantities_.insert(index, quantity);
        // A NaN level is never removed (a removal needs a level equal to the
        // price, and NaN equals nothing): once one is in, the side is searched
        // the one way that fixes where its NaN levels fall.
        if (std::isnan(price)) ++nan_levels_;
    }

    TwoEndedArray<double> prices_;      // worst first: the best level is the last element
    TwoEndedArray<double> quantities_;  // alongside prices_
    std::size_t nan_levels_ = 0;        // levels whose price is NaN
    [[no_unique_address]] std::conditional_t<kHasPayload, LevelPayloads<Payload>, NoLevelPayload> payloads_;
};

// Both sides of a book as ladders: asks ascending, bids descending, best first.
template <class Payload = NoLevelPayload>
struct PriceLadder {
    PriceLadderSide<true, Payload> asks;
    PriceLadderSide<false, Payload> bids;
};

}  // namespace tessaline
