// Book effects against the book itself: files of random writes, cut at
// random rows, their effects composed, must leave what OrderBook leaves when
// the files are applied one after the other (a file that opens with a
// snapshot starting from an empty book), bit for bit.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <list>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "book/order_book.hpp"
#include "replay/sinks/book_effect.hpp"
#include "replay/state/book_state.hpp"
#include "test_support.hpp"

namespace tessaline {
namespace {

const std::string kHeader = std::string(test_support::kHeaderMappedHeader) + "\n";

// The tests fill rows by position, as in {K::Trade, false, 1.0, 1.0, 9}, so the order of the
// fields matters. The last two are written out for trades only.
struct Row {
    enum Kind { Update, Snapshot, Trade } kind = Update;
    bool is_ask = false;
    double price = 0.0;
    double quantity = 0.0;
    std::int64_t trade_id = 0;
    bool buyer_is_maker = false;
};

std::string number(double value) {
    char text[64];
    // Seventeen significant digits bring any finite double back unchanged, and -0.0 keeps its
    // sign. Fewer digits would make the file's prices differ from those the reference book is
    // given directly.
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

// Each row has 19 columns, with side, price and quantity in the 12th to 14th. The times are
// constants, 5, 6 and 7, and ReferenceBook repeats them in its last trade, so the two must be
// changed together.
std::string csv_of(const std::vector<Row>& rows) {
    std::string text = kHeader;
    for (const Row& row : rows) {
        switch (row.kind) {
            case Row::Update:
                text += "DIFFERENCE_DEPTH_STREAM,USD_M_FUTURES,5,s,depthUpdate,6,7,BTCUSDT,1,2,0," +
                        std::string(row.is_ask ? "1" : "0") + "," + number(row.price) + "," + number(row.quantity) +
                        ",,,,,\n";
                break;
            case Row::Snapshot:
                // A snapshot level leaves the symbol and the sixth column empty, unlike an update.
                text += "DEPTH_SNAPSHOT,USD_M_FUTURES,5,,,,7,,,,," + std::string(row.is_ask ? "1" : "0") + "," +
                        number(row.price) + "," + number(row.quantity) + ",,,,,\n";
                break;
            case Row::Trade:
                text += "TRADE_STREAM,USD_M_FUTURES,5,t,trade,6,7,BTCUSDT,,,,," + number(row.price) + "," +
                        number(row.quantity) + ",," + std::to_string(row.trade_id) + "," +
                        (row.buyer_is_maker ? "1" : "0") + ",,MARKET\n";
                break;
        }
    }
    return text;
}

BookEffect effect_of(const std::vector<Row>& rows) {
    // Gives each call its own file name, so effects built one after another in a test do not share
    // a file. The file object stays in scope until book_effect has returned.
    static int files = 0;
    test_support::TempFile file("effect" + std::to_string(files++) + ".csv", csv_of(rows));
    return book_effect(file.path());
}

// The reference: OrderBook fed the files in order, reset before a file whose
// first depth row is a snapshot level.
class ReferenceBook {
public:
    // Takes two passes. The first only finds the first depth row and decides on the reset; the
    // second applies all rows from the top. A trade standing before an opening snapshot therefore
    // survives the reset, which clears only what earlier files left.
    void replay(const std::vector<Row>& rows) {
        for (const Row& row : rows) {
            if (row.kind == Row::Trade) continue;
            if (row.kind == Row::Snapshot) {
                book_ = OrderBook();
                last_trade_.reset();
            }
            // Reached at the first depth row of either kind, so a snapshot level further down
            // resets nothing.
            break;
        }
        for (const Row& row : rows) {
            if (row.kind == Row::Trade) {
                // Overwrites the previous trade, so the last one in the file remains. 5, 6 and 7
                // are the times csv_of writes.
                last_trade_ = LastTrade{5, 6, 7, row.trade_id, row.price, row.quantity, row.buyer_is_maker};
                continue;
            }
            // List nodes do not move, so pointers held by the book stay valid as more rows come
            // in. A reset drops the pointers but leaves the old entries here.
            DifferenceDepthEntry& entry = entries_.emplace_back();
            entry.is_ask = row.is_ask;
            entry.price = row.price;
            entry.quantity = row.quantity;
            book_.add_order(&entry);
        }
    }

    // Copies prices and quantities out in the book's own order, so the result does not depend on
    // the entries or on later replays.
    BookState state() const {
        BookState state;
        for (const DifferenceDepthEntry* level : book_.bids) state.bids.push_back({level->price, level->quantity});
        for (const DifferenceDepthEntry* level : book_.asks) state.asks.push_back({level->price, level->quantity});
        state.last_trade = last_trade_;
        return state;
    }

private:
    OrderBook book_;
    std::list<DifferenceDepthEntry> entries_;  // the book points into these
    std::optional<LastTrade> last_trade_;
};

// A file of `count` random rows; one that opens with a snapshot has its
// first third as snapshot levels, others have a few snapshot levels late on.
std::vector<Row> random_file(std::mt19937_64& random, std::size_t count, bool opens_with_snapshot,
                             std::int64_t& next_trade_id) {
    // Few prices, so that writes meet; 0.0 and -0.0 are one price.
    static const double kPrices[] = {
        -0.0, 0.0, 1.0, 2.5, 3.0, 4.0, 7.25, 100.0, std::numeric_limits<double>::infinity()};
    // Three of the seven values are zeros, so about three writes in seven are removals. NaN is not
    // equal to zero and counts as a write.
    static const double kQuantities[] = {0.0, -0.0, 0.0, 1.0, 2.0, 0.5, std::numeric_limits<double>::quiet_NaN()};
    std::vector<Row> rows;
    std::uniform_int_distribution<std::size_t> price(0, std::size(kPrices) - 1);
    std::uniform_int_distribution<std::size_t> quantity(0, std::size(kQuantities) - 1);
    std::bernoulli_distribution coin(0.5);
    std::bernoulli_distribution trade(0.15);
    for (std::size_t i = 0; i < count; ++i) {
        Row row;
        // Integer division: a file of 40 rows opens with 13 snapshot levels, one of 1 or 2 rows
        // with none. The reference goes by the rows and not by the flag, so it still decides
        // correctly.
        const bool in_snapshot = opens_with_snapshot && i < count / 3;
        if (!in_snapshot && trade(random)) {
            row.kind = Row::Trade;
            // The counter belongs to the caller and runs on through the files of a trial, so each
            // trade can be told from the others.
            row.trade_id = next_trade_id++;
            row.price = kPrices[price(random)];
            row.quantity = 1.0;
            row.buyer_is_maker = coin(random);
        } else {
            row.kind =
                in_snapshot || (!opens_with_snapshot && i > count / 2 && trade(random)) ? Row::Snapshot : Row::Update;
            row.is_ask = coin(random);
            row.price = kPrices[price(random)];
            row.quantity = kQuantities[quantity(random)];
        }
        if (row.kind == Row::Snapshot && i == 0 && !opens_with_snapshot) row.kind = Row::Update;
        rows.push_back(row);
    }
    return rows;
}

void expect_same(const BookState& actual, const BookState& expected, const std::string& what) {
    EXPECT_TRUE(same_levels(actual.bids, expected.bids)) << what << ": bids";
    EXPECT_TRUE(same_levels(actual.asks, expected.asks)) << what << ": asks";
    EXPECT_TRUE(same_trade(actual.last_trade, expected.last_trade)) << what << ": last trade";
}

TEST(BookEffect, ComposedEffectsLeaveWhatTheBookLeaves) {
    std::mt19937_64 random(20240808);
    for (int trial = 0; trial < 200; ++trial) {
        std::int64_t next_trade_id = 1;
        // One to four files, repeating with the trial number.
        const std::size_t files = 1 + trial % 4;
        std::vector<std::vector<Row>> contents;
        for (std::size_t f = 0; f < files; ++f) {
            // The first file is asked to open with a snapshot in even trials; each later one has a
            // chance of one in five. Resets thus also fall in the middle of a chain, where earlier
            // effects must be discarded.
            const bool snapshot = f == 0 ? trial % 2 == 0 : std::bernoulli_distribution(0.2)(random);
            contents.push_back(random_file(random, 1 + random() % 40, snapshot, next_trade_id));
        }
        ReferenceBook reference;
        BookState chained;  // state after state, as replays continue one another
        BookEffect folded;  // effect after effect, from the empty book
        std::vector<BookEffect> effects;
        for (std::size_t f = 0; f < files; ++f) {
            reference.replay(contents[f]);
            effects.push_back(effect_of(contents[f]));
            // The same effect is applied in two ways, to a state and to the effects composed so
            // far. Both are compared after each file, so a failure names the first file where they
            // part from the book.
            chained = then(chained, effects.back());
            folded = then(folded, effects.back());
            const std::string what = "trial " + std::to_string(trial) + " file " + std::to_string(f);
            expect_same(chained, reference.state(), what + " (state then effect)");
            expect_same(as_state(folded), reference.state(), what + " (effects composed)");
        }
        // Three files occur when trial % 4 is 2, which makes 50 of the 200 trials. Grouping must
        // not matter, or effects could not be combined in pieces before the start is known.
        if (files == 3) {  // associativity
            const BookEffect left = then(then(effects[0], effects[1]), effects[2]);
            const BookEffect right = then(effects[0], then(effects[1], effects[2]));
            EXPECT_TRUE(same_effect(left, right)) << "trial " << trial;
        }
        // The expectations do not stop the test by themselves. One broken trial is enough to look
        // into.
        if (HasFailure()) return;
    }
}

TEST(BookEffect, ResetsOnlyWhenTheFirstDepthRowIsASnapshotLevel) {
    using K = Row::Kind;
    struct Case {
        std::vector<Row> rows;
        bool resets;
    };
    // The last two cases have no depth row at all, only a trade or just the header, and must not
    // reset.
    const std::vector<Case> cases = {
        {{{K::Snapshot, false, 1.0, 2.0}, {K::Update, true, 2.0, 1.0}}, true},
        {{{K::Trade, false, 1.0, 1.0, 9}, {K::Snapshot, false, 1.0, 2.0}}, true},  // a trade touches no book
        {{{K::Update, false, 1.0, 2.0}, {K::Snapshot, true, 2.0, 1.0}}, false},    // a later snapshot only writes
        {{{K::Trade, false, 1.0, 1.0, 9}}, false},
        {{}, false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const BookEffect effect = effect_of(cases[i].rows);
        EXPECT_EQ(effect.resets, cases[i].resets) << "case " << i;
    }
    // A later snapshot level writes over the state like any update.
    BookState start;
    start.bids = {{5.0, 1.0}};
    // The bid at 5.0 was there before and must remain beside the new one at 1.0, which a reset
    // would have prevented.
    const BookState after = then(start, effect_of(cases[2].rows));
    EXPECT_TRUE(same_levels(after.bids, {{5.0, 1.0}, {1.0, 2.0}}));
    EXPECT_TRUE(same_levels(after.asks, {{2.0, 1.0}}));
}

TEST(BookEffect, NanPrices) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Removing a NaN price removes nothing: the effect has no write.
    const BookEffect removal = effect_of({{Row::Update, false, nan, 0.0}, {Row::Update, true, 1.0, 1.0}});
    EXPECT_TRUE(removal.bids.empty());
    EXPECT_EQ(removal.asks.size(), 1u);
    // Writing one has no effect that could stand for it.
    EXPECT_THROW(effect_of({{Row::Update, false, nan, 1.0}}), std::domain_error);
}

TEST(BookEffect, MissingFileFailsAsTheLoaderDoes) {
    // An absent file must raise an error, not pass for a recording without rows.
    EXPECT_THROW(book_effect(testing::TempDir() + "no-such-recording.csv"), std::runtime_error);
}

TEST(BookStateBytes, RoundTripAndSize) {
    BookState state;
    // The smallest subnormal is not zero and so is a valid quantity. It and the sign of -0.0 would
    // be lost by a format that rounds or normalises.
    state.bids = {{3.0, 1.0}, {2.0, std::numeric_limits<double>::denorm_min()}, {-0.0, 4.0}};
    state.asks = {{4.0, 0.25}};
    state.last_trade = LastTrade{1, 2, 3, 44, 3.5, 0.1, true};
    const std::string bytes = serialize_state(state);
    // 131 bytes. The last term is for three bids and one ask, each a price and a quantity of eight
    // bytes.
    EXPECT_EQ(bytes.size(), 3 + 16 + 48 + 16 * 4u);
    expect_same(deserialize_state(bytes), state, "state");
    // No state holds a NaN quantity: its bytes are refused, naming the level.
    BookState nan_quantity = state;
    // Index 1 is reported as level 2, because the message counts from one.
    nan_quantity.bids[1].quantity = std::numeric_limits<double>::quiet_NaN();
    try {
        (void)deserialize_state(serialize_state(nan_quantity));
        ADD_FAILURE() << "a NaN quantity was accepted";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "a book state cannot hold a NaN quantity (bids level 2)");
    }

    BookEffect effect;
    // A zero quantity is legal in an effect, where it stands for a removal. In a state it is
    // refused, as the next test shows.
    effect.bids = {{3.0, 0.0}, {2.0, 1.0}};
    const BookEffect back = deserialize_effect(serialize_effect(effect));
    EXPECT_TRUE(same_effect(back, effect));
    // Neither kind of bytes may be read as the other, so both directions are tried.
    EXPECT_THROW(deserialize_state(serialize_effect(effect)), std::invalid_argument);
    EXPECT_THROW(deserialize_effect(bytes), std::invalid_argument);
}

TEST(BookStateBytes, RefusesBytesThatAreNoState) {
    BookState state;
    state.bids = {{3.0, 1.0}, {2.0, 1.0}};
    const std::string good = serialize_state(state);
    // In order: nothing at all, one byte short, one byte too many, and the right length with the
    // first two bytes replaced.
    std::vector<std::string> bad = {"", good.substr(0, good.size() - 1), good + "x", "S\x02" + good.substr(2)};
    std::string unsorted = good;
    // With no asks, the two bids are the last 32 bytes. Swapping the halves puts 2.0 before 3.0,
    // which breaks the falling order of bids.
    std::swap_ranges(unsorted.end() - 32, unsorted.end() - 16, unsorted.end() - 16);  // the two levels swapped
    bad.push_back(unsorted);
    std::string zero = good;
    std::fill(zero.end() - 8, zero.end(), '\0');  // last quantity 0.0
    bad.push_back(zero);
    std::string huge_count = good;
    // Sets the lowest and highest byte of a little-endian count to form a huge number. Multiplied
    // by 16 bytes a level it would wrap around 64 bits, so a size check done that way could be
    // fooled.
    huge_count[3] = '\xff';
    huge_count[10] = '\x7f';
    bad.push_back(huge_count);
    for (std::size_t i = 0; i < bad.size(); ++i) {
        EXPECT_THROW(deserialize_state(bad[i]), std::invalid_argument) << "case " << i;
    }
}

}  // namespace
}  // namespace tessaline
