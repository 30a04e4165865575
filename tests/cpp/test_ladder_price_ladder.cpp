// The replay's array ladder against the pointer book: the same levels after
// the same changes (NaN and signed zeros included), the payload of a level,
// and the totals of a side's consecutive states, computed a batch at a time,
// against a fresh fold of each state.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "book/order_book.hpp"
#include "book/price_ladder.hpp"
#include "book/side_total_batch.hpp"

namespace tessaline {
namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

std::uint64_t bits(double value) {
    std::uint64_t word;
    std::memcpy(&word, &value, sizeof word);
    return word;
}

// A level as text with the exact bits of both numbers.
std::string show(double price, double quantity) {
    char text[96];
    std::snprintf(text, sizeof text, "%a x %a", price, quantity);
    return text;
}

template <class Side>
std::vector<std::string> ladder_levels(const Side& side) {
    std::vector<std::string> levels;
    for (std::size_t i = 0; i < side.size(); ++i) levels.push_back(show(side.price(i), side.quantity(i)));
    return levels;
}

std::vector<std::string> book_levels(const std::vector<DifferenceDepthEntry*>& side) {
    std::vector<std::string> levels;
    levels.reserve(side.size());
    for (const DifferenceDepthEntry* level : side) levels.push_back(show(level->price, level->quantity));
    return levels;
}

double fold(const std::vector<DifferenceDepthEntry*>& side) {
    double total = 0.0;
    for (const DifferenceDepthEntry* level : side) total += level->quantity;
    return total;
}

// Feeds the same changes to a pointer book and a ladder, and each change of a
// ladder side to that side's batch of totals, with the fold of the book's
// side after it: the totals the batch should give.
class Pair {
public:
    void apply(bool is_ask, double price, double quantity) {
        DifferenceDepthEntry& entry = entries_.emplace_back();
        entry.is_ask = is_ask;
        entry.price = price;
        entry.quantity = quantity;
        book.add_order(&entry);
        if (is_ask) {
            record(ask_totals_, ladder.asks, ladder.asks.apply(price, quantity), book.asks);
        } else {
            record(bid_totals_, ladder.bids, ladder.bids.apply(price, quantity), book.bids);
        }
    }
    void expect_same_levels() const {
        EXPECT_EQ(ladder_levels(ladder.asks), book_levels(book.asks));
        EXPECT_EQ(ladder_levels(ladder.bids), book_levels(book.bids));
    }
    // Compares the totals of the states recorded since the last check (a
    // full batch is checked as soon as it fills) and starts new batches.
    void check_totals() {
        finish(ask_totals_, ladder.asks);
        finish(bid_totals_, ladder.bids);
    }

    OrderBook book;
    PriceLadder<> ladder;

private:
    struct Totals {
        Totals() { batch.start(0); }
        SideTotalBatch batch;
        std::vector<double> expected;
    };

    template <class Side>
    static void record(Totals& totals, const Side& side, const LevelChange& change,
                       const std::vector<DifferenceDepthEntry*>& book_side) {
        totals.batch.record(change);
        totals.expected.push_back(fold(book_side));
        if (totals.batch.full()) finish(totals, side);
    }

    template <class Side>
    static void finish(Totals& totals, const Side& side) {
        double computed[SideTotalBatch::kStates];
        totals.batch.totals(side.quantities_worst_first(), computed);
        for (std::size_t state = 0; state < totals.expected.size(); ++state) {
            EXPECT_EQ(bits(computed[state]), bits(totals.expected[state]))
                << "state " << state << " of " << totals.expected.size();
        }
        totals.expected.clear();
        totals.batch.start(side.size());
    }

