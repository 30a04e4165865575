// Header-mapped rows: the header, decoding by column name in each row kind's
// reading order, and the loader's comments, reports and line ends.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "ingest/header_mapped_loader.hpp"
#include "ingest/market.hpp"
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

// The row's record, or "<error kind>: <message>".
std::string decode_outcome(std::string_view line, const CSVHeader& header) {
    // Just these two exception types are turned into text; another one would escape and fail the
    // test. Records become text through describe, so a record and an error can be compared in the
    // same way. what() is a C string and ends at the first NUL, which one failure case below
    // relies on.
    try {
        return describe(decode_header_mapped_row(line, header));
    } catch (const std::out_of_range& error) {
        return "out_of_range: "s + error.what();
    } catch (const std::invalid_argument& error) {
        return "invalid_argument: "s + error.what();
    }
}

// ---------------------------------------------------------------------------
// CSVHeader

TEST(IngestCsvHeader, CutsAtEveryCommaAndKeepsTheFirstPositionOfAName) {
    struct Case {
        std::string_view row;
        std::vector<std::string> names;
    };
    // A header with n commas has n + 1 names, so an empty row still has one empty name and "a,b,"
    // has three. Nothing is trimmed or unquoted: blanks, quotes and a byte-order mark stay part of
    // the name.
    const Case cases[] = {
        {"", {""}},
        {"a", {"a"}},
        {"a,b", {"a", "b"}},
        {"a,b,", {"a", "b", ""}},  // unlike a data row, a last empty name
        {",", {"", ""}},
        {"a,,b", {"a", "", "b"}},
        {" a ,\"b\"", {" a ", "\"b\""}},
        {"\xEF\xBB\xBFStreamType,Market", {"\xEF\xBB\xBFStreamType", "Market"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CSVHeader(c.row).names(), c.names) << c.row;
    }

    // Price appears at 0 and 2, and its first position is the answer. The empty name at 3 can be
    // looked up too, and price in lower case is a name of its own at 4.
    const CSVHeader header("Price,Quantity,Price,,price");
    EXPECT_EQ(header.index_of("Price"), 0u);
    EXPECT_EQ(header.index_of("Quantity"), 1u);
    EXPECT_EQ(header.index_of(""), 3u);
    EXPECT_EQ(header.index_of("price"), 4u);
    // find answers an unknown name with npos, where index_of throws. With the byte-order mark in
    // front, the first name is no longer StreamType, so the lookup below fails as well.
    EXPECT_EQ(header.find("Symbol"), CSVHeader::npos);
    EXPECT_EQ(CSVHeader("\xEF\xBB\xBFStreamType").find("StreamType"), CSVHeader::npos);
}

TEST(IngestCsvHeader, MissingColumnNamesItBetweenGraveAccents) {
    const CSVHeader header("StreamType,Market");
    for (std::string_view name : {"Price", "market", "", "Stream Type"}) {
        // An unknown name must end in an exception that quotes it exactly as asked for: "market"
        // is not matched to Market, and the empty name gives two grave accents with nothing
        // between them.
        try {
            header.index_of(name);
            ADD_FAILURE() << "found " << name;
        } catch (const std::out_of_range& error) {
            EXPECT_EQ(error.what(), "CSVHeader: brak kolumny `" + std::string(name) + "`");
        }
    }
}

TEST(IngestCsvHeader, CopiesOutliveTheOriginal) {
    // The original is destroyed before the lookups, so a copy whose name table still referred to
    // the original's text would read freed memory. The assigned header must also forget its own
    // old name, x.
    auto original = std::make_unique<CSVHeader>("a,b,c");
    const CSVHeader copy(*original);
    CSVHeader assigned("x");
    assigned = *original;
    original.reset();
    EXPECT_EQ(copy.index_of("c"), 2u);
    EXPECT_EQ(assigned.index_of("b"), 1u);
    EXPECT_EQ(assigned.find("x"), CSVHeader::npos);
}

// ---------------------------------------------------------------------------
// decode_header_mapped_row

// Every known column in the documented order, and one more that nothing reads.
const std::vector<std::string> kColumns = {"StreamType",
                                           "Market",
                                           "TimestampOfReceive",
                                           "Stream",
                                           "EventType",
                                           "EventTime",
                                           "TransactionTime",
                                           "Symbol",
                                           "FirstUpdateId",
                                           "FinalUpdateId",
                                           "FinalUpdateIdInLastStream",
                                           "IsAsk",
                                           "Price",
                                           "Quantity",
                                           "PSUnknownField",
                                           "TradeId",
                                           "IsBuyerMarketMaker",
                                           "MUnknownParameter",
                                           "XUnknownParameter",
                                           "Extra"};

// The comma goes in front of each cell but the first, so nothing follows the last cell. If that
// cell is empty the line ends in a comma, which CSVHeader reads as one more empty name and a data
// row does not count as a cell.
std::string join(const std::vector<std::string>& cells) {
    std::string line;
    for (std::size_t i = 0; i < cells.size(); ++i) line += (i ? "," : "") + cells[i];
    return line;
}

// A data line under `columns` with the given cells. Every other cell holds
// "?", which no number conversion accepts and no text field may show.
std::string row_of(const std::map<std::string, std::string>& cells,
                   const std::vector<std::string>& columns = kColumns) {
    // The columns give the order and the cells are looked up by name, so the same cells can be
    // laid out under a shuffled or shortened header. A cell whose column is not listed is dropped
    // without notice.
    std::vector<std::string> line;
    for (const std::string& column : columns) {
        const auto found = cells.find(column);
        line.push_back(found == cells.end() ? "?" : found->second);
    }
    return join(line);
}

using Cells = std::map<std::string, std::string>;

// The values differ from column to column, so a field filled from the wrong column shows in the
// record. StreamType and Market are absent: the tests add them, and a row built without them would
// hold "?" there.
const Cells kDepthCells = {{"TimestampOfReceive", "11"},
                           {"Stream", "s@depth"},
                           {"EventType", "depthUpdate"},
                           {"EventTime", "13"},
                           {"TransactionTime", "14"},
                           {"Symbol", "BTCUSDT"},
                           {"FirstUpdateId", "16"},
                           {"FinalUpdateId", "17"},
                           {"FinalUpdateIdInLastStream", "18"},
                           {"IsAsk", "1"},
                           {"Price", "19.5"},
                           {"Quantity", "20.25"},
                           {"PSUnknownField", "ps"}};
const Cells kTradeCells = {
    {"TimestampOfReceive", "31"}, {"Stream", "s@trade"},       {"EventType", "trade"},     {"EventTime", "33"},
    {"TransactionTime", "34"},    {"Symbol", "BTCUSDT"},       {"TradeId", "36"},          {"Price", "37.5"},
    {"Quantity", "38"},           {"IsBuyerMarketMaker", "1"}, {"MUnknownParameter", "m"}, {"XUnknownParameter", "x"}};

// cells is a copy, so the shared constants stay unchanged. A column in both maps takes the value
// from more, which is how a test replaces one good cell with a bad one.
Cells with(Cells cells, const Cells& more) {
    for (const auto& [column, cell] : more) cells[column] = cell;
    return cells;
}

// Keeps the named columns and adds more; row_of then writes "?" in the others, so a decoder that
// read one of them would fail or show the mark. at() throws on a name the map lacks, which catches
// a misspelt column.
Cells only(const Cells& cells, std::initializer_list<const char*> columns, const Cells& more) {
    Cells kept;
    for (const char* column : columns) kept[column] = cells.at(column);
    return with(kept, more);
}

struct RowCase {
    std::string line;
    DecodedEntry expected;
};

TEST(IngestHeaderMappedDecode, EachRowKindAndMarketReadsItsOwnColumns) {
    const CSVHeader header(join(kColumns));
    // A spot depth update has no transaction time, last-stream id or PSUnknownField; USD_M_FUTURES
    // adds the first two and COIN_M_FUTURES all three. Snapshots fill the same record type from
    // far fewer columns. Trades read MUnknownParameter for SPOT and XUnknownParameter for the two
    // futures markets. The rows write "?" in columns their kind should not read, so a needless
    // read fails or shows.
    const RowCase cases[] = {
        {row_of(only(kDepthCells,
                     {"TimestampOfReceive", "Stream", "EventType", "EventTime", "Symbol", "FirstUpdateId",
                      "FinalUpdateId", "IsAsk", "Price", "Quantity"},
                     {{"StreamType", "DIFFERENCE_DEPTH_STREAM"}, {"Market", "SPOT"}})),
         DifferenceDepthEntry{.timestamp_of_receive = 11,
                              .stream = "s@depth",
                              .event_type = "depthUpdate",
                              .event_time = 13,
                              .symbol = "BTCUSDT",
                              .first_update_id = 16,
                              .final_update_id = 17,
                              .is_ask = true,
                              .price = 19.5,
                              .quantity = 20.25}},
        {row_of(only(kDepthCells,
                     {"TimestampOfReceive", "Stream", "EventType", "EventTime", "TransactionTime", "Symbol",
                      "FirstUpdateId", "FinalUpdateId", "FinalUpdateIdInLastStream", "IsAsk", "Price", "Quantity"},
                     {{"StreamType", "DIFFERENCE_DEPTH_STREAM"}, {"Market", "USD_M_FUTURES"}})),
         DifferenceDepthEntry{.timestamp_of_receive = 11,
                              .stream = "s@depth",
                              .event_type = "depthUpdate",
                              .event_time = 13,
                              .transaction_time = 14,
                              .symbol = "BTCUSDT",
                              .first_update_id = 16,
                              .final_update_id = 17,
                              .final_update_id_in_last_stream = 18,
                              .is_ask = true,
                              .price = 19.5,
                              .quantity = 20.25}},
        {row_of(with(kDepthCells, {{"StreamType", "DIFFERENCE_DEPTH_STREAM"}, {"Market", "COIN_M_FUTURES"}})),
         DifferenceDepthEntry{.timestamp_of_receive = 11,
                              .stream = "s@depth",
                              .event_type = "depthUpdate",
                              .event_time = 13,
                              .transaction_time = 14,
                              .symbol = "BTCUSDT",
                              .first_update_id = 16,
                              .final_update_id = 17,
                              .final_update_id_in_last_stream = 18,
                              .is_ask = true,
                              .price = 19.5,
                              .quantity = 20.25,
                              .ps_unknown_field = "ps"}},
        {row_of(only(kDepthCells, {"TimestampOfReceive", "IsAsk", "Price", "Quantity"},
                     {{"StreamType", "DEPTH_SNAPSHOT"}, {"Market", "SPOT"}})),
         DifferenceDepthEntry{.timestamp_of_receive = 11, .is_ask = true, .price = 19.5, .quantity = 20.25}},
        {row_of(only(kDepthCells, {"TimestampOfReceive", "TransactionTime", "IsAsk", "Price", "Quantity"},
                     {{"StreamType", "DEPTH_SNAPSHOT"}, {"Market", "USD_M_FUTURES"}})),
         DifferenceDepthEntry{
             .timestamp_of_receive = 11, .transaction_time = 14, .is_ask = true, .price = 19.5, .quantity = 20.25}},
        {row_of(only(kDepthCells, {"TimestampOfReceive", "TransactionTime", "Symbol", "IsAsk", "Price", "Quantity"},
                     {{"StreamType", "DEPTH_SNAPSHOT"}, {"Market", "COIN_M_FUTURES"}})),
         DifferenceDepthEntry{.timestamp_of_receive = 11,
                              .transaction_time = 14,
                              .symbol = "BTCUSDT",
                              .is_ask = true,
                              .price = 19.5,
                              .quantity = 20.25}},
        {row_of(only(kDepthCells, {"TimestampOfReceive", "TransactionTime", "Symbol", "IsAsk", "Price", "Quantity"},
                     {{"StreamType", "FINAL_DEPTH_SNAPSHOT"}, {"Market", "COIN_M_FUTURES"}})),
         DifferenceDepthEntry{.timestamp_of_receive = 11,
                              .transaction_time = 14,
                              .symbol = "BTCUSDT",
                              .is_ask = true,
                              .price = 19.5,
                              .quantity = 20.25}},
        {row_of(with(kTradeCells, {{"StreamType", "TRADE_STREAM"}, {"Market", "SPOT"}, {"XUnknownParameter", "?"}})),
         TradeEntry{.timestamp_of_receive = 31,
                    .stream = "s@trade",
                    .event_type = "trade",
                    .event_time = 33,
                    .transaction_time = 34,
                    .symbol = "BTCUSDT",
                    .trade_id = 36,
                    .price = 37.5,
                    .quantity = 38,
                    .is_buyer_market_maker = true,
                    .m_unknown_parameter = "m"}},
        {row_of(with(kTradeCells,
                     {{"StreamType", "TRADE_STREAM"}, {"Market", "USD_M_FUTURES"}, {"MUnknownParameter", "?"}})),
         TradeEntry{.timestamp_of_receive = 31,
                    .stream = "s@trade",
                    .event_type = "trade",
                    .event_time = 33,
                    .transaction_time = 34,
                    .symbol = "BTCUSDT",
                    .trade_id = 36,
                    .price = 37.5,
                    .quantity = 38,
                    .is_buyer_market_maker = true,
                    .x_unknown_parameter = "x"}},
        {row_of(with(kTradeCells, {{"StreamType", "TRADE_STREAM"},
                                   {"Market", "COIN_M_FUTURES"},
                                   {"MUnknownParameter", "?"},
                                   {"IsBuyerMarketMaker", "0"}})),
         TradeEntry{.timestamp_of_receive = 31,
                    .stream = "s@trade",
                    .event_type = "trade",
                    .event_time = 33,
                    .transaction_time = 34,
                    .symbol = "BTCUSDT",
                    .trade_id = 36,
                    .price = 37.5,
                    .quantity = 38,
                    .is_buyer_market_maker = false,
                    .x_unknown_parameter = "x"}},
        // Text cells keep their bytes: blanks, quotes, invalid UTF-8.
        {row_of(with(kTradeCells, {{"StreamType", "TRADE_STREAM"},
                                   {"Market", "SPOT"},
                                   {"Stream", " \"q\" "},
                                   {"Symbol", "\xFF\xC3("},
                                   {"MUnknownParameter", ""}})),
         TradeEntry{.timestamp_of_receive = 31,
                    .stream = " \"q\" ",
                    .event_type = "trade",
                    .event_time = 33,
                    .transaction_time = 34,
                    .symbol = "\xFF\xC3(",
                    .trade_id = 36,
                    .price = 37.5,
                    .quantity = 38,
                    .is_buyer_market_maker = true}},
    };
    for (const RowCase& c : cases) {
        EXPECT_EQ(decode_outcome(c.line, header), describe(c.expected)) << c.line;
    }
}

TEST(IngestHeaderMappedDecode, ColumnOrderAndExtraColumnsDoNotMatter) {
    const Cells cells = with(kTradeCells, {{"StreamType", "TRADE_STREAM"}, {"Market", "SPOT"}});
    // Leaves out the columns that belong to depth rows alone and adds Note, which gets "?" because
    // no cell has that name. The record must match the one decoded under the full header, so a
    // column's position has to come from the header.
    const std::vector<std::string> shuffled = {"Note",    "Quantity",  "XUnknownParameter",  "Market",
                                               "TradeId", "Symbol",    "IsBuyerMarketMaker", "StreamType",
                                               "Price",   "EventTime", "MUnknownParameter",  "TransactionTime",
                                               "Stream",  "EventType", "TimestampOfReceive"};
    EXPECT_EQ(decode_outcome(row_of(cells, shuffled), CSVHeader(join(shuffled))),
              decode_outcome(row_of(cells), CSVHeader(join(kColumns))));
}

TEST(IngestHeaderMappedDecode, FlagsOfDepthUpdatesAreNumbersOthersAreExactlyOne) {
    const CSVHeader header(join(kColumns));
    // The same row with one flag cell changed, decoded as a depth update or as a snapshot.
    // COIN_M_FUTURES with all depth cells filled suits both, so the flag is the one thing that can
    // fail.
    const auto depth_is_ask = [&](const char* stream_type, const char* cell) {
        return decode_outcome(
            row_of(with(kDepthCells, {{"StreamType", stream_type}, {"Market", "COIN_M_FUTURES"}, {"IsAsk", cell}})),
            header);
    };
    const auto buyer_maker = [&](const char* cell) {
        return decode_outcome(
            row_of(
                with(kTradeCells, {{"StreamType", "TRADE_STREAM"}, {"Market", "SPOT"}, {"IsBuyerMarketMaker", cell}})),
            header);
    };
    struct Case {
        const char* cell;
        std::string depth_update;  // "1" / "0" or the error
        // What a snapshot's IsAsk and a trade's IsBuyerMarketMaker give for the same cell: 1 for
        // the text "1" and 0 for the other cells, with no error.
        std::string exact_one;
    };
    // "1.0" and " 1" separate the two rules: as a number they read 1, as exact text they are not
    // "1". "2147483648" is one past the 32-bit limit, an error for an update and plain false
    // elsewhere.
    const Case cases[] = {
        {"1", "1", "1"},
        {"0", "0", "0"},
        {"2", "1", "0"},
        {"-1", "1", "0"},
        {"00", "0", "0"},
        {" 1", "1", "0"},
        {"1.0", "1", "0"},
        {"true", "invalid_argument: invalid stoi argument", "0"},
        {"", "invalid_argument: invalid stoi argument", "0"},
        {"2147483648", "out_of_range: stoi argument out of range", "0"},
    };
    for (const Case& c : cases) {
        const std::string update = depth_is_ask("DIFFERENCE_DEPTH_STREAM", c.cell);
        // A decoded record contains a brace and the error texts do not, so this tells a record
        // from an error. For the cell "2" the record must hold is_ask=1; for "true" the whole
        // outcome must be the error text.
        if (update.find('{') != std::string::npos) {
            EXPECT_NE(update.find("is_ask=" + c.depth_update), std::string::npos) << c.cell << ": " << update;
        } else {
            EXPECT_EQ(update, c.depth_update) << c.cell;
        }
        EXPECT_NE(depth_is_ask("DEPTH_SNAPSHOT", c.cell).find("is_ask=" + c.exact_one), std::string::npos) << c.cell;
        EXPECT_NE(buyer_maker(c.cell).find("buyer_maker=" + c.exact_one), std::string::npos) << c.cell;
    }
}

std::vector<std::string> without(std::vector<std::string> columns, std::initializer_list<std::string_view> names) {
    // std::erase removes all equal names and does nothing for an absent one, so the same name may
    // be given twice, as the test of missing pairs does.
    for (std::string_view name : names) std::erase(columns, std::string(name));
    return columns;
}

// Each row kind's columns in their documented reading order.
struct ReadingOrder {
    const char* stream_type;
    const char* market;
    // First to last as the decoder reads them. The order predicts which of several missing columns
    // is reported, and the contents predict which columns may be absent.
    std::vector<std::string> columns;
};

// The twelve columns that trades of all three markets read first; the last column differs by
// market and is added with plus. This vector must stay above kReadingOrders, which copies it while
// the globals are initialised in order of definition.
const std::vector<std::string> kTradeOrder = {"StreamType", "Market",    "TimestampOfReceive", "Stream",
                                              "EventType",  "EventTime", "TransactionTime",    "Symbol",
                                              "TradeId",    "Price",     "Quantity",           "IsBuyerMarketMaker"};

std::vector<std::string> plus(std::vector<std::string> columns, const std::vector<std::string>& more) {
    columns.insert(columns.end(), more.begin(), more.end());
    return columns;
}

// Among depth updates, USD_M_FUTURES reads TransactionTime right after EventTime and
// FinalUpdateIdInLastStream right after FinalUpdateId; COIN_M_FUTURES also reads PSUnknownField at
// the very end. A change to the decoder's reading order must be matched here, since the errors are
// predicted from these lists.
const ReadingOrder kReadingOrders[] = {
    {"DIFFERENCE_DEPTH_STREAM",
     "SPOT",
     {"StreamType", "Market", "TimestampOfReceive", "Stream", "EventType", "EventTime", "Symbol", "FirstUpdateId",
      "FinalUpdateId", "IsAsk", "Price", "Quantity"}},
    {"DIFFERENCE_DEPTH_STREAM",
     "USD_M_FUTURES",
     {"StreamType", "Market", "TimestampOfReceive", "Stream", "EventType", "EventTime", "TransactionTime", "Symbol",
      "FirstUpdateId", "FinalUpdateId", "FinalUpdateIdInLastStream", "IsAsk", "Price", "Quantity"}},
    {"DIFFERENCE_DEPTH_STREAM",
     "COIN_M_FUTURES",
     {"StreamType", "Market", "TimestampOfReceive", "Stream", "EventType", "EventTime", "TransactionTime", "Symbol",
      "FirstUpdateId", "FinalUpdateId", "FinalUpdateIdInLastStream", "IsAsk", "Price", "Quantity", "PSUnknownField"}},
    {"DEPTH_SNAPSHOT", "SPOT", {"StreamType", "Market", "TimestampOfReceive", "IsAsk", "Price", "Quantity"}},
    {"DEPTH_SNAPSHOT",
     "USD_M_FUTURES",
     {"StreamType", "Market", "TimestampOfReceive", "TransactionTime", "IsAsk", "Price", "Quantity"}},
    {"FINAL_DEPTH_SNAPSHOT",
     "COIN_M_FUTURES",
     {"StreamType", "Market", "TimestampOfReceive", "TransactionTime", "Symbol", "IsAsk", "Price", "Quantity"}},
    {"TRADE_STREAM", "SPOT", plus(kTradeOrder, {"MUnknownParameter"})},
    {"TRADE_STREAM", "USD_M_FUTURES", plus(kTradeOrder, {"XUnknownParameter"})},
    {"TRADE_STREAM", "COIN_M_FUTURES", plus(kTradeOrder, {"XUnknownParameter"})},
};

TEST(IngestHeaderMappedDecode, ColumnsAreLookedUpInEachKindsReadingOrder) {
    for (const ReadingOrder& order : kReadingOrders) {
        // The two cell sets together give each column but Extra a usable cell, so a missing column
        // is the one failure left. Where both sets have a column, the trade cell wins.
        const Cells cells =
            with(with(kDepthCells, kTradeCells), {{"StreamType", order.stream_type}, {"Market", order.market}});
        // Removes the names from the header and from the row alike, so the cells to their right
        // move to the left and still sit under their own names.
        const auto outcome_without = [&](std::initializer_list<std::string_view> names) {
            const std::vector<std::string> columns = without(kColumns, names);
            return decode_outcome(row_of(cells, columns), CSVHeader(join(columns)));
        };
        // Of two missing columns, the one read first is reported.
        for (std::size_t first = 0; first < order.columns.size(); ++first) {
            // Starting at first covers a single missing column as well, when both names are the
            // same. An order of 12 columns gives 78 pairs.
            for (std::size_t second = first; second < order.columns.size(); ++second) {
                EXPECT_EQ(outcome_without({order.columns[first], order.columns[second]}),
                          "out_of_range: CSVHeader: brak kolumny `" + order.columns[first] + "`")
                    << order.stream_type << " " << order.market << " without " << order.columns[first] << " and "
                    << order.columns[second];
            }
        }
        // Columns the kind does not read may be missing.
        for (const std::string& column : kColumns) {
            if (std::find(order.columns.begin(), order.columns.end(), column) != order.columns.end()) continue;
            // The empty list leaves the columns complete, so this compares with the outcome of the
            // full row: dropping a column that the kind does not read must change nothing.
            EXPECT_EQ(outcome_without({column}), outcome_without({}))
                << order.stream_type << " " << order.market << " without " << column;
        }
    }
}

struct FailureCase {
    std::vector<std::string> columns;
    std::string line;
    std::string message;
};

// A line of the first `count` cells of `line`, each ended by a comma except the last.
std::string first_cells(const std::string& line, std::size_t count) {
    // Each step moves end just past the next comma, and the final minus one drops that comma. For
    // "a,b,c" and count 2, end goes 0, 2, 4 and the result is "a,b". count must be at least 1 and
    // below the number of cells: without a comma to find, npos + 1 wraps to 0 and the search
    // starts over.
    std::size_t end = 0;
    for (std::size_t i = 0; i < count; ++i) end = line.find(',', end) + 1;
    return line.substr(0, end - 1);
}

TEST(IngestHeaderMappedDecode, FailuresComeInReadingOrderWithTheirOwnMessages) {
    // A column missing from the header and a cell missing from the row are both out_of_range but
    // have different messages. The cases append the rest of the text, the column's name and its
    // closing accent.
    const std::string missing = "out_of_range: CSVHeader: brak kolumny `";
    const std::string no_cell = "out_of_range: Row has no cell for column `";
    const Cells spot_depth = with(kDepthCells, {{"StreamType", "DIFFERENCE_DEPTH_STREAM"}, {"Market", "SPOT"}});
    const Cells spot_trade = with(kTradeCells, {{"StreamType", "TRADE_STREAM"}, {"Market", "SPOT"}});
    const Cells usd_snapshot = with(kDepthCells, {{"StreamType", "DEPTH_SNAPSHOT"}, {"Market", "USD_M_FUTURES"}});
    const auto no_transaction_time = without(kColumns, {"TransactionTime"});
    // In kColumns the depth cells run from StreamType at 0 to Quantity at 13, with Price at 12.
    // Twelve cells therefore end at IsAsk, and Price is the first one missing; thirteen cells and
    // a comma end after Price, as a trailing comma opens no cell, so Quantity is missing. "1e99x"
    // is a good EventTime, read as 1, which lets the missing Symbol be reached, while "x" fails
    // before it.
    const FailureCase cases[] = {
        // The stream type is read and recognised before the market.
        {without(kColumns, {"StreamType"}), row_of(spot_depth, without(kColumns, {"StreamType"})),
         missing + "StreamType`"},
        {kColumns, row_of({{"StreamType", "BOOK"}, {"Market", "NYSE"}}), "invalid_argument: Unknown StreamType: BOOK"},
        {kColumns, row_of({{"StreamType", ""}, {"Market", "NYSE"}}), "invalid_argument: Unknown StreamType: "},
        {kColumns, row_of({{"StreamType", "TRADE_STREAM"}, {"Market", "Spot"}}),
         "invalid_argument: Unknown Market: Spot"},
        {kColumns, row_of({{"StreamType", "TRADE_STREAM"}, {"Market", "SPOT "}}),
         "invalid_argument: Unknown Market: SPOT "},
        {kColumns, row_of({{"StreamType", "TRADE_STREAM"}, {"Market", ""}}), "invalid_argument: Unknown Market: "},
        {without(kColumns, {"Market"}), row_of({{"StreamType", "TRADE"}}, without(kColumns, {"Market"})),
         "invalid_argument: Unknown StreamType: TRADE"},
        // A missing column counts only for the rows that read it.
        {no_transaction_time, row_of(spot_trade, no_transaction_time), missing + "TransactionTime`"},
        {no_transaction_time, row_of(usd_snapshot, no_transaction_time), missing + "TransactionTime`"},
        // Columns fail in reading order: an earlier bad cell wins over a later missing column, and the reverse.
        {without(kColumns, {"Stream"}),
         row_of(with(spot_trade, {{"TimestampOfReceive", "x"}}), without(kColumns, {"Stream"})),
         "invalid_argument: invalid stoll argument"},
        {without(kColumns, {"Symbol"}),
         row_of(with(spot_trade, {{"EventTime", "1e99x"}}), without(kColumns, {"Symbol"})), missing + "Symbol`"},
        {without(kColumns, {"Symbol"}), row_of(with(spot_trade, {{"EventTime", "x"}}), without(kColumns, {"Symbol"})),
         "invalid_argument: invalid stoll argument"},
        {kColumns, row_of(with(spot_depth, {{"Price", "x"}, {"Quantity", "1e999"}})),
         "invalid_argument: invalid stod argument"},
        {kColumns, row_of(with(spot_depth, {{"Quantity", "1e999"}})), "out_of_range: stod argument out of range"},
        {kColumns, row_of(with(spot_trade, {{"TradeId", "-9223372036854775809"}})),
         "out_of_range: stoll argument out of range"},
        // A row that ends before a column it reads fails at that column's turn.
        {kColumns, first_cells(row_of(spot_depth), 12), no_cell + "Price`"},
        {kColumns, first_cells(row_of(with(spot_depth, {{"EventTime", "x"}})), 12),
         "invalid_argument: invalid stoll argument"},
        {kColumns, first_cells(row_of(spot_depth), 13) + ",", no_cell + "Quantity`"},
        {kColumns, "TRADE_STREAM", no_cell + "Market`"},
        {kColumns, "", no_cell + "StreamType`"},
        {without(kColumns, {"Quantity"}), first_cells(row_of(spot_depth, without(kColumns, {"Quantity"})), 5),
         no_cell + "EventTime`"},
        // A message is a C string: it ends at a cell's first NUL byte.
        {kColumns, row_of({{"StreamType", "TRADE_STREAM"}, {"Market", "SP\0OT"s}}),
         "invalid_argument: Unknown Market: SP"},
    };
    for (const FailureCase& c : cases) {
        EXPECT_EQ(decode_outcome(c.line, CSVHeader(join(c.columns))), c.message) << c.line;
    }
}

// ---------------------------------------------------------------------------
// load_header_mapped_csv and HeaderMappedReader

const std::string kMixedSession = TESSALINE_TEST_DATA_DIR "/header_mapped/mixed_session.csv";

// Gives the loaded records as text together with what was reported about rejected rows, so a test
// can check that a bad row is left out of the one and named in the other.
Loaded load(const std::string& path) { return test_support::load_capturing_reports(load_header_mapped_csv, path); }

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // getline drops the line feed, and one at the very end adds no empty line. Line n of the file
    // is therefore at index n - 1, with blank and comment lines counted.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(IngestHeaderMappedLoad, MixedSessionKeepsGoodRowsInOrderAndReportsTheOthers) {
    const Loaded loaded = load(kMixedSession);
    // The rows cover both record types, and a field that a row's kind does not read stays at its
    // default, such as the empty stream of the snapshots. A quantity of 0, as in the last record,
    // is kept like any other.
    EXPECT_EQ(
        loaded.entries,
        describe(DecodedEntryList{
            DifferenceDepthEntry{.timestamp_of_receive = 1000, .is_ask = true, .price = 67000.5, .quantity = 1.25},
            DifferenceDepthEntry{.timestamp_of_receive = 1001,
                                 .stream = "btcusdt@depth@0ms",
                                 .event_type = "depthUpdate",
                                 .event_time = 990,
                                 .transaction_time = 989,
                                 .symbol = "BTCUSDT",
                                 .first_update_id = 501,
                                 .final_update_id = 505,
                                 .final_update_id_in_last_stream = 500,
                                 .is_ask = false,
                                 .price = 67001,
                                 .quantity = 0.5},
            DifferenceDepthEntry{.timestamp_of_receive = 1002,
                                 .stream = "btcusd_perp@depth@0ms",
                                 .event_type = "depthUpdate",
                                 .event_time = 991,
                                 .transaction_time = 990,
                                 .symbol = "BTCUSD_PERP",
                                 .first_update_id = 601,
                                 .final_update_id = 602,
                                 .final_update_id_in_last_stream = 600,
                                 .is_ask = true,
                                 .price = 66999.9,
                                 .quantity = 3,
                                 .ps_unknown_field = "BTCUSD"},
            TradeEntry{.timestamp_of_receive = 1003,
                       .stream = "btcusdt@trade",
                       .event_type = "trade",
                       .event_time = 992,
                       .transaction_time = 991,
                       .symbol = "BTCUSDT",
                       .trade_id = 7001,
                       .price = 67000.7,
                       .quantity = 0.01,
                       .is_buyer_market_maker = true,
                       .m_unknown_parameter = "True"},
            TradeEntry{.timestamp_of_receive = 1004,
                       .stream = "btcusd_perp@aggTrade",
                       .event_type = "aggTrade",
                       .event_time = 993,
                       .transaction_time = 992,
                       .symbol = "BTCUSD_PERP",
                       .trade_id = 7002,
                       .price = 66999,
                       .quantity = 2,
                       .is_buyer_market_maker = false,
                       .x_unknown_parameter = "MARKET"},
            DifferenceDepthEntry{.timestamp_of_receive = 1005,
                                 .transaction_time = 994,
                                 .symbol = "BTCUSD_PERP",
                                 .is_ask = false,
                                 .price = 66990,
                                 .quantity = 4},
            DifferenceDepthEntry{
                .timestamp_of_receive = 1009, .transaction_time = 996, .is_ask = false, .price = 67002, .quantity = 6},
            DifferenceDepthEntry{.timestamp_of_receive = 1012,
                                 .stream = "btcusdt@depth@100ms",
                                 .event_type = "depthUpdate",
                                 .event_time = 999,
                                 .symbol = "BTCUSDT",
                                 .first_update_id = 705,
                                 .final_update_id = 706,
                                 .is_ask = true,
                                 .price = 67000.25,
                                 .quantity = 0},
        }));
    const std::vector<std::string> lines = lines_of(read_file(kMixedSession));
    // Quotes the file's own line by its number counted from 1, so the expected text follows the
    // data file. at() throws if the file has fewer lines.
    const auto report = [&](std::size_t line_number, const std::string& message) {
        return "Błąd przetwarzania linii: " + lines.at(line_number - 1) + " - " + message + "\n";
    };
    EXPECT_EQ(loaded.errors, report(11, "Unknown StreamType: BOOK_TICKER") + report(12, "Unknown Market: spot") +
                                 report(13, "invalid stoi argument") + report(15, "Unknown StreamType: StreamType") +
                                 report(16, "invalid stod argument") +
                                 report(17, "Row has no cell for column `Symbol`") +
                                 report(18, "Unknown Market:  SPOT"));
}

