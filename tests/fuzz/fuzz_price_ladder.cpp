// The replay's price ladder against the pointer book it stands in for: after
// every change the two must hold the same levels (price and quantity, bit for
// bit, position by position), and the totals a batch computes for a side's
// consecutive states must equal a plain left fold from 0.0 over each state,
// bit for bit, whenever a batch is checked (when asked for, and when full). Quantities come from a table of awkward
// doubles (binade edges, halfway cases, subnormals, infinities, NaN, negative zero) or straight from the input, so that
// the fuzzer can hunt for a fold the batch gets wrong.
//
// Input, one change after another:
//   byte 0: bit 0 side (1 ask, 0 bid); bits 1-2 quantity source (0 table,
//           1 eight raw bytes, 2 zero: remove, 3 table negated); bit 3 check
//           both sides' batches after the change; bit 4 compare every level after it
//   bytes 1-2: price slot (0xF000 and above: NaN)
//   then one byte (table index) or eight bytes (raw double) for the quantity

#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <limits>
#include <string>
#include <vector>

#include "book/order_book.hpp"
#include "book/price_ladder.hpp"
#include "book/side_total_batch.hpp"
#include "fuzz_support.hpp"

namespace {

using tessaline::fuzz::bits_of;

const double kQuantities[] = {
    1.0,
    0.5,
    0.1,
    0.2,
    0.3,
    1.0 / 3.0,
    2.0 / 3.0,
    3.0,
    7.0,
    0.001,
    1e-16,
    1.5,
    0.00511,
    0.03847,
    61832.42,
    2.0,
    4.0,
    1024.0,
    0x1p52,
    0x1p53,
    0x1p53 + 2.0,
    0x1p52 + 0.5,
    0x1p52 + 1.5,
    0x1.fffffffffffffp0,
    0x1.0000000000001p0,
    0x1p-1,
    0x1.8p1,
    1e15 + 0.3,
    1e16,
    9007199254740993.0,
    std::numeric_limits<double>::denorm_min(),
    std::numeric_limits<double>::min(),
    1e-310,
    0x1p-1022 * 3,
    1e300,
    1e308,
    std::numeric_limits<double>::max(),
    std::numeric_limits<double>::infinity(),
    std::numeric_limits<double>::quiet_NaN(),
    -0.0,
    0x1p-53,
    0x1p-54,
    0x1.0000000000001p-53,
    123456.789,
};
constexpr std::size_t kQuantityCount = sizeof kQuantities / sizeof kQuantities[0];

double price_of(unsigned slot) {
    if (slot >= 0xF000) return std::numeric_limits<double>::quiet_NaN();
    return 1000.0 + (static_cast<double>(slot % 4096) - 2048.0) * 0.25;
}

template <class Side>
std::string levels_of(const Side& side) {
    std::string text = std::to_string(side.size()) + " levels\n";
    for (std::size_t i = 0; i < side.size(); ++i)
        text += bits_of(side.price(i)) + " " + bits_of(side.quantity(i)) + "\n";
    return text;
}

std::string levels_of(const std::vector<tessaline::DifferenceDepthEntry*>& side) {
    std::string text = std::to_string(side.size()) + " levels\n";
    for (const auto* level : side) text += bits_of(level->price) + " " + bits_of(level->quantity) + "\n";
    return text;
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Compares every level; the texts are built only to show a difference.
template <class Side>
void check_levels(const char* what, std::size_t change, const std::vector<tessaline::DifferenceDepthEntry*>& expected,
                  const Side& side) {
    bool same = expected.size() == side.size();
    for (std::size_t i = 0; same && i < side.size(); ++i) {
        same = same_bits(expected[i]->price, side.price(i)) && same_bits(expected[i]->quantity, side.quantity(i));
    }
    if (!same) {
        tessaline::fuzz::disagreement(std::string(what) + " after change " + std::to_string(change),
                                      levels_of(expected), levels_of(side));
    }
}

double fold(const std::vector<tessaline::DifferenceDepthEntry*>& side) {
    double total = 0.0;  // the plain left fold, best level first
    for (const auto* level : side) total += level->quantity;
    return total;
}

// A side's batch of totals, with the fold of the book's side after each
// recorded change: what the batch must give.
struct Totals {
    Totals() { batch.start(0); }

    template <class Side>
    void record(const char* what, std::size_t change, const tessaline::LevelChange& level_change,
                const std::vector<tessaline::DifferenceDepthEntry*>& expected_side, const Side& side) {
        batch.record(level_change);
        expected.push_back(fold(expected_side));
        if (batch.full()) check(what, change, expected_side, side);
    }

    template <class Side>
    void check(const char* what, std::size_t change, const std::vector<tessaline::DifferenceDepthEntry*>& expected_side,
               const Side& side) {
        double totals[tessaline::SideTotalBatch::kStates];
        batch.totals(side.quantities_worst_first(), totals);
        for (std::size_t state = 0; state < expected.size(); ++state) {
            if (!same_bits(expected[state], totals[state])) {
                tessaline::fuzz::disagreement(std::string(what) + " of state " + std::to_string(state) + " of " +
                                                  std::to_string(expected.size()) + " before change " +
                                                  std::to_string(change) + ", side now " + levels_of(expected_side),
                                              bits_of(expected[state]), bits_of(totals[state]));
            }
        }
        expected.clear();
        batch.start(side.size());
    }

    tessaline::SideTotalBatch batch;
    std::vector<double> expected;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tessaline::PriceLadderSide<true> asks;
    tessaline::PriceLadderSide<false> bids;
    Totals ask_totals;
    Totals bid_totals;
    tessaline::OrderBook book;
    std::deque<tessaline::DifferenceDepthEntry> entries;  // never moves what it holds

    std::size_t at = 0;
    std::size_t change = 0;
    while (at + 3 < size) {
        const std::uint8_t op = data[at];
        const unsigned slot = static_cast<unsigned>(data[at + 1]) << 8 | data[at + 2];
        at += 3;
        double quantity = 0.0;
        switch ((op >> 1) & 3) {
            case 0: quantity = kQuantities[data[at++] % kQuantityCount]; break;
            case 3: quantity = -kQuantities[data[at++] % kQuantityCount]; break;
            case 1:
                if (at + 8 > size) return 0;
                std::memcpy(&quantity, data + at, sizeof quantity);
                at += 8;
                break;
            default: break;  // zero: removes the level
        }
        const bool is_ask = (op & 1) != 0;
        const double price = price_of(slot);

        tessaline::DifferenceDepthEntry& entry = entries.emplace_back();
        entry.is_ask = is_ask;
        entry.price = price;
        entry.quantity = quantity;
        book.add_order(&entry);
        ++change;
        if (is_ask) {
            ask_totals.record("ask total", change, asks.apply(price, quantity), book.asks, asks);
        } else {
            bid_totals.record("bid total", change, bids.apply(price, quantity), book.bids, bids);
        }

        if (op & 8) {
            ask_totals.check("ask total", change, book.asks, asks);
            bid_totals.check("bid total", change, book.bids, bids);
        }
        if (op & 16) {
            check_levels("ask levels", change, book.asks, asks);
            check_levels("bid levels", change, book.bids, bids);
        }
    }
    check_levels("ask levels", change, book.asks, asks);
    check_levels("bid levels", change, book.bids, bids);
    ask_totals.check("ask total", change, book.asks, asks);
    bid_totals.check("bid total", change, book.bids, bids);
    return 0;
}
