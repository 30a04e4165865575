/*
 * Feeds an OrderBook single depth entries and checks which levels each side then holds, in which
 * order, and what the best-price getters and the coloured dump give. The book keeps pointers to
 * the entries it is handed, so a fixture owns them and has to outlive every look at the book. The
 * second half checks format_number, which must write the same characters as a default stream:
 * first on a table of known texts, then on two million generated doubles. The table of digit bytes
 * behind it is tested over its whole range.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <locale>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "book/order_book.hpp"
#include "common/number_format.hpp"

namespace tessaline {
namespace {

// Owns the entries a test adds, at stable addresses, like a decoded-entry list.
struct BookFixture {
    OrderBook book;
    // A deque leaves its elements in place when it grows at the end. In a vector a reallocation
    // would leave the book with dangling pointers.
    std::deque<DifferenceDepthEntry> storage;

    // Fills the entry completely before handing over its address, because the book decides on
    // side, price and quantity during add_order. A quantity of zero asks for the level to be
    // removed, yet the entry stays in storage.
    void add(bool is_ask, double price, double quantity, std::string symbol = "BTCUSDT") {
        DifferenceDepthEntry& entry = storage.emplace_back();
        entry.is_ask = is_ask;
        entry.price = price;
        entry.quantity = quantity;
        entry.symbol = std::move(symbol);
        book.add_order(&entry);
    }
};

std::vector<double> prices(const std::vector<DifferenceDepthEntry*>& side) {
    std::vector<double> out;
    out.reserve(side.size());
    for (const DifferenceDepthEntry* level : side) out.push_back(level->price);
    return out;
}

struct SideCase {
    const char* name;
    bool is_ask;
    std::vector<double> start;
    double price;
    double quantity;
    std::vector<double> expected;
};

// Bids are kept from high to low and asks from low to high, so a bid of 8.5 lands between 10 and
// 8. Removal depends on the quantity comparing equal to zero: -0.0 does and removes, NaN does not
// and inserts. Removing a price that is absent changes nothing.
TEST(OrderBookTest, InsertReplaceRemoveRule) {
    const std::vector<SideCase> cases = {
        {"bid removal", false, {10, 9, 8}, 9, 0.0, {10, 8}},
        {"bid insert middle", false, {10, 8}, 8.5, 2, {10, 8.5, 8}},
        {"bid remove absent", false, {10, 9, 8}, 8.5, 0.0, {10, 9, 8}},
        {"remove from empty", false, {}, 1, 0.0, {}},
        {"negative zero removes", false, {10, 9}, 10, -0.0, {9}},
        {"ask new best", true, {11, 12}, 10, 1, {10, 11, 12}},
        {"ask append", true, {11, 12}, 13, 1, {11, 12, 13}},
        {"ask replace", true, {11, 12}, 12, 5, {11, 12}},
        {"nan quantity inserts", true, {11, 12}, 11.5, std::nan(""), {11, 11.5, 12}},
    };
    for (const SideCase& c : cases) {
        BookFixture f;
        for (double p : c.start) f.add(c.is_ask, p, 1.0);
        f.add(c.is_ask, c.price, c.quantity);
        const auto& side = c.is_ask ? f.book.asks : f.book.bids;
        const auto& other = c.is_ask ? f.book.bids : f.book.asks;
        EXPECT_EQ(prices(side), c.expected) << c.name;
        EXPECT_TRUE(other.empty()) << c.name;
    }
}

// Equal prices are one level even when the symbols differ. The second add must swap the stored
// pointer for the new entry, not copy a quantity into the old one.
TEST(OrderBookTest, ReplacementPointsAtTheNewEntry) {
    BookFixture f;
    f.add(false, 10, 1.0);
    f.add(false, 10, 4.0, "ETHUSDT");
    ASSERT_EQ(f.book.bids.size(), 1u);
    EXPECT_EQ(f.book.bids[0], &f.storage.back());
    EXPECT_EQ(f.book.bids[0]->symbol, "ETHUSDT");
}

// Comparisons with NaN are false, so the entry matches no level and sorts behind none. For the
// same reason the later zero quantity at a NaN price finds nothing to remove, and the count stays
// at 3.
TEST(OrderBookTest, NanPriceNeverMatchesAndGoesToTheFront) {
    BookFixture f;
    f.add(true, 11, 1.0);
    f.add(true, 12, 1.0);
    f.add(true, std::nan(""), 1.0);
    ASSERT_EQ(f.book.asks.size(), 3u);
    EXPECT_TRUE(std::isnan(f.book.asks[0]->price));
    f.add(true, std::nan(""), 0.0);
    EXPECT_EQ(f.book.asks.size(), 3u);
}

// A bid of 105 above an ask of 100 is stored as given: the book does no matching.
TEST(OrderBookTest, CrossedBookKeepsSidesApart) {
    BookFixture f;
    f.add(true, 100, 1.0);
    f.add(false, 105, 1.0);
    EXPECT_EQ(prices(f.book.asks), std::vector<double>{100});
    EXPECT_EQ(prices(f.book.bids), std::vector<double>{105});
}

TEST(OrderBookTest, BestLevelsAndTheirErrors) {
    BookFixture f;
    EXPECT_THROW(
        {
            try {
                (void)f.book.get_best_ask();
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "Orderbook has no asks");
                // Rethrown so that the outer EXPECT_THROW can check the type after the text has
                // been checked here.
                throw;
            }
        },
        std::runtime_error);
    // The worse price goes in first, so a getter that returned the first entry added would fail.
    f.add(true, 101, 1.0);
    f.add(true, 100.5, 1.0);
    EXPECT_EQ(f.book.get_best_ask(), 100.5);
    try {
        (void)f.book.get_best_bid();
        FAIL() << "no bids";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Orderbook has no bids");
    }
    f.add(false, 99, 1.0);
    f.add(false, 99.5, 1.0);
    EXPECT_EQ(f.book.get_best_bid(), 99.5);
}

// Asks are printed from the worst to the best, 102.5 before 101, so the best ask stands next to
// the bids. The comparison covers each byte, including colour codes and the spacing after IsAsk.
TEST(OrderBookTest, DumpBytes) {
    BookFixture f;
    f.add(true, 101, 3);
    f.add(true, 102.5, 0.25);
    f.add(false, 100, 1);
    testing::internal::CaptureStdout();
    f.book.print_order_book();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out,
              "ORDERBOOK:\n"
              "\x1b[31mAsks (odwrotnie):\x1b[0m\n"
              "\x1b[31mSYMBOL: BTCUSDT Price: 102.5 Quantity: 0.25 IsAsk: 1\x1b[0m\n"
              "\x1b[31mSYMBOL: BTCUSDT Price: 101 Quantity: 3 IsAsk: 1\x1b[0m\n"
              "\x1b[32mBids:\x1b[0m\n"
              "\x1b[32mSYMBOL: BTCUSDT Price: 100 Quantity: 1 IsAsk:0\x1b[0m\n"
              "\n\n");
}

// The formatter must give what a default-configured stream writes.
std::string stream_text(double value) {
    std::ostringstream stream;
    // Keeps a changed global locale from altering the decimal point or grouping digits.
    stream.imbue(std::locale::classic());
    stream << value;
    return stream.str();
}

std::string formatted(double value) {
    char buffer[kNumberBufferSize];
    // The string takes its extent from what format_number returns, so no terminating zero is
    // needed in the buffer.
    return std::string(buffer, format_number(buffer, value));
}

TEST(NumberFormatTest, KnownValues) {
    // Six significant digits, trailing zeros dropped, and an exponent once the value rounds to
    // 1e+06 or falls below 0.0001. 61800.25 is an exact tie and goes to the even digit, 61800.2,
    // while 999999.5 rounds up into the next power of ten.
    const std::vector<std::pair<double, std::string>> cases = {
        {0.0, "0"},
        {-0.0, "-0"},
        {100.0, "100"},
        {27123.45, "27123.5"},
        {1234567.0, "1.23457e+06"},
        {0.0000001, "1e-07"},
        {0.0001, "0.0001"},
        {999999.5, "1e+06"},
        {123456.0, "123456"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
        {std::nan(""), "nan"},
        {-std::nan(""), "-nan"},
        {std::numeric_limits<double>::denorm_min(), "4.94066e-324"},
        {61800.25, "61800.2"},
        {61800.35, "61800.3"},
        {0.0000125, "1.25e-05"},
        {1.234565, "1.23456"},
        {1.0000005, "1"},
        {99999.95, "99999.9"},
        {999999.5, "1e+06"},
        {-0.5, "-0.5"},
        {1e-5, "1e-05"},
        {123456789.0, "1.23457e+08"},
        {1e19, "1e+19"},
        {9.999995e19, "1e+20"},
        {1e-20, "1e-20"},
        {0.30000000000000004, "0.3"},
        {-0.000123457, "-0.000123457"},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(formatted(value), text);
        // Holds the table itself to the stream, so a wrong expected text cannot pass unnoticed.
        EXPECT_EQ(stream_text(value), text);
    }
}

// The digit bytes of every six-digit mantissa, against dividing by ten.
TEST(NumberFormatTest, SixDigitValuesOfEveryMantissa) {
    for (std::uint32_t digits = 0; digits < 1000000; ++digits) {
        std::uint64_t expected = 0;
        std::uint32_t rest = digits;
        // The last digit goes to byte 5 and the first to byte 0: 123456 gives 0x060504030201.
        // Short numbers get leading zero digits.
        for (int place = 5; place >= 0; --place, rest /= 10) expected |= std::uint64_t{rest % 10} << (8 * place);
        ASSERT_EQ(number_format_detail::six_digit_values(digits), expected) << digits;
    }
}

TEST(NumberFormatTest, AgreesWithTheStreamOnManyValues) {
    std::mt19937_64 random(20240808);
    std::uniform_int_distribution<int> exponent(-30, 30);
    std::uniform_real_distribution<double> mantissa(-10.0, 10.0);
    std::uniform_int_distribution<int> digits(1, 999999);
    for (int i = 0; i < 2000000; ++i) {
        double value;
        switch (i % 6) {
            case 4:  // exact six- and seven-digit decimals, ties included
                // The integer division keeps the power between -10 and 10. With power 0 and the
                // added half, 123456 becomes 123456.5, a tie at the seventh digit.
                value = digits(random) * std::pow(10.0, exponent(random) / 3) + (i % 12 == 4 ? 0.5 : 0.0);
                break;
            // Appends a 5 as the seventh digit, 123456 becoming 1234565, then divides by a power
            // from 0 to 14. Most of these are only near ties in binary.
            case 5: value = (digits(random) * 10 + 5) / std::pow(10.0, exponent(random) % 8 + 7); break;
            case 0: value = mantissa(random) * std::pow(10.0, exponent(random)); break;
            case 1: value = std::round(mantissa(random) * 1e6) / 100.0; break;  // price-like
            case 2: {
                std::uint64_t bits = random();
                // Arbitrary bits also reach subnormals, infinities and NaNs of either sign.
                std::memcpy(&value, &bits, sizeof value);
                break;
            }
            // The shift leaves 44 bits, so the whole number converts to double exactly.
            default: value = static_cast<double>(static_cast<std::int64_t>(random() >> 20)); break;
        }
        ASSERT_EQ(formatted(value), stream_text(value)) << "bits of " << value;
    }
}

}  // namespace
}  // namespace tessaline