TEST(IngestHeaderMappedLoad, ReaderAgreesWithDecodingEachRowOnItsOwn) {
    const std::vector<std::string> lines = lines_of(read_file(kMixedSession));
    const CSVHeader header(lines.at(2));
    std::vector<std::string> expected_entries;
    std::string expected_errors;
    for (std::size_t i = 3; i < lines.size(); ++i) {
        // The loader's rule, repeated here: empty lines and lines that begin with # are neither
        // rows nor errors.
        if (lines[i].empty() || lines[i][0] == '#') continue;
        try {
            // A bad row must not affect the next one, so decoding a line alone has to give the
            // same record or message as reading it in sequence. Entries and errors are collected
            // apart, each in file order, like the two parts of Loaded.
            expected_entries.push_back(describe(decode_header_mapped_row(lines[i], header)));
        } catch (const std::exception& error) {
            expected_errors += "Błąd przetwarzania linii: " + lines[i] + " - " + error.what() + "\n";
        }
    }
    const Loaded loaded = load(kMixedSession);
    EXPECT_EQ(loaded.entries, expected_entries);
    EXPECT_EQ(loaded.errors, expected_errors);
}

TEST(IngestHeaderMappedLoad, CarriageReturnLineFeedLinesLoadAlike) {
    // The added "\r" is a carriage return at the very end with no line feed behind it, and it must
    // make neither a row nor a report. Equal errors also show that the quoted lines end before
    // their carriage return.
    const TempFile crlf("mixed_session_crlf.csv", with_crlf(read_file(kMixedSession)) + "\r");
    const Loaded expected = load(kMixedSession);
    const Loaded loaded = load(crlf.path());
    EXPECT_EQ(loaded.entries, expected.entries);
    EXPECT_EQ(loaded.errors, expected.errors);
}

