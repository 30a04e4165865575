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
// With KeepsTotal, the side also gives its total quantity: the left fold from
// 0.0 over the positions in order, with the rounding of every step, exactly
// as a plain loop over the side would give it (see SideTotal below).

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

#include "book/price_search.hpp"

namespace tessaline {

struct NoLevelPayload {};

// The left fold of a side's quantities, kept up to date under changes without
// folding the whole side again after each one.
//
// The positions are cut into blocks. A block remembers the running sum it was
// last folded from and the one it ended with. When the sum that flows into a
// block has moved by d since then, every running sum of the block moves by d
// too, exactly, and its end need not be folded again, provided that:
//  - no step of the block was rounded from a half-way case, and every running
//    sum of the block lies in one binade [2^e, 2^(e+1)), where doubles are
//    evenly spaced, the sum flowing in included;
//  - the new sum flowing in lies in that binade as well, so that d is exact
//    and a whole number of spacings;
//  - every moved sum stays strictly inside the binade.
// Then each rounded step of the moved fold lands on the old result plus d,
// the one double nearer than half a spacing. The test costs a few operations
// and changes nothing, so a block is only folded again when its own levels
// changed or the test fails.
//
// Where the running sum passes a power of two, or a step is rounded from a
// half-way case, the block is cut so that the step stands alone in a block of
// one level; the rest of the side stays movable. A block folded again is
// joined to the movable block before it when they share a binade. Sums that
// are not positive and finite (negative or NaN quantities) just make their
// blocks be folded again. When cutting has made too many blocks, they are
// regrouped and folded afresh.
class SideTotal {
public:
    // Keep the blocks in step with the levels: call after the level at
    // `position` was replaced, inserted or removed.
    void replaced(std::size_t position) {
        const std::size_t index = locate(position);
        blocks_[index].stale = true;
        first_stale_ = std::min(first_stale_, index);
        dirty_ = true;
    }

    void inserted(std::size_t position) {
        dirty_ = true;
        ++levels_;
        if (blocks_.empty()) {
            blocks_.push_back(Block{});
            blocks_.back().count = 1;
            first_stale_ = 0;
            return;
        }
        const std::size_t index = locate(position);
        first_stale_ = std::min(first_stale_, index);
        Block& block = blocks_[index];
        ++block.count;
        block.stale = true;
        if (block.count > 2 * target_levels(position)) {
            Block second{};
            second.count = block.count / 2;
            block.count -= second.count;
            blocks_.insert(blocks_.begin() + static_cast<std::ptrdiff_t>(index) + 1, second);
        }
    }

    void removed(std::size_t position) {
        dirty_ = true;
        --levels_;
        const std::size_t index = locate(position);
        first_stale_ = std::min(first_stale_, index);
        Block& block = blocks_[index];
        --block.count;
        block.stale = true;
        if (block.count == 0) blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(index));
    }

