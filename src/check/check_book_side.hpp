#pragma once
// One side of a symbol's book as the check reads it: whether it holds
// levels, and its best price. In a file of many symbols most hold a level
// or two a side, so a side keeps one level in place and becomes a
// PriceLadderSide (kept in a pool of the caller's) only when a second price
// comes; from then on the ladder is the side. With one level the rule is the
// ladder's own (price_ladder.hpp): a quantity of 0.0 removes the level at
// exactly that price, any other replaces it or adds one, and a NaN price
// equals nothing, so it is always a new level.

#include <cstdint>
#include <vector>

#include "book/price_ladder.hpp"

namespace tessaline {

template <bool IsAsk>
class CheckBookSide {
public:
    using Ladder = PriceLadderSide<IsAsk>;
    using Pool = std::vector<Ladder>;

    bool empty(const Pool& pool) const noexcept { return in_place() ? !has_level_ : pool[ladder_].empty(); }

    // Requires !empty(pool).
    double best_price(const Pool& pool) const noexcept { return in_place() ? price_ : pool[ladder_].price(0); }

    void apply(double price, double quantity, Pool& pool) {
        if (!in_place()) {
            pool[ladder_].apply(price, quantity);
            return;
        }
        const bool same_price = has_level_ && price_ == price;
        if (quantity == 0.0) {
            if (same_price) has_level_ = false;
            return;
        }
        if (!has_level_ || same_price) {
            price_ = price;  // the latest write's (0.0 and -0.0 are one level)
            quantity_ = quantity;
            has_level_ = true;
            return;
        }
        // A second price: the ladder takes the level held and the new one.
        Ladder& ladder = pool.emplace_back();
        ladder.apply(price_, quantity_);
        ladder.apply(price, quantity);
        ladder_ = static_cast<std::uint32_t>(pool.size() - 1);
    }

private:
    static constexpr std::uint32_t kInPlace = 0xFFFFFFFFU;

    bool in_place() const noexcept { return ladder_ == kInPlace; }

    double price_ = 0.0;
    double quantity_ = 0.0;
    std::uint32_t ladder_ = kInPlace;  // into the pool, once the side holds two prices
    bool has_level_ = false;
};

}  // namespace tessaline