// content is the whole file, entries the records as text, and errors the full text of the reports;
// an empty errors means that nothing may be reported.
struct SmallFileCase {
    std::string content;
    std::vector<std::string> entries;
    std::string errors;
};

TEST(IngestHeaderMappedLoad, HeaderCommentsAndBadBytes) {
    const std::string header = "StreamType,Market,TimestampOfReceive,IsAsk,Price,Quantity";
    const std::string row = "DEPTH_SNAPSHOT,SPOT,7,1,2.5,3";
    // The text of the one good record, which the cases repeat as often as the good row should
    // load.
    const std::string level =
        describe(DifferenceDepthEntry{.timestamp_of_receive = 7, .is_ask = true, .price = 2.5, .quantity = 3});
    const std::string missing_stream_type = " - CSVHeader: brak kolumny `StreamType`\n";
    // The first line that is neither empty nor a comment is the header, whatever it holds. With
    // two data rows and no header, the first is used up as names and the second fails for lack of
    // StreamType, hence one report. A wrong header does not stop the load: each later row is tried
    // and reported by itself. The long cases show that a line of three million bytes loads and
    // that a report quotes such a line whole.
    const SmallFileCase cases[] = {
        {"", {}, ""},
        {"#a\n\n#b", {}, ""},
        {header + "\n", {}, ""},
        {"\n# comment\n\n" + header + "\n#\n\n" + row + "\n", {level}, ""},
        {header + ",\n" + row + "\n", {level}, ""},  // a trailing comma names an empty column
        // A repeated column: the first one is read.
        {"StreamType,Market,TimestampOfReceive,IsAsk,Price,Quantity,Price\n" + row + ",99\n", {level}, ""},
        // Without a header row the first data row is taken for it.
        {row + "\n" + row + "\n", {}, "Błąd przetwarzania linii: " + row + missing_stream_type},
        // A byte-order mark belongs to the first name.
        {"\xEF\xBB\xBF" + header + "\n" + row + "\n" + row + "\n",
         {},
         "Błąd przetwarzania linii: " + row + missing_stream_type + "Błąd przetwarzania linii: " + row +
             missing_stream_type},
        // Only rows that read a missing column fail.
        {"StreamType,Market,TimestampOfReceive,IsAsk,Price,Quantity,Symbol\n" + row +
             ",S\nDEPTH_SNAPSHOT,COIN_M_FUTURES,7,1,2.5,3,S\n" + row + "\n",
         {level, level},
         "Błąd przetwarzania linii: DEPTH_SNAPSHOT,COIN_M_FUTURES,7,1,2.5,3,S - CSVHeader: brak kolumny "
         "`TransactionTime`\n"},
        // A line holding a NUL byte is quoted whole; the message stops at the NUL.
        {header + "\nDEPTH_SNAPSHOT,SP\0OT,7,1,2.5,3\n"s + row,
         {level},
         "Błąd przetwarzania linii: DEPTH_SNAPSHOT,SP\0OT,7,1,2.5,3 - Unknown Market: SP\n"s},
        {header + "\n" + row + "\n\xFF\xFE,\xC3\n" + row + "\n",
         {level, level},
         "Błąd przetwarzania linii: \xFF\xFE,\xC3 - Unknown StreamType: \xFF\xFE\n"},
        // A line of megabytes, and a comment line of megabytes.
        {header + "\n#" + std::string(3'000'000, 'c') + "\n" + row + "," + std::string(3'000'000, 'x') + "\n" + row,
         {level, level},
         ""},
        {header + "\nDEPTH_SNAPSHOT,SPOT," + std::string(3'000'000, '9') + ",1,2.5,3\n" + row,
         {level},
         "Błąd przetwarzania linii: DEPTH_SNAPSHOT,SPOT," + std::string(3'000'000, '9') +
             ",1,2.5,3 - stoll argument out of range\n"},
    };
    for (const SmallFileCase& c : cases) {
        const TempFile file("small.csv", c.content);
        const Loaded loaded = load(file.path());
        // The content is cut to 200 bytes in the failure text because some cases are megabytes
        // long.
        EXPECT_EQ(loaded.entries, c.entries) << c.content.substr(0, 200);
        EXPECT_EQ(loaded.errors, c.errors) << c.content.substr(0, 200);
    }
}

