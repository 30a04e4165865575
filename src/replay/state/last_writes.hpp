#pragma once
// The last write to every price of one side, as a file's depth rows leave
// them: an open-addressing table keyed by price, so that a write costs a
// hash and a probe, and the table grows by doubling (no allocation per row).

#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "replay/state/book_state.hpp"

namespace tessaline {

class LastWrites {
public:
    LastWrites() : slots_(kInitialSlots) {}

    // A write of `quantity` at `price` (not NaN), later than all before it:
    // it replaces whatever the price held, as add_order replaces the level's
    // entry (0.0 and -0.0 are one price, and the level shows the last
    // write's). A zero quantity (either sign) is kept as a removal (+0.0),
    // since it removes the level from any book the writes are applied to.
    void write(double price, double quantity) {
        if (2 * (used_ + 1) > slots_.size()) grow();
        Slot& slot = find(price);
        if (!slot.used) ++used_;
        slot = {price, quantity == 0.0 ? 0.0 : quantity, true};
    }

    // Every price written, best first for the side, removals included or not.
    std::vector<BookLevel> best_first(bool is_ask, bool with_removals) const;

private:
    struct Slot {
        double price = 0.0;
        double quantity = 0.0;
        bool used = false;
    };

    static constexpr std::size_t kInitialSlots = 1024;  // a power of two

    static std::uint64_t key_of(double price) noexcept {
        return price == 0.0 ? 0 : std::bit_cast<std::uint64_t>(price);  // -0.0 is 0.0
    }

    Slot& find(double price) noexcept {
        const std::uint64_t key = key_of(price);
        const std::size_t mask = slots_.size() - 1;
        // The product's top bits: they depend on every bit of the key. Its
        // middle bits would not on the key's high ones, and the prices of a
        // tick (60000.5, 60001.0, ...) differ only there: all of them would
        // land on a few slots and every probe walk the whole run.
        std::size_t index = static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ULL) >> shift_);
        while (slots_[index].used && key_of(slots_[index].price) != key) index = (index + 1) & mask;
        return slots_[index];
    }

    void grow() {
        std::vector<Slot> old(slots_.size() * 2);
        old.swap(slots_);
        --shift_;
        for (const Slot& slot : old) {
            if (slot.used) find(slot.price) = slot;
        }
    }

    std::vector<Slot> slots_;
    unsigned shift_ = 64 - std::countr_zero(kInitialSlots);  // 64 - log2(slots)
    std::size_t used_ = 0;
};

}  // namespace tessaline