    // The fold over the side's levels, whose quantities are quantity_at(0..n-1)
    // in position order.
    //
    // Every block before the first one changed since the last call still
    // holds the sums it runs through now, and is not visited. From there on,
    // each block is brought up to date: folded again if its levels changed
    // or it cannot be moved, otherwise moved, and its sums with it. A run of
    // movable blocks in one binade, each starting where the one before ended,
    // all move by the same amount: it is carried from block to block without
    // an addition on the way, so moving a run costs no chain of dependent
    // additions, only independent ones.
    template <class QuantityAt>
    double total(QuantityAt quantity_at) {
        if (!dirty_) return total_;
        if (blocks_.size() > 2 * regrouped_blocks_ + 64) regroup();
        std::size_t index = std::min(first_stale_, blocks_.size());
        std::size_t start = 0;
        for (std::size_t before = 0; before < index; ++before) start += blocks_[before].count;
        double sum = index == 0 ? 0.0 : blocks_[index - 1].sum_out;  // what flows into block `index`
        while (index < blocks_.size()) {
            Block& block = blocks_[index];
            if (!block.stale && bits(sum) == bits(block.sum_in)) {
                sum = block.sum_out;  // unchanged
            } else if (!block.stale && block.movable && bits(sum) >> 52 == block.binade &&  // a quick no
                       sum - block.sum_in > block.delta_low && sum - block.sum_in < block.delta_high) {
                // Exact: every sum involved lies in the binade.
                const double shift = sum - block.sum_in;
                const std::uint16_t binade = block.binade;
                std::uint64_t old_out = bits(block.sum_out);
                move(block, shift);
                start += block.count;
                ++index;
                while (index < blocks_.size()) {
                    Block& next = blocks_[index];
                    if (next.stale || !next.movable || next.binade != binade || bits(next.sum_in) != old_out ||
                        !(shift > next.delta_low && shift < next.delta_high)) {
                        break;
                    }
                    old_out = bits(next.sum_out);
                    move(next, shift);
                    start += next.count;
                    ++index;
                }
                sum = blocks_[index - 1].sum_out;
                continue;
            } else if (!block.stale && !block.movable && block.count == 1 &&
                       still_apart(sum, sum + quantity_at(start))) {
                // A step of its own that still passes a power of two (or
                // leaves the usable sums): what fold() would make of it.
                block.sum_in = sum;
                sum += quantity_at(start);
                block.sum_out = sum;
            } else {
                sum = fold(index, sum, start, quantity_at);
                const std::uint32_t count = blocks_[index].count;
                if (index > 0 && try_merge(index, start)) {
                    start += count;  // the merged block (index - 1) ends where this one did
                    continue;
                }
            }
            start += blocks_[index].count;
            ++index;
        }
        first_stale_ = kNone;
        total_ = sum;
        dirty_ = false;
        return total_;
    }

private:
    // Changes come mostly near the best price: blocks are small there, where
    // they are folded often, and larger deeper in the side, where they are
    // mostly only moved. A block is split beyond twice its target size.
    static std::uint32_t target_levels(std::size_t position) noexcept {
        return static_cast<std::uint32_t>(std::clamp<std::size_t>(position / 16, 16, 256));
    }

    // 40 bytes: blocks are inserted and erased as sums pass powers of two, and
    // every block behind moves each time.
    struct Block {
        double sum_in = 0.0;       // the running sum it was folded from
        double sum_out = 0.0;      // and the one it ended with
        double delta_low = 0.0;    // the moves d that keep every sum inside the
        double delta_high = 0.0;   // binade: delta_low < d < delta_high
        std::uint32_t count = 0;
        std::uint16_t binade = 0;  // exponent bits of its sums, when movable
        bool stale = true;         // its levels changed since it was last folded
        bool movable = false;      // the conditions on its own sums hold (see above)
    };
    static_assert(sizeof(Block) == 40);

    static std::uint64_t bits(double value) noexcept { return std::bit_cast<std::uint64_t>(value); }
    static double power_of_two(std::uint64_t binade) noexcept { return std::bit_cast<double>(binade << 52); }

    // A positive, finite, normal sum whose binade's half spacing is normal too.
    static bool usable(double sum) noexcept {
        const std::uint64_t binade = bits(sum) >> 52;  // the sign bit makes negatives fail
        return binade > 53 && binade < 0x7fe;
    }

    // A step from `sum` to `next` that leaves the binade or the usable sums:
    // for a block of that one step, fold() ends with what an addition gives
    // and leaves the block unmovable, whatever the step's rounding.
    static bool still_apart(double sum, double next) noexcept {
        return !usable(sum) || !usable(next) || bits(sum) >> 52 != bits(next) >> 52;
    }

    // Block of `position`; a position just past the end belongs to the last block.
    std::size_t locate(std::size_t position) const noexcept {
        std::size_t index = 0;
        std::size_t start = 0;
        while (index + 1 < blocks_.size() && position >= start + blocks_[index].count) {
            start += blocks_[index].count;
            ++index;
        }
        return index;
    }