TEST(IngestHeaderMappedLoad, PathsThatCannotBeOpenedFailAndPrintNothing) {
    // Capturing has to begin before the loads. GetCapturedStderr below ends it and returns what
    // was printed in between: the error must travel by exception alone.
    testing::internal::CaptureStderr();
    // The second path is a directory. On POSIX systems opening one for reading can succeed and the
    // reading fails later, yet it has to be refused with the same message as a file that does not
    // exist.
    for (const std::string& path : {testing::TempDir() + "missing dir/session.csv", testing::TempDir()}) {
        try {
            load_header_mapped_csv(path);
            ADD_FAILURE() << "loaded " << path;
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(error.what(), "Nie można otworzyć pliku: " + path);
        }
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(IngestHeaderMappedReader, EachRowStartsFromDefaults) {
    // A coin-margined depth update fills fields that a spot one leaves alone,
    // and a spot trade one that a futures trade leaves alone.
    const TempFile file(
        "reuse.csv",
        join(kColumns) + "\n" +
            row_of(with(kDepthCells, {{"StreamType", "DIFFERENCE_DEPTH_STREAM"}, {"Market", "COIN_M_FUTURES"}})) +
            "\n" + row_of(with(kDepthCells, {{"StreamType", "DEPTH_SNAPSHOT"}, {"Market", "SPOT"}})) + "\n" +
            row_of(with(kTradeCells, {{"StreamType", "TRADE_STREAM"}, {"Market", "SPOT"}})) + "\n" +
            row_of(with(kTradeCells, {{"StreamType", "TRADE_STREAM"}, {"Market", "USD_M_FUTURES"}})) + "\n");
    // The file holds four rows with cells filled for all columns of their record type, so a value
    // such as 14 under TransactionTime is present even where the kind must not read it. The checks
    // look at fields that an earlier row has filled or that this row must skip.
    HeaderMappedReader reader(file.path());
    const DecodedRow* row = reader.next();
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->depth.ps_unknown_field, "ps");
    row = reader.next();
    ASSERT_NE(row, nullptr);
    EXPECT_FALSE(row->is_trade);
    EXPECT_EQ(row->depth.ps_unknown_field, "");
    EXPECT_EQ(row->depth.stream, "");
    EXPECT_EQ(row->depth.transaction_time, 0);
    EXPECT_EQ(row->depth.final_update_id_in_last_stream, 0);
    row = reader.next();
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->trade.m_unknown_parameter, "m");
    row = reader.next();
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(row->is_trade);
    // The spot trade before it left "m" here, and this row's own cell is "m" as well; a futures
    // trade must show neither.
    EXPECT_EQ(row->trade.m_unknown_parameter, "");
    EXPECT_EQ(row->trade.x_unknown_parameter, "x");
    EXPECT_EQ(reader.next(), nullptr);
}

