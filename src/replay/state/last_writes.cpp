/*
 * Collects the used slots of the table, which stand in hash order, and sorts them by price,
 * ascending for asks and descending for bids; one slot per price means no ties.
 */
#include "replay/state/last_writes.hpp"

#include <algorithm>

namespace tessaline {

std::vector<BookLevel> LastWrites::best_first(bool is_ask, bool with_removals) const {
    std::vector<BookLevel> levels;
    // Counts removals too, so it is an upper bound.
    levels.reserve(used_);
    for (const Slot& slot : slots_) {
        if (slot.used && (with_removals || slot.quantity != 0.0)) levels.push_back({slot.price, slot.quantity});
    }
    if (is_ask) {
        std::sort(levels.begin(), levels.end(),
                  [](const BookLevel& a, const BookLevel& b) { return a.price < b.price; });
    } else {
        std::sort(levels.begin(), levels.end(),
                  [](const BookLevel& a, const BookLevel& b) { return a.price > b.price; });
    }
    return levels;
}

}  // namespace tessaline