    Totals ask_totals_;
    Totals bid_totals_;
    std::deque<DifferenceDepthEntry> entries_;
};

struct Change {
    bool is_ask;
    double price;
    double quantity;
};

TEST(LadderRule, FollowsTheBookOnTheEdgeCases) {
    struct Case {
        const char* name;
        std::vector<Change> changes;
        std::vector<double> asks;  // prices, best first
        std::vector<double> bids;
    };
    const Case cases[] = {
        {"bid removal", {{false, 10, 1}, {false, 9, 1}, {false, 8, 1}, {false, 9, 0}}, {}, {10, 8}},
        {"bid insertion in the middle", {{false, 10, 1}, {false, 8, 1}, {false, 8.5, 2}}, {}, {10, 8.5, 8}},
        {"new best ask and a last ask",
         {{true, 11, 1}, {true, 12, 1}, {true, 10, 1}, {true, 13, 1}},
         {10, 11, 12, 13},
         {}},
        {"removing an absent price", {{true, 11, 1}, {true, 11.5, 0}, {false, 3, 0}}, {11}, {}},
        {"-0.0 removes", {{false, 10, 1}, {false, 9, 1}, {false, 10, -0.0}}, {}, {9}},
        {"NaN quantity is non-zero", {{false, 10, 1}, {false, 10, kNaN}, {false, 9, kNaN}}, {}, {10, 9}},
        {"crossed book keeps its sides", {{true, 10, 1}, {false, 12, 1}}, {10}, {12}},
        {"a zero price takes the sign of its latest write",
         {{true, 0.0, 1}, {true, 1, 1}, {true, -0.0, 2}, {false, -0.0, 1}, {false, -1, 1}, {false, 0.0, 3}},
         {-0.0, 1},
         {0.0, -1}},
        {"NaN price goes in front and never matches",
         {{true, 11, 1}, {true, kNaN, 1}, {true, kNaN, 2}, {true, kNaN, 0}},
         {kNaN, kNaN, 11},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pair pair;
        for (const Change& change : c.changes) pair.apply(change.is_ask, change.price, change.quantity);
        pair.expect_same_levels();
        std::vector<std::string> asks, bids;
        for (std::size_t i = 0; i < pair.ladder.asks.size(); ++i)
            asks.push_back(std::to_string(pair.ladder.asks.price(i)));
        for (std::size_t i = 0; i < pair.ladder.bids.size(); ++i)
            bids.push_back(std::to_string(pair.ladder.bids.price(i)));
        std::vector<std::string> expected_asks, expected_bids;
        for (const double price : c.asks) expected_asks.push_back(std::to_string(price));
        for (const double price : c.bids) expected_bids.push_back(std::to_string(price));
        EXPECT_EQ(asks, expected_asks);
        EXPECT_EQ(bids, expected_bids);
    }
}

// Levels arriving in the orders that fill a side from either end or from
// the middle (a snapshot lists them best first), then leaving in another
// such order: the room at both ends of the arrays runs out and is made
// again many times over, and the side, its payloads and its totals follow
// the book throughout.
TEST(LadderRule, FillingAndEmptyingFromEitherEndFollowsTheBook) {
    constexpr int kLevels = 3000;
    // The rank (0 = best) of the i-th level to arrive or leave.
    using Order = int (*)(int);
    struct Case {
        const char* name;
        Order arrive;
        Order leave;
    };
    const Case cases[] = {
        {"best first, best first out", [](int i) { return i; }, [](int i) { return i; }},
        {"best first, worst first out", [](int i) { return i; }, [](int i) { return kLevels - 1 - i; }},
        {"worst first, best first out", [](int i) { return kLevels - 1 - i; }, [](int i) { return i; }},
        {"both ends in turn, middle out", [](int i) { return i % 2 == 0 ? i / 2 : kLevels - 1 - i / 2; },
         [](int i) { return i % 2 == 0 ? kLevels / 2 + i / 2 : kLevels / 2 - 1 - i / 2; }},
        {"middle outwards, both ends in turn out",
         [](int i) { return i % 2 == 0 ? kLevels / 2 + i / 2 : kLevels / 2 - 1 - i / 2; },
         [](int i) { return i % 2 == 0 ? i / 2 : kLevels - 1 - i / 2; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pair pair;
        PriceLadderSide<false, int> bids_with_ranks;
        auto apply_both_sides = [&](int rank, double quantity) {
            pair.apply(true, 1000.0 + rank, quantity);
            pair.apply(false, 999.0 - rank, quantity);
            bids_with_ranks.apply(999.0 - rank, quantity, [rank] { return rank; });
        };
        for (int i = 0; i < kLevels; ++i) apply_both_sides(c.arrive(i), 1.0 + i % 7);
        pair.expect_same_levels();
        pair.check_totals();
        ASSERT_EQ(bids_with_ranks.size(), static_cast<std::size_t>(kLevels));
        for (std::size_t position = 0; position < bids_with_ranks.size(); ++position) {
            ASSERT_EQ(bids_with_ranks.payload(position), static_cast<int>(position));
        }
        for (int i = 0; i < kLevels; ++i) {
            apply_both_sides(c.leave(i), 0.0);
            if (i % 499 == 0) pair.expect_same_levels();
        }
        pair.expect_same_levels();
        pair.check_totals();
        EXPECT_TRUE(pair.ladder.asks.empty());
        EXPECT_TRUE(bids_with_ranks.empty());
    }
}

TEST(LadderRule, ReplacingALevelKeepsItsPlaceAndTakesTheNewQuantity) {
    PriceLadderSide<false> bids;
    bids.apply(10, 1);
    bids.apply(9, 2);
    bids.apply(10, 5);
    ASSERT_EQ(bids.size(), 2u);
    EXPECT_EQ(bids.price(0), 10);
    EXPECT_EQ(bids.quantity(0), 5);
    EXPECT_EQ(bids.quantity(1), 2);
}

TEST(LadderPayload, FollowsItsLevelAndIsMadeOnlyWhenWritten) {
    PriceLadderSide<true, int> asks;
    int made = 0;
    auto payload = [&made](int value) {
        return [&made, value] {
            ++made;
            return value;
        };
    };
    asks.apply(12, 1, payload(1));
    asks.apply(11, 1, payload(2));
    asks.apply(13, 1, payload(3));
    asks.apply(12, 7, payload(4));    // replaces the payload of 12
    asks.apply(11, 0, payload(5));    // removal: no payload made
    asks.apply(10.5, 0, payload(6));  // absent: nothing
    EXPECT_EQ(made, 4);
    ASSERT_EQ(asks.size(), 2u);
    EXPECT_EQ(asks.price(0), 12);
    EXPECT_EQ(asks.payload(0), 4);
    EXPECT_EQ(asks.quantity(0), 7);
    EXPECT_EQ(asks.price(1), 13);
    EXPECT_EQ(asks.payload(1), 3);
}

// Many removals and insertions, so that the slots of removed levels are used
// again: each level keeps the payload last written for it. The model is a
// map from price to (quantity, payload) read best first.
TEST(LadderPayload, PayloadsFollowTheirLevelsThroughReusedSlots) {
    std::mt19937_64 random(11);
    PriceLadderSide<false, std::string> bids;
    std::map<double, std::pair<double, std::string>, std::greater<>> model;
    for (int change = 0; change < 30000; ++change) {
        const double price = static_cast<double>(random() % 120);
        const double quantity = random() % 3 == 0 ? 0.0 : static_cast<double>(1 + random() % 9);
        const std::string text = "level " + std::to_string(change);
        // A copy: text is still needed for the model.
        bids.apply(price, quantity, [&text] { return std::string(text); });
        if (quantity == 0.0) {
            model.erase(price);
        } else {
            model[price] = {quantity, text};
        }
        if (change % 97 != 0) continue;
        ASSERT_EQ(bids.size(), model.size()) << "change " << change;
        std::size_t position = 0;
        for (const auto& [level_price, level] : model) {
            ASSERT_EQ(bids.price(position), level_price) << "change " << change;
            ASSERT_EQ(bids.quantity(position), level.first) << "change " << change;
            ASSERT_EQ(bids.payload(position), level.second) << "change " << change;
            ++position;
        }
    }
}

TEST(LadderTotals, EmptySideAndTheFoldStart) {
    PriceLadderSide<true> asks;
    SideTotalBatch batch;
    batch.start(0);
    const std::pair<double, double> changes[] = {{10, 0}, {10, 1e16}, {11, 1}, {12, 1}, {10, 0}, {11, 0}, {12, 0}};
    for (const auto& [price, quantity] : changes) batch.record(asks.apply(price, quantity));
    double totals[std::size(changes)];
    batch.totals(asks.quantities_worst_first(), totals);
    // Nothing to remove from an empty side; the ones after 1e16 are rounded away.
    const double expected[] = {0.0, 1e16, 1e16, 1e16, 2.0, 1.0, 0.0};
    for (std::size_t state = 0; state < std::size(changes); ++state) {
        EXPECT_EQ(bits(totals[state]), bits(expected[state])) << "state " << state;
    }
}

TEST(LadderTotals, ApplyTellsWhatItDid) {
    using Kind = LevelChange::Kind;
    PriceLadderSide<false> bids;
    struct Case {
        double price, quantity;
        Kind kind;
        std::size_t position;
        double old_quantity;
    };
    const Case cases[] = {
        {10, 1, Kind::Inserted, 0, 0.0},   {8, 2, Kind::Inserted, 1, 0.0},    {9, 3, Kind::Inserted, 1, 0.0},
        {8, 4, Kind::Replaced, 2, 2.0},    {9, 0, Kind::Removed, 1, 3.0},     {9, 0, Kind::None, 0, 0.0},
        {7, kNaN, Kind::Inserted, 2, 0.0}, {10, -0.0, Kind::Removed, 0, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.price);
        const LevelChange change = bids.apply(c.price, c.quantity);
        EXPECT_EQ(change.kind, c.kind);
        if (c.kind == Kind::None) continue;
        EXPECT_EQ(change.position, c.position);
        EXPECT_EQ(bits(change.old_quantity), bits(c.old_quantity));
        if (c.kind != Kind::Removed) {
            EXPECT_EQ(bits(change.new_quantity), bits(c.quantity));
        }
    }
}

// Random changes on a small grid, so that replacements, removals and a price
// removed and inserted again within one batch are common; the totals are
// checked at irregular moments, so batches of every size are checked, full
// ones included.
TEST(LadderTotals, MatchAFreshFoldAfterRandomChanges) {
    const double quantities[] = {0.0, -0.0, 0.001, 0.014, 0.1, 0.3, 1.0, 2.5, 1e16, -1.0, -0.3, kNaN, -kNaN, 1e-300};
    std::mt19937_64 random(12345);
    for (int sequence = 0; sequence < 200; ++sequence) {
        Pair pair;
        const int grid = 4 + static_cast<int>(random() % 40);
        for (int step = 0; step < 400; ++step) {
            const bool is_ask = random() % 2 == 0;
            double price = 100.0 + 0.5 * static_cast<double>(random() % static_cast<std::uint64_t>(grid));
            if (random() % 97 == 0) price = kNaN;
            const double quantity = quantities[random() % std::size(quantities)];
            pair.apply(is_ask, price, quantity);
            if (random() % 50 == 0) pair.check_totals();
            if (::testing::Test::HasFailure()) FAIL() << "sequence " << sequence << " step " << step;
        }
        pair.check_totals();
        pair.expect_same_levels();
        if (::testing::Test::HasFailure()) return;
    }
}

// Deep sides changed mostly near the best price, as in a recording, with
// quantities whose folds round in every way:
//  - decimal: recorded quantities such as 0.014, rounded at almost every step;
//  - half-way: one large level makes every later sum lie in [2^20, 2^21),
//    where small quantities with an odd multiple of 2^-33 are rounded from
//    exact half-way cases, to even;
//  - spread: quantities from 1e-3 to 1e3, so that the running sum passes
//    powers of two all along the side;
//  - signed: negative quantities and the odd NaN, so the sums leave the
//    positive numbers.
TEST(LadderTotals, DeepSidesMatchAFreshFold) {
    struct Family {
        const char* name;
        double (*quantity)(std::mt19937_64&);
    };
    const Family families[] = {
        {"decimal", [](std::mt19937_64& r) { return 0.001 * static_cast<double>(1 + r() % 5000); }},
        {"half-way",
         [](std::mt19937_64& r) {
             return r() % 500 == 0 ? std::ldexp(1.0, 20) : std::ldexp(static_cast<double>(1 + r() % 64), -33);
         }},
        {"spread", [](std::mt19937_64& r) { return std::pow(10.0, static_cast<double>(r() % 6000) / 1000.0 - 3.0); }},
        {"signed",
         [](std::mt19937_64& r) {
             if (r() % 3000 == 0) return kNaN;
             return (r() % 4 == 0 ? -0.001 : 0.001) * static_cast<double>(1 + r() % 5000);
         }},
    };
    for (const Family& family : families) {
        SCOPED_TRACE(family.name);
        std::mt19937_64 random(2024);
        Pair pair;
        const int depth = 1500;
        for (int level = 0; level < depth; ++level) {
            pair.apply(false, 10000.0 - level, family.quantity(random));
            pair.apply(true, 10001.0 + level, family.quantity(random));
        }
        for (int step = 0; step < 20000; ++step) {
            // Mostly near the best price, sometimes anywhere, sometimes beyond the last level.
            const auto roll = random() % 10;
            const double offset = static_cast<double>(roll < 7 ? random() % 64 : random() % (depth + 200));
            const bool is_ask = random() % 2 == 0;
            const double price = is_ask ? 10001.0 + offset : 10000.0 - offset;
            const double quantity = random() % 5 == 0 ? 0.0 : family.quantity(random);
            pair.apply(is_ask, price, quantity);
            if (random() % 50 == 0) pair.check_totals();
            if (::testing::Test::HasFailure()) FAIL() << "step " << step;
        }
        pair.check_totals();
        pair.expect_same_levels();
    }
}

}  // namespace
}  // namespace tessaline

namespace tessaline {
namespace {

// The halving written with a branch per probe, as a plain reference for the
// selecting one: both must probe the same positions, so they agree even on
// sides that hold NaN prices or are not sorted at all.
template <bool IsAsk>
std::size_t branching_lower_bound(const std::vector<double>& levels, double price) {
    std::size_t first = 0;
    std::size_t count = levels.size();
    while (count > 0) {
        const std::size_t half = count / 2;
        const double level = levels[first + half];
        if (IsAsk ? level < price : level > price) {
            first += half + 1;
            count -= half + 1;
        } else {
            count = half;
        }
    }
    return first;
}

TEST(PriceSearch, ProbesAsTheBranchingHalvingDoes) {
    std::mt19937_64 random(7);
    const double specials[] = {kNaN, 0.0, -0.0, std::numeric_limits<double>::infinity(), -1.0};
    for (int round = 0; round < 20000; ++round) {
        const std::size_t size = random() % 70;
        const int shape = round % 3;  // sorted ascending, sorted descending, unsorted
        std::vector<double> levels(size);
        for (double& level : levels) level = static_cast<double>(random() % 50) / 4.0;
        if (shape == 0) std::sort(levels.begin(), levels.end());
        if (shape == 1) std::sort(levels.begin(), levels.end(), std::greater<>());
        if (size != 0 && random() % 4 == 0) levels[random() % size] = specials[random() % 5];
        const double price =
            random() % 8 == 0 ? specials[random() % 5] : static_cast<double>(random() % 54) / 4.0 - 0.5;
        const auto at = [&levels](std::size_t i) { return levels[i]; };
        ASSERT_EQ((lower_bound_price<true>(size, price, at)), branching_lower_bound<true>(levels, price))
            << "round " << round;
        ASSERT_EQ((lower_bound_price<false>(size, price, at)), branching_lower_bound<false>(levels, price))
            << "round " << round;
    }
}

// On a side without NaN prices the levels passed over are a run from the
// best, so counting them (the best few at once, then halving the rest) gives
// the halving's position, for every size around the counted top.
TEST(PriceSearch, CountingFromTheBestMatchesTheHalvingWithoutNaN) {
    std::mt19937_64 random(8);
    const double specials[] = {kNaN, 0.0, -0.0, std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity()};
    for (int round = 0; round < 20000; ++round) {
        // Mostly around the counted top, now and then deep enough for many halvings.
        const std::size_t size = round % 8 == 0 ? random() % 600 : random() % 40;
        std::vector<double> ascending;  // distinct prices, with 0.0 or -0.0 now and then
        for (double price = -5.0; ascending.size() < size; price += 0.25 * static_cast<double>(1 + random() % 3)) {
            ascending.push_back(price == 0.0 && random() % 2 == 0 ? -0.0 : price);
        }
        // A special, any price around the levels, or one at or beside a level anywhere in a deep side.
        const double near_level =
            size == 0 ? 0.0
                      : ascending[random() % size] + 0.125 * static_cast<double>(static_cast<int>(random() % 3) - 1);
        const double price = random() % 6 == 0   ? specials[random() % 5]
                             : random() % 2 == 0 ? near_level
                                                 : static_cast<double>(static_cast<int>(random() % 120) - 25) / 4.0;
        // Asks are best first ascending, stored worst first descending; bids the other way.
        const std::vector<double> asks_best_first = ascending;
        const std::vector<double> asks_worst_first(ascending.rbegin(), ascending.rend());
        const std::vector<double> bids_best_first(ascending.rbegin(), ascending.rend());
        const std::vector<double>& bids_worst_first = ascending;
        ASSERT_EQ(lower_bound_price_in_order<true>(asks_worst_first.data(), size, price),
                  branching_lower_bound<true>(asks_best_first, price))
            << "round " << round << " price " << price;
        ASSERT_EQ(lower_bound_price_in_order<false>(bids_worst_first.data(), size, price),
                  branching_lower_bound<false>(bids_best_first, price))
            << "round " << round << " price " << price;
    }
}

}  // namespace
}  // namespace tessaline