// Every field of a row set away from its default, so that a reset that
// forgets one shows.
DepthRow filled_depth_row() { return {1, "s", "e", 2, 3, "y", 4, 5, 6, true, 7.5, 8.5, "p"}; }

// Values are given by position, so they follow the order of the fields in TradeRow. A new field
// needs a value here other than its default and a place in the tuple below, or a reset that
// forgets it goes unnoticed.
TradeRow filled_trade_row() { return {1, "s", "e", 2, 3, "y", 4, 5.5, 6.5, true, "m", "x"}; }

TEST(IngestRowViews, ResetRowsEqualFreshOnes) {
    DepthRow depth = filled_depth_row();
    reset_row(depth);
    const DepthRow fresh_depth;
    // Lists the fields by name and compares them as one value; a field left out of this tuple
    // takes no part in the check.
    const auto depth_fields = [](const DepthRow& r) {
        return std::tuple(r.timestamp_of_receive, r.stream, r.event_type, r.event_time, r.transaction_time, r.symbol,
                          r.first_update_id, r.final_update_id, r.final_update_id_in_last_stream, r.is_ask, r.price,
                          r.quantity, r.ps_unknown_field);
    };
    // Shows first that the filled row differs from a fresh one; otherwise the comparison after the
    // reset could pass without reset_row doing anything.
    EXPECT_NE(depth_fields(filled_depth_row()), depth_fields(fresh_depth));
    EXPECT_EQ(depth_fields(depth), depth_fields(fresh_depth));

    TradeRow trade = filled_trade_row();
    reset_row(trade);
    const TradeRow fresh_trade;
    const auto trade_fields = [](const TradeRow& r) {
        return std::tuple(r.timestamp_of_receive, r.stream, r.event_type, r.event_time, r.transaction_time, r.symbol,
                          r.trade_id, r.price, r.quantity, r.is_buyer_market_maker, r.m_unknown_parameter,
                          r.x_unknown_parameter);
    };
    EXPECT_NE(trade_fields(filled_trade_row()), trade_fields(fresh_trade));
    EXPECT_EQ(trade_fields(trade), trade_fields(fresh_trade));
}

