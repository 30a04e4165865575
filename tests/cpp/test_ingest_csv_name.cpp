// Market and stream type from a positional file's name.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <string_view>

#include "ingest/csv_name.hpp"

namespace tessaline {
namespace {

struct NameCase {
    std::string_view path;
    Market market;
    StreamType stream_type;
};

TEST(IngestCsvName, ReadsMarketAndStreamTypeFromTheFileName) {
    const NameCase cases[] = {
        {"difference_depth_usd_m_futures_btcusdt_part1.csv", Market::USD_M_FUTURES,
         StreamType::DIFFERENCE_DEPTH_STREAM},
        {"/data/2024/difference_depth_usd_m_futures_btcusdt_part1.csv", Market::USD_M_FUTURES,
         StreamType::DIFFERENCE_DEPTH_STREAM},
        {"trade_coin_m_futures_btcusd_perp_part1.csv", Market::COIN_M_FUTURES, StreamType::TRADE_STREAM},
        {"depth_snapshot_spot_ethusdt_part1.csv", Market::SPOT, StreamType::DEPTH_SNAPSHOT},
        // The first word found in the order of the checks decides.
        {"usd_m_futures_spot_trade_x.csv", Market::USD_M_FUTURES, StreamType::TRADE_STREAM},
        {"coin_m_futures_spot_trade_x.csv", Market::COIN_M_FUTURES, StreamType::TRADE_STREAM},
        {"spot_difference_depth_trade_x.csv", Market::SPOT, StreamType::DIFFERENCE_DEPTH_STREAM},
        {"spot_depth_snapshot_trade_x.csv", Market::SPOT, StreamType::TRADE_STREAM},
        // Words inside longer words count.
        {"hotspot_trades_x.csv", Market::SPOT, StreamType::TRADE_STREAM},
        {"spottrade_a_b.csv", Market::SPOT, StreamType::TRADE_STREAM},
        // Only the last component counts, after either kind of slash.
        {"C:\\usd_m_futures\\spot_trade_x_y.csv", Market::SPOT, StreamType::TRADE_STREAM},
        {"trade/usd_m_futures/spot_depth_snapshot_x.csv", Market::SPOT, StreamType::DEPTH_SNAPSHOT},
        {"dir\\sub/spot_trade_x.csv", Market::SPOT, StreamType::TRADE_STREAM},
        // Only a lower-case ".csv" is removed, and once; the file need not end in it.
        {"a_spot_trade_b.CSV", Market::SPOT, StreamType::TRADE_STREAM},
        {"x_spot_trade.csv.csv", Market::SPOT, StreamType::TRADE_STREAM},
        {"spot_trade_x", Market::SPOT, StreamType::TRADE_STREAM},
        // Empty tokens count: two adjacent underscores, a leading underscore.
        {"a__spot_trade", Market::SPOT, StreamType::TRADE_STREAM},
        {"spot__trade", Market::SPOT, StreamType::TRADE_STREAM},
        {"_spot_trade.csv", Market::SPOT, StreamType::TRADE_STREAM},
        // A compressed copy names the layout of the plain file.
        {"difference_depth_spot_btcusdt_20240808.csv.gz", Market::SPOT, StreamType::DIFFERENCE_DEPTH_STREAM},
        {"dir/trade_coin_m_futures_btcusd_perp_x.csv.zst", Market::COIN_M_FUTURES, StreamType::TRADE_STREAM},
        {"depth_snapshot_usd_m_futures_x_y.gz", Market::USD_M_FUTURES, StreamType::DEPTH_SNAPSHOT},
    };
    for (const NameCase& c : cases) {
        const CSVNameInfo info = parse_csv_name(c.path);
        EXPECT_EQ(info.market, c.market) << c.path;
        EXPECT_EQ(info.stream_type, c.stream_type) << c.path;
    }
}

struct FailureCase {
    std::string_view path;
    std::string_view message;
};

TEST(IngestCsvName, BrokenNamesFailWithTheFirstFailingCheck) {
    const FailureCase cases[] = {
        {"SPOT_TRADE_a_b.csv", "Unknown market in CSV name: SPOT_TRADE_a_b"},
        {"spot/trade/x.csv", "Unknown market in CSV name: x"},
        {"data/", "Unknown market in CSV name: "},
        {"data\\", "Unknown market in CSV name: "},
        {"", "Unknown market in CSV name: "},
        {".csv", "Unknown market in CSV name: "},
        {"usd_m_futures_book_x.csv", "Unknown stream type in CSV name: usd_m_futures_book_x"},
        {"trade/spot_depth_x.csv", "Unknown stream type in CSV name: spot_depth_x"},
        {"spot_TRADE_x.csv", "Unknown stream type in CSV name: spot_TRADE_x"},
        // Market, then stream type, then token count.
        {"spot_x.csv", "Unknown stream type in CSV name: spot_x"},
        {"trade.csv", "Unknown market in CSV name: trade"},
        {"spot_trade.csv", "CSV name format is incorrect: spot_trade"},
        {"spottrade_x.csv", "CSV name format is incorrect: spottrade_x"},
        {"spottrade.csv", "CSV name format is incorrect: spottrade"},
        // An underscore at the very end opens no token.
        {"spot_trade_.csv", "CSV name format is incorrect: spot_trade_"},
        {"x/spot_trade_", "CSV name format is incorrect: spot_trade_"},
        // The message quotes the name's bytes as they are.
        {"spot\xFF_trade\xC3\xA9", "CSV name format is incorrect: spot\xFF_trade\xC3\xA9"},
        // One compression ending goes, then ".csv"; upper case stays.
        {"spot_trade.csv.gz", "CSV name format is incorrect: spot_trade"},
        {"spot_trade.csv.zst", "CSV name format is incorrect: spot_trade"},
        {"spot_trade.csv.gz.gz", "CSV name format is incorrect: spot_trade.csv.gz"},
        {"spot_trade.csv.GZ", "CSV name format is incorrect: spot_trade.csv.GZ"},
        {"trade.gz", "Unknown market in CSV name: trade"},
    };
    for (const FailureCase& c : cases) {
        try {
            parse_csv_name(c.path);
            ADD_FAILURE() << "no error for " << c.path;
        } catch (const std::invalid_argument& error) {
            EXPECT_EQ(std::string_view(error.what()), c.message) << c.path;
        }
    }
}

}  // namespace
}  // namespace tessaline
