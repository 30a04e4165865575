// Reading a header-mapped file in two halves at once must give what one
// reader going through it gives: the same events in the same order, and the
// same reports of undecodable rows in the same order, wherever the halves
// meet and wherever the bad rows lie. A log drained gives its events in
// order, across its blocks, and is empty afterwards, also when the visit
// stops it with an exception.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "ingest/header_mapped_loader.hpp"
#include "ingest/line_reader.hpp"
#include "replay/engine/load_events.hpp"
#include "test_support.hpp"

namespace tessaline {
namespace {

using test_support::TempFile;

const char* const kHeader = test_support::kHeaderMappedHeader;

std::string depth_row(std::mt19937_64& random) {
    return "DIFFERENCE_DEPTH_STREAM,COIN_M_FUTURES,1723161254624,btcusd_perp@depth@0ms,depthUpdate,"
           "1723161255894,1723161255888,BTCUSD_PERP,1000788380235,1000788380263,1000788380234," +
           std::to_string(random() % 2) + ",6188" + std::to_string(random() % 10) + "." +
           std::to_string(random() % 10) + "," + std::to_string(random() % 400) + ",BTCUSD,,,,";
}

std::string trade_row(std::mt19937_64& random) {
    return "TRADE_STREAM,COIN_M_FUTURES,1723161254541,btcusd_perp@trade,trade,1723161255807,1723161255803,"
           "BTCUSD_PERP,,,,,61893.3,11,,880918193," +
           std::to_string(random() % 2) + ",,MARKET";
}

// Rows that do not decode, each for a different reason.
std::string bad_row(std::mt19937_64& random) {
    switch (random() % 5) {
        case 0: return "DIFFERENCE_DEPTH_STREAM,COIN_M_FUTURES,x17231";
        case 1: return "NO_SUCH_STREAM,COIN_M_FUTURES,1,,,,,,,,,0,1.0,1.0,,,,,";
        case 2: {
            std::string row = depth_row(random);
            row.replace(row.find(",BTCUSD,"), 1, ",1e999999,");  // a price out of range
            return row;
        }
        case 3: return "TRADE_STREAM,COIN_M_FUTURES,1723161254541";
        default: return "garbage \xff\xfe";
    }
}

// A file of `rows` lines: mostly good rows, some bad ones, comments and
// empty lines, CR LF or LF line ends, with or without a last line end.
std::string generate_file(std::mt19937_64& random, int rows) {
    const bool crlf = random() % 3 == 0;
    const char* const end = crlf ? "\r\n" : "\n";
    std::string text;
    if (random() % 2 == 0) text += std::string("# recorded by a test") + end + end;
    text += std::string(kHeader) + end;
    const auto bad_per_thousand = random() % 4 == 0 ? 0 : random() % 150;
    for (int i = 0; i < rows; ++i) {
        const auto roll = random() % 1000;
        if (roll < bad_per_thousand) {
            text += bad_row(random);
        } else if (roll < bad_per_thousand + 10) {
            text += roll % 2 == 0 ? "" : "# a comment";
        } else if (roll % 5 == 0) {
            text += trade_row(random);
        } else {
            text += depth_row(random);
        }
        if (i + 1 < rows || random() % 2 == 0) text += end;
    }
    return text;
}

struct Read {
    std::vector<std::uint64_t> events;  // price and quantity bits, kind and flag of every event
    std::string reports;
};

Read read(const std::string& path, std::uint64_t min_split_bytes) {
    testing::internal::CaptureStderr();
    const EventLog log = load_events(path, min_split_bytes);
    Read result;
    result.reports = testing::internal::GetCapturedStderr();
    log.for_each([&](const ReplayEvent& event) {
        result.events.push_back(std::bit_cast<std::uint64_t>(event.price));
        result.events.push_back(std::bit_cast<std::uint64_t>(event.quantity));
        result.events.push_back(static_cast<std::uint64_t>(event.kind) * 2 + event.is_buyer_market_maker);
    });
    EXPECT_EQ(log.size() * 3, result.events.size());
    return result;
}

TEST(EventLog, DrainVisitsEveryEventInOrderAndEmptiesTheLog) {
    struct Case {
        const char* name;
        std::size_t events;
        std::size_t throw_at;  // the visit throws at this event; events: never
    };
    const std::size_t block = EventLog::kBlockEvents;
    const Case cases[] = {{"empty", 0, 0},
                          {"one block", 10, 10},
                          {"block boundary", 2 * block, 2 * block},
                          {"three blocks, the last partly filled", 2 * block + 7, 2 * block + 7},
                          {"stopped in the second block", 2 * block + 7, block + 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EventLog log;
        EventLog later;
        for (std::size_t i = 0; i < c.events; ++i) {
            (i < c.events / 2 ? log : later).push_back({static_cast<double>(i), 1.0, EventKind::Bid, false});
        }
        log.append(std::move(later));
        std::size_t seen = 0;
        bool stopped = false;
        try {
            log.drain([&](const ReplayEvent& event) {
                if (seen == c.throw_at) throw std::runtime_error("stop");
                ASSERT_EQ(event.price, static_cast<double>(seen));
                ++seen;
            });
        } catch (const std::runtime_error&) {
            stopped = true;
        }
        EXPECT_EQ(stopped, c.throw_at < c.events);
        EXPECT_EQ(seen, std::min(c.events, c.throw_at));
        EXPECT_EQ(log.size(), 0u);
        std::size_t left = 0;
        log.for_each([&](const ReplayEvent&) { ++left; });
        EXPECT_EQ(left, 0u);
    }
}

TEST(LoadEvents, TwoHalvesReadAsOneReader) {
    std::mt19937_64 random(17);
    std::size_t reports = 0;
    for (int file = 0; file < 300; ++file) {
        const int rows = 1 + static_cast<int>(random() % 200);
        const TempFile csv("halves.csv", generate_file(random, rows));
        const Read whole = read(csv.path(), LineReader::kToEnd);
        const Read halves = read(csv.path(), 1);
        ASSERT_EQ(whole.events, halves.events) << "file " << file;
        ASSERT_EQ(whole.reports, halves.reports) << "file " << file;
        reports += whole.reports.size();
    }
    EXPECT_GT(reports, 0u);
}

TEST(LoadEvents, FilesWithoutRowsOrHeader) {
    const char* const texts[] = {"", "\n\n", "# only a comment\n", kHeader, "StreamType\n\n\n"};
    for (const char* text : texts) {
        const TempFile csv("empty.csv", text);
        EXPECT_EQ(read(csv.path(), 1).events.size(), 0u) << text;
        EXPECT_EQ(read(csv.path(), 1).reports, "") << text;
    }
}

// The events keep only what the book reads, and the ids, times and texts are
// only checked; yet every row that fails to load in full must fail here
// too, with the same report. Each id, time or text cell of a row is replaced
// by a bad or odd token with a chance of one in three; some rows are cut
// short at a cell boundary; and each column in turn is missing from the
// header of one file.
TEST(LoadEvents, RowsFailAsTheyDoWhenLoadedInFull) {
    const std::string_view columns[] = {"TimestampOfReceive",        "Stream",  "EventType",      "EventTime",
                                        "TransactionTime",           "Symbol",  "FirstUpdateId",  "FinalUpdateId",
                                        "FinalUpdateIdInLastStream", "TradeId", "PSUnknownField", "MUnknownParameter",
                                        "XUnknownParameter"};
    using namespace std::string_view_literals;
    const std::string_view tokens[] = {"x",
                                       "",
                                       "-",
                                       "+",
                                       " 12",
                                       "12x",
                                       "99999999999999999999",
                                       "9223372036854775808",
                                       "-9223372036854775809",
                                       "1723161254624x",
                                       "17231612546245x9",
                                       "123456789012345678",
                                       "1234567",
                                       "0x10",
                                       "\t7",
                                       "00000000000000000001",
                                       "x1723161254624",
                                       "+-1723161254624",
                                       "\0"
                                       "1723161254624"sv,
                                       "        "};
    const char* const kinds[] = {"DIFFERENCE_DEPTH_STREAM", "DEPTH_SNAPSHOT", "TRADE_STREAM"};
    const char* const markets[] = {"SPOT", "USD_M_FUTURES", "COIN_M_FUTURES"};
    std::mt19937_64 random(23);
    std::size_t reports = 0;
    for (int file = 0; file < 60; ++file) {
        std::vector<std::string> header;
        for (std::string_view rest = kHeader; !rest.empty();) {
            const std::size_t comma = std::min(rest.find(','), rest.size());
            header.emplace_back(rest.substr(0, comma));
            rest.remove_prefix(std::min(comma + 1, rest.size()));
        }
        if (file % 3 == 2) header.erase(header.begin() + (file / 3) % static_cast<int>(header.size()));
        std::string text;
        for (std::size_t i = 0; i < header.size(); ++i) text += (i ? "," : "") + header[i];
        text += "\n";
        for (int row = 0; row < 200; ++row) {
            // A row in the file's column order, every cell plausible for its column.
            std::vector<std::string> cells;
            const char* const kind = kinds[random() % 3];
            for (const std::string& name : header) {
                std::string cell = name == "StreamType"           ? kind
                                   : name == "Market"             ? markets[random() % 3]
                                   : name == "IsAsk"              ? std::to_string(random() % 2)
                                   : name == "Price"              ? "6188" + std::to_string(random() % 10) + ".5"
                                   : name == "Quantity"           ? "0." + std::to_string(random() % 1000)
                                   : name == "IsBuyerMarketMaker" ? std::to_string(random() % 2)
                                   : name.find("Id") != std::string::npos || name.find("Time") != std::string::npos
                                       ? std::to_string(1000000000000 + random() % 9000000000000)
                                       : std::string("btcusdt@depth");
                const bool checked_only = std::find(std::begin(columns), std::end(columns), name) != std::end(columns);
                if (checked_only && random() % 3 == 0) cell = tokens[random() % std::size(tokens)];
                cells.push_back(cell);
            }
            // Now and then a row ends early, after a cell, with or without its comma.
            if (random() % 8 == 0) cells.resize(1 + random() % cells.size());
            std::string line;
            for (std::size_t i = 0; i < cells.size(); ++i) line += (i ? "," : "") + cells[i];
            if (cells.size() < header.size() && random() % 2 == 0) line += ",";
            text += line + "\n";
        }
        const TempFile csv("fields.csv", text);
        testing::internal::CaptureStderr();
        const DecodedEntryList entries = load_header_mapped_csv(csv.path());
        const std::string full_reports = testing::internal::GetCapturedStderr();
        const Read events = read(csv.path(), 1);
        ASSERT_EQ(events.reports, full_reports) << "file " << file;
        std::vector<std::uint64_t> expected;
        for (const DecodedEntry& entry : entries) {
            const ReplayEvent event = to_replay_event(entry);
            expected.push_back(std::bit_cast<std::uint64_t>(event.price));
            expected.push_back(std::bit_cast<std::uint64_t>(event.quantity));
            expected.push_back(static_cast<std::uint64_t>(event.kind) * 2 + event.is_buyer_market_maker);
        }
        ASSERT_EQ(events.events, expected) << "file " << file;
        reports += full_reports.size();
    }
    EXPECT_GT(reports, 0u);
}

TEST(LoadEvents, MissingFileIsReported) {
    try {
        load_events("/nonexistent/tessaline/file.csv", 1);
        FAIL() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Nie można otworzyć pliku: /nonexistent/tessaline/file.csv");
    }
}

}  // namespace
}  // namespace tessaline