// The names are matched exactly: same-length near misses, other sets' names,
// prefixes and the empty text fail with the text in the message.
TEST(IngestMarketNames, OnlyTheExactNamesMatch) {
    const std::pair<std::string_view, Market> markets[] = {
        {"SPOT", Market::SPOT}, {"USD_M_FUTURES", Market::USD_M_FUTURES}, {"COIN_M_FUTURES", Market::COIN_M_FUTURES}};
    for (const auto& [text, market] : markets) EXPECT_EQ(market_from_text(text), market) << text;
    const std::pair<std::string_view, StreamType> types[] = {
        {"DIFFERENCE_DEPTH_STREAM", StreamType::DIFFERENCE_DEPTH_STREAM},
        {"TRADE_STREAM", StreamType::TRADE_STREAM},
        {"DEPTH_SNAPSHOT", StreamType::DEPTH_SNAPSHOT},
        {"FINAL_DEPTH_SNAPSHOT", StreamType::FINAL_DEPTH_SNAPSHOT}};
    for (const auto& [text, type] : types) EXPECT_EQ(stream_type_from_text(text), type) << text;

    // Both parsers get this list. Several entries differ from a real name in the last character
    // alone, such as USD_M_FUTUREZ, so a match by length and leading part would show.
    // COIN_M_FUTURES and DEPTH_SNAPSHOT are real names in one set and misses in the other, which
    // is why the loop below skips each of them for one parser.
    const std::string_view misses[] = {"",
                                       "spot",
                                       "SPOt",
                                       "SPOTS",
                                       "SPO",
                                       "USD_M_FUTURES ",
                                       "USD_M_FUTUREZ",
                                       "COIN_M_FUTURE_",
                                       "DEPTH_SNAPSHOT",
                                       "DIFFERENCE_DEPTH_STREAm",
                                       "TRADE_STREAN",
                                       "COIN_M_FUTURES",
                                       "FINAL_DEPTH_SNAPSHOTS",
                                       "FINAL_DEPTH_SNAPSHOt",
                                       "TRADE"};
    // parse has a deduced type so that the same check takes both functions, which return different
    // types. The message must be lead followed by the whole text; for the empty text it is lead
    // alone, with its closing blank.
    auto expect_rejected = [](auto parse, std::string_view text, const std::string& lead) {
        try {
            parse(text);
            ADD_FAILURE() << lead << "matched: " << text;
        } catch (const std::invalid_argument& error) {
            EXPECT_EQ(error.what(), lead + std::string(text));
        }
    };
    for (const std::string_view text : misses) {
        if (text != "COIN_M_FUTURES") expect_rejected(market_from_text, text, "Unknown Market: ");
        if (text != "DEPTH_SNAPSHOT") expect_rejected(stream_type_from_text, text, "Unknown StreamType: ");
    }
}

}  // namespace
}  // namespace tessaline