    void split(std::size_t index, std::uint32_t first_count) {
        Block rest{};
        rest.count = blocks_[index].count - first_count;
        blocks_[index].count = first_count;
        blocks_.insert(blocks_.begin() + static_cast<std::ptrdiff_t>(index) + 1, rest);
    }

    // Folds block `index` from `sum` and returns its end. A step that leaves
    // the binade, or is rounded from a half-way case, cuts the block: the
    // levels before it keep a movable block, the step gets a block of its own,
    // and the levels after it go on in a new block, folded next.
    template <class QuantityAt>
    double fold(std::size_t index, double sum, std::size_t start, QuantityAt& quantity_at) {
        Block& block = blocks_[index];
        block.sum_in = sum;
        block.stale = false;
        block.movable = false;
        bool usable_so_far = usable(sum);
        std::uint64_t binade = bits(sum) >> 52;
        double low = sum;
        double high = sum;
        for (std::uint32_t step = 0; step < block.count; ++step) {
            const double quantity = quantity_at(start + step);
            const double next = sum + quantity;
            if (usable_so_far) {
                // The exact rounding error of this step (Knuth's two-sum).
                const double quantity_part = next - sum;
                const double sum_part = next - quantity_part;
                const double error = (sum - sum_part) + (quantity - quantity_part);
                const std::uint64_t next_binade = bits(next) >> 52;
                const bool breaks = !usable(next) || next_binade != binade ||
                                    !(std::fabs(error) < power_of_two(binade - 53));
                if (breaks) {
                    if (!usable(next)) {
                        usable_so_far = false;  // fold on without cutting
                    } else if (step > 0) {
                        split(index, step);  // the levels so far stay movable
                        finish_movable(blocks_[index], sum, binade, low, high);
                        return sum;
                    } else {
                        if (block.count > 1) split(index, 1);  // the step alone
                        blocks_[index].sum_out = next;
                        return next;
                    }
                }
                low = std::min(low, next);
                high = std::max(high, next);
            }
            sum = next;
        }
        if (usable_so_far) {
            finish_movable(block, sum, binade, low, high);
        } else {
            block.sum_out = sum;
        }
        return sum;
    }

    static void finish_movable(Block& block, double sum_out, std::uint64_t binade, double low, double high) {
        block.sum_out = sum_out;
        block.movable = true;
        block.binade = static_cast<std::uint16_t>(binade);
        block.delta_low = power_of_two(binade) - low;       // exact: low lies in [2^e, 2^(e+1))
        block.delta_high = power_of_two(binade + 1) - high;  // exact: high lies there too
    }

    // Joins block `index`, just folded from the end of the block before, to
    // that block when both are movable in the same binade and the two fit in
    // one block. The block before holds its current sums.
    bool try_merge(std::size_t index, std::size_t start) {
        Block& before = blocks_[index - 1];
        const Block& block = blocks_[index];
        if (!block.movable || !before.movable || before.binade != block.binade ||
            before.count + block.count > 2 * target_levels(start - before.count)) {
            return false;
        }
        before.sum_out = block.sum_out;
        before.delta_low = std::max(before.delta_low, block.delta_low);
        before.delta_high = std::min(before.delta_high, block.delta_high);
        before.count += block.count;
        blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(index));
        return true;
    }

    // Moves a movable block's sums by `shift`, which keeps them in its binade:
    // all exact, as multiples of the binade's spacing.
    static void move(Block& block, double shift) noexcept {
        block.sum_in += shift;
        block.sum_out += shift;
        block.delta_low -= shift;
        block.delta_high -= shift;
    }

    // Blocks of their target sizes again; all are folded on the next request.
    void regroup() {
        blocks_.clear();
        for (std::size_t placed = 0; placed < levels_;) {
            Block block{};
            block.count = static_cast<std::uint32_t>(std::min<std::size_t>(target_levels(placed), levels_ - placed));
            placed += block.count;
            blocks_.push_back(block);
        }
        regrouped_blocks_ = blocks_.size();
        first_stale_ = 0;
    }

    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

    std::vector<Block> blocks_;  // in position order, best first
    std::size_t first_stale_ = kNone;  // no block before it changed since the last total
    std::size_t levels_ = 0;
    std::size_t regrouped_blocks_ = 0;  // how many blocks the last regrouping made
    double total_ = 0.0;
    bool dirty_ = false;
};

