// Positional rows: one layout per stream type and market, chosen by the file
// name; the loader's comments, header row, reports and line ends.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ingest/positional_loader.hpp"
#include "test_support.hpp"

// Expected records name only the fields a row fills; the rest keep their
// defaults, which is the point of leaving them out.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace tessaline {
namespace {

using test_support::describe;
using test_support::Loaded;
using test_support::read_file;
using test_support::TempFile;
using test_support::with_crlf;

using namespace std::string_literals;

// Turns a decoded row or its error into one string, so the tables of good and bad rows compare in
// the same way, and a good row that fails shows its message in the mismatch. Only runtime_error is
// caught; an exception of another type leaves the helper and fails the test.
std::string decode_outcome(const CSVNameInfo& info, std::string_view line) {
    try {
        return describe(decode_positional_row(info, line));
    } catch (const std::runtime_error& error) {
        return "runtime_error: "s + error.what();
    }
}

// Market and stream type together pick the layout, so these pairs let the decoder be tested
// without a file name. The final snapshot type has no constant here; the tables below spell it out
// where they use it.
constexpr CSVNameInfo kSpotDepth{Market::SPOT, StreamType::DIFFERENCE_DEPTH_STREAM};
constexpr CSVNameInfo kUsdDepth{Market::USD_M_FUTURES, StreamType::DIFFERENCE_DEPTH_STREAM};
constexpr CSVNameInfo kCoinDepth{Market::COIN_M_FUTURES, StreamType::DIFFERENCE_DEPTH_STREAM};
constexpr CSVNameInfo kSpotTrade{Market::SPOT, StreamType::TRADE_STREAM};
constexpr CSVNameInfo kUsdTrade{Market::USD_M_FUTURES, StreamType::TRADE_STREAM};
constexpr CSVNameInfo kCoinTrade{Market::COIN_M_FUTURES, StreamType::TRADE_STREAM};
constexpr CSVNameInfo kSpotSnapshot{Market::SPOT, StreamType::DEPTH_SNAPSHOT};
constexpr CSVNameInfo kUsdSnapshot{Market::USD_M_FUTURES, StreamType::DEPTH_SNAPSHOT};
constexpr CSVNameInfo kCoinSnapshot{Market::COIN_M_FUTURES, StreamType::DEPTH_SNAPSHOT};

struct RowCase {
    CSVNameInfo info;
    // A view is enough here because the lines are string literals, which live as long as the
    // program.
    std::string_view line;
    // Holds either record kind, a depth entry or a trade entry; describe turns it into the text
    // that is compared.
    DecodedEntry expected;
};

// The rows show how many tokens each layout needs: 10 for spot depth, 12 for USD-M depth, 13 for
// COIN-M depth, 11 for a trade in each market, and 6, 8 and 10 for spot, USD-M and COIN-M
// snapshots. The final snapshot type uses the same layout as the plain snapshot. Moving a position
// in a layout means changing its row here as well.
TEST(IngestPositionalDecode, EveryLayoutFillsItsFieldsAndLeavesTheRestAtDefaults) {
    // Flags are read as integers, and a value other than zero is true, so 2 and -1 both mean an
    // ask. In the last row 13.9 becomes 13, 16x becomes 16, 00 is false, 1.5x with a leading space
    // is 1.5 and 2e1 is 20, while the quotes and spaces around text tokens are kept. The COIN-M
    // trade ending in "2,," has ten filled tokens and one empty one, which makes the eleven it
    // needs.
    const RowCase cases[] = {
        {kSpotDepth, "11,s@depth,depthUpdate,13,BTCUSDT,15,16,1,17.5,18.25",
         DifferenceDepthEntry{.timestamp_of_receive = 11,
                              .stream = "s@depth",
                              .event_type = "depthUpdate",
                              .event_time = 13,
                              .symbol = "BTCUSDT",
                              .first_update_id = 15,
                              .final_update_id = 16,
                              .is_ask = true,
                              .price = 17.5,
                              .quantity = 18.25}},
        // Tokens after the last position read are ignored.
        {kSpotDepth, "11,s,e,13,X,15,16,0,17.5,18.25,ignored,more",
         DifferenceDepthEntry{.timestamp_of_receive = 11,
                              .stream = "s",
                              .event_type = "e",
                              .event_time = 13,
                              .symbol = "X",
                              .first_update_id = 15,
                              .final_update_id = 16,
                              .is_ask = false,
                              .price = 17.5,
                              .quantity = 18.25}},
        {kUsdDepth, "21,s,e,23,24,BTCUSDT,26,27,28,2,29.5,30",
         DifferenceDepthEntry{.timestamp_of_receive = 21,
                              .stream = "s",
                              .event_type = "e",
                              .event_time = 23,
                              .transaction_time = 24,
                              .symbol = "BTCUSDT",
                              .first_update_id = 26,
                              .final_update_id = 27,
                              .final_update_id_in_last_stream = 28,
                              .is_ask = true,
                              .price = 29.5,
                              .quantity = 30}},
        {kCoinDepth, "31,s,e,33,34,BTCUSD_PERP,36,37,38,-1,39.5,40,ps",
         DifferenceDepthEntry{.timestamp_of_receive = 31,
                              .stream = "s",
                              .event_type = "e",
                              .event_time = 33,
                              .transaction_time = 34,
                              .symbol = "BTCUSD_PERP",
                              .first_update_id = 36,
                              .final_update_id = 37,
                              .final_update_id_in_last_stream = 38,
                              .is_ask = true,
                              .price = 39.5,
                              .quantity = 40,
                              .ps_unknown_field = "ps"}},
        {kSpotTrade, "41,s@trade,trade,43,44,BTCUSDT,46,47.5,48,1,M",
         TradeEntry{.timestamp_of_receive = 41,
                    .stream = "s@trade",
                    .event_type = "trade",
                    .event_time = 43,
                    .transaction_time = 44,
                    .symbol = "BTCUSDT",
                    .trade_id = 46,
                    .price = 47.5,
                    .quantity = 48,
                    .is_buyer_market_maker = true,
                    .m_unknown_parameter = "M"}},
        {kUsdTrade, "51,s,t,53,54,BTCUSDT,56,57.5,58,0,X",
         TradeEntry{.timestamp_of_receive = 51,
                    .stream = "s",
                    .event_type = "t",
                    .event_time = 53,
                    .transaction_time = 54,
                    .symbol = "BTCUSDT",
                    .trade_id = 56,
                    .price = 57.5,
                    .quantity = 58,
                    .is_buyer_market_maker = false,
                    .x_unknown_parameter = "X"}},
        // Two trailing commas end in one empty token.
        {kCoinTrade, "61,s,t,63,64,BTCUSD_PERP,66,67.5,68,2,,",
         TradeEntry{.timestamp_of_receive = 61,
                    .stream = "s",
                    .event_type = "t",
                    .event_time = 63,
                    .transaction_time = 64,
                    .symbol = "BTCUSD_PERP",
                    .trade_id = 66,
                    .price = 67.5,
                    .quantity = 68,
                    .is_buyer_market_maker = true}},
        // Snapshot positions that are not read may hold anything.
        {kSpotSnapshot, "71,any text,,1,74.5,75",
         DifferenceDepthEntry{.timestamp_of_receive = 71, .is_ask = true, .price = 74.5, .quantity = 75}},
        {kUsdSnapshot, "81,x,y,84,z,0,86.5,87",
         DifferenceDepthEntry{
             .timestamp_of_receive = 81, .transaction_time = 84, .is_ask = false, .price = 86.5, .quantity = 87}},
        {kCoinSnapshot, "91,x,y,94,z,BTCUSD_PERP,w,1,98.5,99",
         DifferenceDepthEntry{.timestamp_of_receive = 91,
                              .transaction_time = 94,
                              .symbol = "BTCUSD_PERP",
                              .is_ask = true,
                              .price = 98.5,
                              .quantity = 99}},
        {{Market::COIN_M_FUTURES, StreamType::FINAL_DEPTH_SNAPSHOT},
         "91,x,y,94,z,BTCUSD_PERP,w,1,98.5,99",
         DifferenceDepthEntry{.timestamp_of_receive = 91,
                              .transaction_time = 94,
                              .symbol = "BTCUSD_PERP",
                              .is_ask = true,
                              .price = 98.5,
                              .quantity = 99}},
        // Conversions take the longest prefix; text keeps every byte.
        {kSpotDepth, " 11,\"s\", e ,13.9,\xC5\xBC\xFF,+15,16x,00, 1.5x,2e1",
         DifferenceDepthEntry{.timestamp_of_receive = 11,
                              .stream = "\"s\"",
                              .event_type = " e ",
                              .event_time = 13,
                              .symbol = "\xC5\xBC\xFF",
                              .first_update_id = 15,
                              .final_update_id = 16,
                              .is_ask = false,
                              .price = 1.5,
                              .quantity = 20}},
    };
    // An unexpected decoding error does not stop the loop: its text fails the comparison for that
    // row, and the remaining rows still run.
    for (const RowCase& c : cases) {
        EXPECT_EQ(decode_outcome(c.info, c.line), describe(c.expected)) << c.line;
    }
}

// Each case pairs one bad line with the full text that decode_outcome returns for it, its
// "runtime_error: " start included.
struct FailureCase {
    CSVNameInfo info;
    // This is an owned string, not a view, because one case builds its line from a temporary
    // string holding a zero byte. A view of that temporary would dangle once the table is built.
    std::string line;
    std::string message;
};

// A message is the row kind's prefix followed by a reason. The reason is either the token count
// check, which quotes the line, or the text of the failed standard conversion, which names the
// function but neither the field nor the value.
TEST(IngestPositionalDecode, FailuresCarryTheRowKindsPrefix) {
    const std::string depth = "runtime_error: Error decoding OrderBookEntry: ";
    const std::string trade = "runtime_error: Error decoding TradeEntry: ";
    const std::string snapshot = "runtime_error: Error decoding snapshot OrderBookEntry: ";
    // The count check for depth rows names the market group: USD-M and COIN-M both say FUTURES
    // although they need 12 and 13 tokens. The one for trades names no market.
    const std::string short_spot = "Not enough tokens to decode: OrderBookEntry (SPOT): ";
    const std::string short_futures = "Not enough tokens to decode: OrderBookEntry (FUTURES): ";
    // Fields are converted in order, so the line with a bad time, a bad flag and an empty price
    // reports stoll, the time. A spot depth row ending in "7.5," has nine tokens and is too short,
    // while "7.5,," has ten, the last one empty, and fails in stod instead. The range cases sit
    // just past their types: 4294967296 does not fit a 32-bit int, and 9223372036854775808 is one
    // more than the largest 64-bit value. For doubles both 1e400, too large, and 1e-400, too
    // small, are out of range.
    const FailureCase cases[] = {
        // Too few tokens: every kind checks before reading any.
        {kSpotDepth, "1,2", depth + short_spot + "1,2"},
        {kSpotDepth, "", depth + short_spot},
        {kSpotDepth, "1,s,e,3,X,5,6,1,7.5,", depth + short_spot + "1,s,e,3,X,5,6,1,7.5,"},
        {kUsdDepth, "1,s,e,3,4,X,6,7,8,1,9.5", depth + short_futures + "1,s,e,3,4,X,6,7,8,1,9.5"},
        {kCoinDepth, "1,s,e,3,4,X,6,7,8,1,9.5,10", depth + short_futures + "1,s,e,3,4,X,6,7,8,1,9.5,10"},
        {kSpotTrade, "1,s,t,3,4,X,6,7.5,8,1", trade + "Not enough tokens to decode: TradeEntry: 1,s,t,3,4,X,6,7.5,8,1"},
        {kUsdTrade, "x", trade + "Not enough tokens to decode: TradeEntry: x"},
        {kSpotSnapshot, "1,a,b,1,2.5",
         snapshot + "Not enough tokens to decode: snapshot OrderBookEntry (SPOT): 1,a,b,1,2.5"},
        {kUsdSnapshot, "1,a,b,4,c,1,2.5",
         snapshot + "Not enough tokens to decode: snapshot OrderBookEntry (FUTURES): 1,a,b,4,c,1,2.5"},
        {kCoinSnapshot, "1,a,b,4,c,S,d,1,2.5",
         snapshot + "Not enough tokens to decode: snapshot OrderBookEntry (FUTURES): 1,a,b,4,c,S,d,1,2.5"},
        {{Market::SPOT, StreamType::FINAL_DEPTH_SNAPSHOT},
         "1",
         snapshot + "Not enough tokens to decode: snapshot OrderBookEntry (SPOT): 1"},
        // The first failing conversion ends the row.
        {kSpotDepth, "1,s,e,3,X,5,6,true,7.5,8", depth + "invalid stoi argument"},
        {kSpotDepth, "x,s,e,3,X,5,6,true,,8", depth + "invalid stoll argument"},
        {kSpotDepth, "1,s,e,3,X,5,6,1,,8", depth + "invalid stod argument"},
        {kSpotDepth, "1,s,e,3,X,5,6,1,7.5,,", depth + "invalid stod argument"},
        {kUsdDepth, "1,s,e,3,4,X,6,7,8,4294967296,9.5,10", depth + "stoi argument out of range"},
        {kCoinDepth, "1,s,e,3,4,X,6,7,9223372036854775808,1,9.5,10,p", depth + "stoll argument out of range"},
        {kSpotTrade, "1,s,t,3,4,X,6,7.5,8,true,M", trade + "invalid stoi argument"},
        {kCoinTrade, "1,s,t,3,4,X,6,1e400,8,1,M", trade + "stod argument out of range"},
        {kUsdSnapshot, "1,a,b,x,c,1,2.5,3", snapshot + "invalid stoll argument"},
        {kCoinSnapshot, "1,a,b,4,c,S,d,1,2.5,1e-400", snapshot + "stod argument out of range"},
        // A message is a C string: it ends at the line's first NUL byte.
        {kSpotDepth, "1,2\0,3"s, depth + short_spot + "1,2"},
    };
    for (const FailureCase& c : cases) {
        EXPECT_EQ(decode_outcome(c.info, c.line), c.message) << c.line;
    }
}

// The directory macro has to expand to a string literal, since it is joined to the next literal at
// compile time.
std::string fixture(std::string_view name) { return TESSALINE_TEST_DATA_DIR "/positional/" + std::string(name); }

// Runs the real loader and gives back two things: the loaded records as described text, and
// everything it reported about bad rows as one string.
Loaded load(const std::string& path) { return test_support::load_capturing_reports(load_positional_csv, path); }

// Fills in the stream, event type and symbol that the good rows of the spot fixture share, so a
// test lists only what differs between rows. The fields left out, such as the transaction time,
// stay at their defaults because the spot layout has no position for them. The word final is
// special only in certain places in C++, so it is a valid parameter name.
DifferenceDepthEntry spot_level(std::int64_t ts, std::int64_t event_time, std::int64_t first, std::int64_t final,
                                bool is_ask, double price, double quantity) {
    return {.timestamp_of_receive = ts,
            .stream = "btcusdt@depth@100ms",
            .event_type = "depthUpdate",
            .event_time = event_time,
            .symbol = "BTCUSDT",
            .first_update_id = first,
            .final_update_id = final,
            .is_ask = is_ask,
            .price = price,
            .quantity = quantity};
}

// Each bad row gives one report line: a fixed Polish start, the row as it stands in the file, a
// dash and the decoder's message. Short rows therefore appear twice, once quoted by the loader and
// once inside the message. The row with "# not a comment" starts with a space, so it is decoded as
// data and fails. The last row ends in a comma after its price, which leaves nine tokens of the
// ten needed.
const char* const kSpotDepthReport =
    "Błąd przetwarzania linii: 1718100000003,btcusdt@depth@100ms,depthUpdate,1718100000001,BTCUSDT,4000006,"
    "4000009,true,67001,2 - Error decoding OrderBookEntry: invalid stoi argument\n"
    "Błąd przetwarzania linii: 1718100000004,btcusdt@depth@100ms - Error decoding OrderBookEntry: Not enough "
    "tokens to decode: OrderBookEntry (SPOT): 1718100000004,btcusdt@depth@100ms\n"
    "Błąd przetwarzania linii:  # not a comment - Error decoding OrderBookEntry: Not enough tokens to decode: "
    "OrderBookEntry (SPOT):  # not a comment\n"
    "Błąd przetwarzania linii: 1718100000006,btcusdt@depth@100ms,depthUpdate,1718100000002,BTCUSDT,4000010,"
    "4000012,-1, 1.5x, - Error decoding OrderBookEntry: Not enough tokens to decode: OrderBookEntry (SPOT): "
    "1718100000006,btcusdt@depth@100ms,depthUpdate,1718100000002,BTCUSDT,4000010,4000012,-1, 1.5x,\n";

// A bad row does not end the load: the good rows after it still arrive, in file order. The receive
// times ending in 3, 4 and 6 are missing from the records and appear in the report instead. A
// level with quantity 0 is a normal record and is kept.
TEST(IngestPositionalLoad, SpotDepthFileKeepsGoodRowsInOrderAndReportsTheOthers) {
    const Loaded loaded = load(fixture("difference_depth_spot_btcusdt_part1.csv"));
    EXPECT_EQ(loaded.entries, describe(DecodedEntryList{
                                  spot_level(1718100000001, 1718100000000, 4000001, 4000005, true, 67000.5, 0.25),
                                  spot_level(1718100000002, 1718100000000, 4000001, 4000005, false, 66999.1, 1.5),
                                  spot_level(1718100000005, 1718100000002, 4000010, 4000012, true, 67002.25, 0),
                                  spot_level(1718100000007, 1718100000003, 4000013, 4000013, true, 1.5, 3),
                              }));
    EXPECT_EQ(loaded.errors, kSpotDepthReport);
}

TEST(IngestPositionalLoad, CarriageReturnLineFeedLinesLoadAlike) {
    const std::string original = fixture("difference_depth_spot_btcusdt_part1.csv");
    // The copy keeps the stream type and market at the start of its name, because the loader
    // chooses the layout from the file name.
    const TempFile crlf("difference_depth_spot_btcusdt_crlf.csv", with_crlf(read_file(original)));
    // The expected result comes from loading the original, so this test holds when the fixture
    // changes.
    const Loaded expected = load(original);
    const Loaded loaded = load(crlf.path());
    EXPECT_EQ(loaded.entries, expected.entries);
    // Equal reports mean that the carriage return is removed before a bad line is quoted, not just
    // before it is decoded.
    EXPECT_EQ(loaded.errors, expected.errors);
}

// Two rows load and five are reported, with these causes in turn: an empty last cell, the word
// true where an integer flag is expected, a missing last token, an empty price, and a receive time
// too large for 64 bits.
TEST(IngestPositionalLoad, FuturesTradeFile) {
    const Loaded loaded = load(fixture("trade_usd_m_futures_btcusdt_part1.csv"));
    // The last token of a USD-M trade goes to x_unknown_parameter; a spot trade puts the same
    // position into m_unknown_parameter, which stays at its default here.
    const auto trade = [](std::int64_t ts, std::int64_t event_time, std::int64_t transaction_time,
                          std::int64_t trade_id, double price, double quantity, bool buyer_maker, std::string x) {
        return TradeEntry{.timestamp_of_receive = ts,
                          .stream = "btcusdt@trade",
                          .event_type = "trade",
                          .event_time = event_time,
                          .transaction_time = transaction_time,
                          .symbol = "BTCUSDT",
                          .trade_id = trade_id,
                          .price = price,
                          .quantity = quantity,
                          .is_buyer_market_maker = buyer_maker,
                          .x_unknown_parameter = std::move(x)};
    };
    // The rows are compared as text, so a mismatch shows whole records.
    EXPECT_EQ(loaded.entries,
              describe(DecodedEntryList{
                  trade(1718100000101, 1718100000100, 1718100000099, 5000001, 67000.1, 0.002, true, "MARKET"),
                  trade(1718100000107, 1718100000103, 1718100000102, 5000007, 67000.7, 0.01, false, "MARKET"),
              }));
    // An empty last cell after a final comma is no token: that row is short.
    EXPECT_EQ(loaded.errors,
              "Błąd przetwarzania linii: 1718100000102,btcusdt@trade,trade,1718100000100,1718100000099,BTCUSDT,"
              "5000002,67000.2,0.5,0, - Error decoding TradeEntry: Not enough tokens to decode: TradeEntry: "
              "1718100000102,btcusdt@trade,trade,1718100000100,1718100000099,BTCUSDT,5000002,67000.2,0.5,0,\n"
              "Błąd przetwarzania linii: 1718100000103,btcusdt@trade,trade,1718100000101,1718100000100,BTCUSDT,"
              "5000003,67000.3,0.1,true,MARKET - Error decoding TradeEntry: invalid stoi argument\n"
              "Błąd przetwarzania linii: 1718100000104,btcusdt@trade,trade,1718100000101,1718100000100,BTCUSDT,"
              "5000004,67000.4,0.1,1 - Error decoding TradeEntry: Not enough tokens to decode: TradeEntry: "
              "1718100000104,btcusdt@trade,trade,1718100000101,1718100000100,BTCUSDT,5000004,67000.4,0.1,1\n"
              "Błąd przetwarzania linii: 1718100000105,btcusdt@trade,trade,1718100000102,1718100000101,BTCUSDT,"
              "5000005,,0.1,1,MARKET - Error decoding TradeEntry: invalid stod argument\n"
              "Błąd przetwarzania linii: 99999999999999999999,btcusdt@trade,trade,1718100000102,1718100000101,"
              "BTCUSDT,5000006,67000.6,0.1,1,MARKET - Error decoding TradeEntry: stoll argument out of range\n");
}

TEST(IngestPositionalLoad, CoinSnapshotFile) {
    const Loaded loaded = load(fixture("depth_snapshot_coin_m_futures_btcusd_perp_part1.csv"));
    // The transaction time and symbol are the same in the good rows, so they are fixed here. The
    // second, third, fifth and seventh tokens of a COIN-M snapshot are not read, which is why the
    // record names nothing for them.
    const auto level = [](std::int64_t ts, bool is_ask, double price, double quantity) {
        return DifferenceDepthEntry{.timestamp_of_receive = ts,
                                    .transaction_time = 1718100000198,
                                    .symbol = "BTCUSD_PERP",
                                    .is_ask = is_ask,
                                    .price = price,
                                    .quantity = quantity};
    };
    // Two levels share the receive time ending in 201: rows of one snapshot stay separate records,
    // in file order, and are not merged.
    EXPECT_EQ(loaded.entries, describe(DecodedEntryList{
                                  level(1718100000201, true, 67010.1, 5),
                                  level(1718100000201, false, 66990.9, 12),
                                  level(1718100000203, false, 66990.7, 3),
                              }));
    // The first bad row has nine tokens, one fewer than the layout needs, because its quantity is
    // missing. The second has all ten, but its transaction time does not fit 64 bits.
    EXPECT_EQ(loaded.errors,
              "Błąd przetwarzania linii: 1718100000201,1718100000200,7000001,1718100000198,1718100000199,"
              "BTCUSD_PERP,BTCUSD,1,67010.1 - Error decoding snapshot OrderBookEntry: Not enough tokens to decode: "
              "snapshot OrderBookEntry (FUTURES): 1718100000201,1718100000200,7000001,1718100000198,1718100000199,"
              "BTCUSD_PERP,BTCUSD,1,67010.1\n"
              "Błąd przetwarzania linii: 1718100000202,1718100000200,7000001,99999999999999999999,1718100000199,"
              "BTCUSD_PERP,BTCUSD,0,66990.8,3 - Error decoding snapshot OrderBookEntry: stoll argument out of "
              "range\n");
}

// One file's whole content with the records and reports it must give. The records are already in
// their described form, so they compare directly with what load returns.
struct SmallFileCase {
    std::string content;
    std::vector<std::string> entries;
    // A std::string compares by length, so a zero byte inside a report is checked together with
    // the text after it.
    std::string errors;
};

TEST(IngestPositionalLoad, HeaderRowCommentsAndOddBytes) {
    // Six tokens, exactly what a spot snapshot needs; the second and third are not read.
    const std::string row = "7,a,b,1,2.5,3";
    const std::string level =
        describe(DifferenceDepthEntry{.timestamp_of_receive = 7, .is_ask = true, .price = 2.5, .quantity = 3});
    // Empty lines and lines starting with # are skipped, before the header and after it. The first
    // line that is neither is taken as the header, so a file holding the same good row twice
    // yields one record. In the case with zero bytes, the row with bad bytes in its unread tokens
    // loads, while "1," and a zero byte makes two tokens and is too short. Its report quotes the
    // line with the zero byte, but the message after it stops at "1,".
    const SmallFileCase cases[] = {
        {"", {}, ""},
        {"# only\n\n#comments\n", {}, ""},
        {"header,only\n", {}, ""},
        {"\n#c\nheader\n\n# c\n", {}, ""},
        // Whatever the first other line holds, it is the header and is not read.
        {row + "\n" + row + "\n", {level}, ""},
        {"#c\r\n\r\nh\r\n" + row + "\r\n" + row, {level, level}, ""},
        {"h\n" + row + "\r", {level}, ""},
        // Bad bytes inside a row: the line is quoted whole, the message up to a NUL.
        {"h\n7,a\0b,\xFF,1,2.5,3\n1,\0\n"s + row + "\n",
         {level, level},
         "Błąd przetwarzania linii: 1,\0 - Error decoding snapshot OrderBookEntry: Not enough tokens to "
         "decode: snapshot OrderBookEntry (SPOT): 1,\n"s},
        // A line of megabytes is one row like any other.
        {"h\n" + std::string(3'000'000, '9') + ",a,b,1,2.5,3\n" + row + "\n",
         {level},
         "Błąd przetwarzania linii: " + std::string(3'000'000, '9') +
             ",a,b,1,2.5,3 - Error decoding snapshot OrderBookEntry: stoll argument out of range\n"},
        // A second header row further down is a row like any other.
        {"h\n" + row + "\nTimestampOfReceive,x,y,IsAsk,Price,Quantity\n" + row + "\n",
         {level, level},
         "Błąd przetwarzania linii: TimestampOfReceive,x,y,IsAsk,Price,Quantity - Error decoding snapshot "
         "OrderBookEntry: invalid stoll argument\n"},
    };
    for (const SmallFileCase& c : cases) {
        // The name selects the spot snapshot layout, so it has to agree with the row and level
        // strings above.
        const TempFile file("depth_snapshot_spot_btcusdt_small.csv", c.content);
        const Loaded loaded = load(file.path());
        // Only the first 200 bytes of the content are printed on a failure, since one case is
        // about three megabytes long.
        EXPECT_EQ(loaded.entries, c.entries) << c.content.substr(0, 200);
        EXPECT_EQ(loaded.errors, c.errors) << c.content.substr(0, 200);
    }
}

// A well-formed name for a missing file must give the open error, and a name with an unknown
// stream type must give invalid_argument. The two types are not related by inheritance,
// runtime_error on one side and logic_error on the other, so neither handler can catch the other's
// error by accident.
TEST(IngestPositionalLoad, NameIsCheckedBeforeTheFileIsOpened) {
    // The capture covers both calls, so the check at the end shows that these failures are only
    // thrown and not also written to the error stream like those of bad rows.
    testing::internal::CaptureStderr();
    const std::string missing = testing::TempDir() + "no/such/difference_depth_spot_btcusdt_x.csv";
    try {
        load_positional_csv(missing);
        // Reached only when the call above does not throw; without it a load that wrongly succeeds
        // would pass unnoticed.
        ADD_FAILURE() << "loaded a missing file";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), "Nie można otworzyć pliku: " + missing);
    }
    try {
        load_positional_csv(fixture("orders_spot.csv"));  // a bad name, whether the file exists or not
        ADD_FAILURE() << "accepted a bad name";
    } catch (const std::invalid_argument& error) {
        EXPECT_EQ(std::string(error.what()), "Unknown stream type in CSV name: orders_spot");
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(IngestPositionalReader, HandsOutViewsOfTheCurrentLine) {
    PositionalReader reader(fixture("trade_usd_m_futures_btcusdt_part1.csv"));
    // Market and stream type come from the file name, so they are available before the first row
    // is read.
    EXPECT_EQ(reader.info().market, Market::USD_M_FUTURES);
    EXPECT_EQ(reader.info().stream_type, StreamType::TRADE_STREAM);
    // The fixture also holds five bad rows. They are reported while the reader moves on to the
    // next good one, and the capture keeps that text out of the test output.
    testing::internal::CaptureStderr();
    std::vector<std::int64_t> trade_ids;
    // The loop sees good rows only, since next passes over the bad ones and returns a null pointer
    // at the end. The row belongs to the current line, so it must be used before next is called
    // again.
    while (const DecodedRow* row = reader.next()) {
        // The flag tells which part of the row is filled, so it is checked before the trade fields
        // are read.
        ASSERT_TRUE(row->is_trade);
        EXPECT_EQ(row->trade.symbol, "BTCUSDT");
        // The id is a plain integer copied into the list, so unlike the text views it stays valid
        // when the reader moves on.
        trade_ids.push_back(row->trade.trade_id);
    }
    // Asking again after the end must give a null pointer once more.
    EXPECT_EQ(reader.next(), nullptr);
    // This call ends the capture. The text is dropped because the reports for this fixture are
    // compared in the test of the whole load.
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(trade_ids, (std::vector<std::int64_t>{5000001, 5000007}));
}

}  // namespace
}  // namespace tessaline