namespace tessaline {
namespace {

// A part read with OnFailure::Stop (ahead, on a helper thread) that finds the
// file shrunk stops where it ended, so that the reader that reports, taking
// over there, finds and reports the same early end.
TEST(IngestHeaderMappedLoad, AStoppingPartHandsATruncatedEndToAReportingReader) {
    const std::string header = "StreamType,Market,TimestampOfReceive,IsAsk,Price,Quantity";
    std::string content = header + "\n";
    // The rows are all alike, 29 characters and a line feed, so a byte offset can be worked out
    // from a row count: 200,000 rows take 6,000,000 bytes.
    for (int i = 0; i < 200'000; ++i) content += "DEPTH_SNAPSHOT,SPOT,7,1,2.5,3\n";  // 30 bytes a row
    const TempFile file("shrinks_mapped.csv", content);
    HeaderMappedReader whole(file.path());
    // The header has to be read before position() is taken, so that start is the first byte after
    // it. It must also come before part is built, since part begins behind the header and is given
    // its columns through whole.
    ASSERT_TRUE(whole.read_header());
    const std::uint64_t start = whole.lines().position();
    HeaderMappedReader part(whole, start, LineReader::kToEnd, HeaderMappedReader::OnFailure::Stop);
    // One row is read while the file is still complete, so the shrinking happens under a reader
    // already at work.
    ASSERT_NE(part.next(), nullptr);
    constexpr std::uint64_t kRowBytes = 30;
    const std::uint64_t cut = start + 100'000 * kRowBytes + 12;  // inside a row
    // Cuts the file on disk while the readers are in use. The 12 bytes left of row 100,001 read
    // DEPTH_SNAPSH, with no line feed after them.
    ASSERT_EQ(::truncate(file.path().c_str(), static_cast<off_t>(cut)), 0);
    std::uint64_t rows = 1;
    while (part.next() != nullptr) ++rows;
    EXPECT_EQ(rows, 100'000u);
    // The stop lies at the start of the cut row, not at the new end of the file 12 bytes further
    // on, so the next reader meets the damaged row from its beginning.
    EXPECT_EQ(part.stopped_at(), start + 100'000 * kRowBytes);
    // Takes over where part stopped, again built from whole. It yields no row: the 12 bytes are
    // not handed out as a short row, and damage() tells the early end from an ordinary one.
    HeaderMappedReader rest(whole, part.stopped_at(), LineReader::kToEnd, HeaderMappedReader::OnFailure::Report);
    EXPECT_EQ(rest.next(), nullptr);
    EXPECT_EQ(rest.damage(), StreamDamage::Truncated);
}

}  // namespace
}  // namespace tessaline
