// The whole replay, against a plain one built from the loaders' reference
// decoders, the pointer book (OrderBook) and the metric formulas written out.
//
// Input byte 0 chooses the mode, the rest is the file:
//   below 0x80: a header-mapped file. compute_variables with all eight metric
//     names must give the reference rows bit for bit (or fail with the
//     reference's metric error), print the three timing lines, write the
//     same rows to the diagnostic CSV in the default number format, and
//     report the same undecodable rows; compute_metrics_entry must agree too;
//     compute_backtest must report the same rows and print the timing lines.
//   0x80 and above: a positional file under layout (byte 0 % 9);
//     compute_final_depth_snapshot must return copies of the reference book's
//     levels, bids then asks, every field equal.

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "book/order_book.hpp"
#include "fuzz_support.hpp"
#include "ingest/csv_name.hpp"
#include "metrics/compute_metrics.hpp"
#include "metrics/market_state.hpp"
#include "metrics/metric_variables.hpp"
#include "reference_decoding.hpp"
#include "replay/order_book_session_simulator.hpp"

namespace {

using tessaline::DecodedEntry;
using tessaline::DecodedEntryList;
using tessaline::DifferenceDepthEntry;
using tessaline::OrderBookMetricsEntry;
using tessaline::fuzz::bits_of;
using tessaline::fuzz::expect_equal;

// The order matters: reference_csv builds its header from this list and writes the values in the
// same sequence, with the aggressor flag last.
const std::vector<std::string> kAllVariables = {"bestAsk",        "bestBid",         "midPrice", "bestVolumeImbalance",
                                                "queueImbalance", "volumeImbalance", "gap",      "isAggressorAsk"};

// The doubles go through bits_of rather than number_text, whose six digits would make nearby
// values look alike.
std::string show(const OrderBookMetricsEntry& row) {
    return bits_of(row.best_ask) + " " + bits_of(row.best_bid) + " " + bits_of(row.mid_price) + " " +
           bits_of(row.best_volume_imbalance) + " " + bits_of(row.queue_imbalance) + " " +
           bits_of(row.volume_imbalance) + " " + bits_of(row.gap) + (row.is_aggressor_ask ? " 1\n" : " 0\n");
}

// The row count comes first, so lists of different length differ from their first line on.
std::string show(const std::vector<OrderBookMetricsEntry>& rows) {
    std::string text = std::to_string(rows.size()) + " rows\n";
    for (const OrderBookMetricsEntry& row : rows) text += show(row);
    return text;
}

// The eight metrics of a state, written out from their definitions; nullopt
// when no row is due. Throws std::runtime_error with the system's message.
std::optional<OrderBookMetricsEntry> reference_metrics(const tessaline::OrderBook& book,
                                                       const tessaline::TradeEntry* trade) {
    const auto& asks = book.asks;
    const auto& bids = book.bids;
    // Two levels per side are needed because the gap reads index 1 on both; an empty or one-level
    // side, or no trade so far, gives no row.
    if (asks.size() < 2 || bids.size() < 2 || trade == nullptr) return std::nullopt;
    OrderBookMetricsEntry row;
    row.best_ask = asks[0]->price;
    row.best_bid = bids[0]->price;
    row.mid_price = (asks[0]->price + bids[0]->price) * 0.5;
    row.best_volume_imbalance = (bids[0]->quantity - asks[0]->quantity) / (bids[0]->quantity + asks[0]->quantity);
    // The sizes become doubles before subtracting, since the unsigned difference would wrap: 2
    // bids and 3 asks must give -1 / 5 = -0.2.
    const double na = static_cast<double>(asks.size());
    const double nb = static_cast<double>(bids.size());
    row.queue_imbalance = (nb - na) / (nb + na);
    // Both sums run from index 0 upward. Floating-point addition depends on order, and the rows
    // are compared bit for bit, so another order could report a false difference.
    double bid_volume = 0.0;
    for (const DifferenceDepthEntry* level : bids) bid_volume += level->quantity;
    double ask_volume = 0.0;
    for (const DifferenceDepthEntry* level : asks) ask_volume += level->quantity;
    const double total = ask_volume + bid_volume;
    // The text is compared with the message from compute_metrics_entry and compute_variables, so
    // it must stay identical to theirs. A NaN total is not equal to 0.0 and goes on to produce a
    // row.
    if (total == 0.0) throw std::runtime_error("Total volume is zero, cannot calculate volume imbalance");
    row.volume_imbalance = (bid_volume - ask_volume) / total;
    // Second-level prices minus best prices: asks 100, 101 and bids 99, 97 give (101 + 97) - (99 +
    // 100) = -1. Regrouping the terms could change the rounding.
    row.gap = (asks[1]->price + bids[1]->price) - (bids[0]->price + asks[0]->price);
    // When the buyer is the market maker, the seller took the liquidity, hence the direct copy.
    row.is_aggressor_ask = trade->is_buyer_market_maker;
    return row;
}

// Uses six significant digits, so 1234567 becomes 1.23457e+06; the longest results still fit
// easily in the buffer.
std::string number_text(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// Each of the seven numbers is followed by a comma and the flag closes the line. With no rows, the
// header line alone remains.
std::string reference_csv(const std::vector<OrderBookMetricsEntry>& rows) {
    std::string text;
    for (std::size_t i = 0; i < kAllVariables.size(); ++i) text += (i ? "," : "") + kAllVariables[i];
    text += "\n";
    for (const OrderBookMetricsEntry& row : rows) {
        for (const double value : {row.best_ask, row.best_bid, row.mid_price, row.best_volume_imbalance,
                                   row.queue_imbalance, row.volume_imbalance, row.gap}) {
            text += number_text(value) + ",";
        }
        text += row.is_aggressor_ask ? "1\n" : "0\n";
    }
    return text;
}

// A file that cannot be opened yields a marker instead of an empty string, so the caller can tell
// "not written" from "written but empty".
std::string read_file(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "<no file>";
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The three timing lines: two millisecond counts and a non-negative elapsed count.
bool is_timing(const std::string& text) {
    // %n stores how many characters were read and is not counted in sscanf's result, hence 3 for
    // four arguments. If the text stops matching after the third number, consumed stays 0.
    long long start = 0;
    long long finish = 0;
    long long elapsed = -1;
    int consumed = 0;
    if (std::sscanf(text.c_str(), "Start timestamp (ms): %lld\nFinish timestamp (ms): %lld\nelapsed: %lld ms\n%n",
                    &start, &finish, &elapsed, &consumed) != 3) {
        return false;
    }
    // Requiring the whole length to be consumed rejects anything printed after the third line.
    return static_cast<std::size_t>(consumed) == text.size() && elapsed >= 0 && finish >= start;
}

// Expects the file to be at path already. The reference replay runs first and settles the expected
// rows or error; the simulator then runs twice on the same path, each time with its console output
// captured.
void check_header_mapped(const std::string& path, std::string_view file) {
    // The reference: decoded entries replayed through the pointer book.
    DecodedEntryList entries;
    std::string expected_reports;
    tessaline::fuzz::reference_header_mapped_load(file, entries, expected_reports);
    std::vector<OrderBookMetricsEntry> expected_rows;
    std::string expected_error;
    {
        tessaline::MarketState state;
        const tessaline::MetricFlags all = tessaline::variables_to_flags(kAllVariables);
        try {
            // Events are taken by reference because the book and last_trade are reached through
            // pointers; entries is declared outside this block so that it outlives the state.
            for (DecodedEntry& event : entries) {
                tessaline::apply_event(state, event);
                std::optional<OrderBookMetricsEntry> plain;
                std::string plain_error;
                // This error is caught on its own, or the outer handler would take it for the
                // reference's. If nothing is thrown, plain_error stays empty and fails the
                // comparison when the reference does throw.
                try {
                    plain = tessaline::compute_metrics_entry(state, all);
                } catch (const std::runtime_error& error) {
                    plain_error = error.what();
                }
                std::optional<OrderBookMetricsEntry> row;
                try {
                    row = reference_metrics(state.order_book, state.last_trade);
                } catch (const std::runtime_error& error) {
                    expect_equal("compute_metrics_entry error", error.what(), plain_error);
                    // Rethrowing ends the replay at the first metric error, which becomes
                    // expected_error; rows gathered before it are then not compared.
                    throw;
                }
                expect_equal("compute_metrics_entry", row ? show(*row) : "none", plain ? show(*plain) : "none");
                if (row) expected_rows.push_back(*row);
            }
        } catch (const std::runtime_error& error) {
            expected_error = error.what();
        }
    }

    // The path is the same for every input, so a file left by an earlier one is removed first.
    // Otherwise the "<no file>" check after an error would find the old file.
    const char* diagnostic = tessaline::diagnostic_csv_path();
    ::unlink(diagnostic);
    std::vector<OrderBookMetricsEntry> rows;
    std::string error;
    std::string printed;
    std::string reports;
    {
        const tessaline::fuzz::ConsoleCapture capture;
        // Catching inside the capture's block lets the printed text be read after a failure too,
        // while the capture still exists.
        try {
            rows = tessaline::OrderBookSessionSimulator().compute_variables(path, kAllVariables);
        } catch (const std::runtime_error& failure) {
            error = failure.what();
        }
        printed = capture.out();
        reports = capture.err();
    }
    expect_equal("compute_variables reports", expected_reports, reports);
    expect_equal("compute_variables error", expected_error, error);
    if (expected_error.empty()) {
        expect_equal("compute_variables rows", show(expected_rows), show(rows));
        if (!is_timing(printed)) tessaline::fuzz::disagreement("compute_variables timing lines", "", printed);
        expect_equal("compute_variables CSV", reference_csv(expected_rows), read_file(diagnostic));
    } else {
        // A metric error must surface before anything is printed or the CSV is created, so a
        // partial file counts as a disagreement.
        expect_equal("compute_variables output after an error", "", printed);
        expect_equal("compute_variables CSV after an error", "<no file>", read_file(diagnostic));
    }

    {
        const tessaline::fuzz::ConsoleCapture capture;
        // Runs even when expected_error is set, and without a handler: the backtest has to return
        // normally on input whose metrics fail.
        tessaline::OrderBookSessionSimulator().compute_backtest(path, kAllVariables);
        printed = capture.out();
        reports = capture.err();
    }
    expect_equal("compute_backtest reports", expected_reports, reports);
    if (!is_timing(printed)) tessaline::fuzz::disagreement("compute_backtest timing lines", "", printed);
}

// Wraps each level as the variant's alternative 0 so that describe can show it. The overload for
// pointers copies the pointed-to levels into the same form, which makes book and snapshot texts
// comparable.
std::string describe_levels(const std::vector<DifferenceDepthEntry>& levels) {
    DecodedEntryList list;
    for (const DifferenceDepthEntry& level : levels) list.emplace_back(std::in_place_index<0>, level);
    return tessaline::fuzz::describe(list);
}

std::string describe_levels(const std::vector<DifferenceDepthEntry*>& levels) {
    DecodedEntryList list;
    for (const DifferenceDepthEntry* level : levels) list.emplace_back(std::in_place_index<0>, *level);
    return tessaline::fuzz::describe(list);
}

// parse_csv_name receives only the path, so the name alone selects the decoding. Reordering the
// list changes which layout an existing input exercises.
constexpr const char* kLayouts[] = {
    "difference_depth_spot_btcusdt_fuzz.csv",
    "difference_depth_usd_m_futures_btcusdt_fuzz.csv",
    "difference_depth_coin_m_futures_btcusd_perp_fuzz.csv",
    "trade_spot_btcusdt_fuzz.csv",
    "trade_usd_m_futures_btcusdt_fuzz.csv",
    "trade_coin_m_futures_btcusd_perp_fuzz.csv",
    "depth_snapshot_spot_btcusdt_fuzz.csv",
    "depth_snapshot_usd_m_futures_btcusdt_fuzz.csv",
    "depth_snapshot_coin_m_futures_btcusd_perp_fuzz.csv",
};

// Only the state after the last event is compared, with no check per event. The entries are
// declared before the state and stay alive until its levels have been described.
void check_positional(const std::string& path, std::string_view file) {
    const tessaline::CSVNameInfo info = tessaline::parse_csv_name(path);
    DecodedEntryList entries;
    std::string expected_reports;
    tessaline::fuzz::reference_positional_load(info, file, entries, expected_reports);
    tessaline::MarketState state;
    for (DecodedEntry& event : entries) tessaline::apply_event(state, event);

    tessaline::FinalOrderBookSnapshot snapshot;
    std::string printed;
    std::string reports;
    {
        const tessaline::fuzz::ConsoleCapture capture;
        snapshot = tessaline::OrderBookSessionSimulator().compute_final_depth_snapshot(path);
        printed = capture.out();
        reports = capture.err();
    }
    // Reports are compared before the levels, so a row decoded differently shows up as such rather
    // than as a puzzling book.
    expect_equal("compute_final_depth_snapshot reports", expected_reports, reports);
    expect_equal("compute_final_depth_snapshot output", "", printed);
    expect_equal("compute_final_depth_snapshot bids", describe_levels(state.order_book.bids),
                 describe_levels(snapshot.bids));
    expect_equal("compute_final_depth_snapshot asks", describe_levels(state.order_book.asks),
                 describe_levels(snapshot.asks));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // A one-byte input is valid and stands for an empty file.
    const std::string_view file(reinterpret_cast<const char*>(data + 1), size - 1);
    if (data[0] < 0x80) {
        static const std::string path = tessaline::fuzz::scratch_dir() + "/session.csv";
        tessaline::fuzz::write_file(path, data + 1, size - 1);
        check_header_mapped(path, file);
    } else {
        // The full byte is reduced, high bit included: 0x80 is 128, and 128 % 9 = 2 picks the
        // third layout. The 128 possible values reach all nine.
        const std::string path =
            tessaline::fuzz::scratch_dir() + "/" + kLayouts[data[0] % (sizeof kLayouts / sizeof kLayouts[0])];
        tessaline::fuzz::write_file(path, data + 1, size - 1);
        check_positional(path, file);
    }
    return 0;
}