struct NoSideTotal {};

// The payloads of a side's levels. A payload stays in its slot for as long as
// its level lives; the side's array keeps only the slot number, so inserting
// or removing a level moves four bytes per level behind it, whatever the
// payload's size. Slots of removed levels are used again.
template <class Payload>
struct LevelPayloads {
    std::vector<std::uint32_t> slot_of_level;  // alongside the prices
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

template <bool IsAsk, class Payload = NoLevelPayload, bool KeepsTotal = false>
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
        return payloads_.slots[payloads_.slot_of_level[physical(position)]];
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
            if constexpr (KeepsTotal) total_.removed(position);
        } else if (same_price) {
            const std::size_t index = count - 1 - position;
            quantities_[index] = quantity;
            if constexpr (kHasPayload) payloads_.slots[payloads_.slot_of_level[index]] = make_payload();
            if constexpr (KeepsTotal) total_.replaced(position);
        } else {
            insert_at(count - position, price, quantity, make_payload);
            if constexpr (KeepsTotal) total_.inserted(position);
        }
    }

    void apply(double price, double quantity)
        requires(!kHasPayload)
    {
        apply(price, quantity, [] { return NoLevelPayload{}; });
    }

    // Left fold of the quantities from 0.0, best level first; 0.0 when empty.
    double total_quantity()
        requires KeepsTotal
    {
        return total_.total([this](std::size_t position) { return quantities_[physical(position)]; });
    }

private:
    std::size_t physical(std::size_t position) const noexcept { return prices_.size() - 1 - position; }

    void erase_at(std::size_t index) {
        const auto offset = static_cast<std::ptrdiff_t>(index);
        prices_.erase(prices_.begin() + offset);
        quantities_.erase(quantities_.begin() + offset);
        if constexpr (kHasPayload) {
            payloads_.make_room(payloads_.free_slots, payloads_.free_slots.size() + 1);  // the push cannot throw
            payloads_.free_slots.push_back(payloads_.slot_of_level[index]);
            payloads_.slot_of_level.erase(payloads_.slot_of_level.begin() + offset);
        }
    }

    template <class MakePayload>
    void insert_at(std::size_t index, double price, double quantity, MakePayload& make_payload) {
        const auto offset = static_cast<std::ptrdiff_t>(index);
        if constexpr (kHasPayload) {
            payloads_.make_room(payloads_.slot_of_level, prices_.size() + 1);  // the insert cannot throw
            const std::uint32_t slot = payloads_.store(make_payload());
            payloads_.slot_of_level.insert(payloads_.slot_of_level.begin() + offset, slot);
        }
        prices_.insert(prices_.begin() + offset, price);
        quantities_.insert(quantities_.begin() + offset, quantity);
    }

    std::vector<double> prices_;      // worst first: the best level is the last element
    std::vector<double> quantities_;  // alongside prices_
    [[no_unique_address]] std::conditional_t<kHasPayload, LevelPayloads<Payload>, NoLevelPayload> payloads_;
    [[no_unique_address]] std::conditional_t<KeepsTotal, SideTotal, NoSideTotal> total_;
};

// Both sides of a book as ladders: asks ascending, bids descending, best first.
template <class Payload = NoLevelPayload, bool KeepsTotal = false>
struct PriceLadder {
    PriceLadderSide<true, Payload, KeepsTotal> asks;
    PriceLadderSide<false, Payload, KeepsTotal> bids;
};

}  // namespace tessaline
