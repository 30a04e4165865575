#pragma once
// The checks themselves: rows go in in file order, one at a time, and the
// per-symbol findings come out at the end. Each market and symbol has its own
// book, message tracking and counters.
//
// A snapshot level that names no symbol (spot and USD-margined snapshots
// carry none) belongs to the symbol its market's other rows name: the latest
// one, or, when the snapshot comes first, the next one.
//
// A file may hold a hundred thousand symbols of a few rows each, so the
// per-symbol state is kept flat and small: the reports being written in one
// vector (the result, handed over as it is), the tracking state in another,
// a book side's one level in place (a ladder only for a side of two prices
// or more: check_book_side.hpp), and the delays of every symbol in one
// array in file order, put in symbol order at the end.

#include <cstdint>
#include <vector>

#include "check/check_book_side.hpp"
#include "check/check_row.hpp"
#include "check/recording_report.hpp"
#include "ingest/market_symbol_index.hpp"

namespace tessaline {

class RecordingAnalysis {
public:
    RecordingAnalysis();
    ~RecordingAnalysis();
    RecordingAnalysis(const RecordingAnalysis&) = delete;
    RecordingAnalysis& operator=(const RecordingAnalysis&) = delete;

    // The rows of one reader come with that reader's symbol keys; a new
    // reader (another part of the file) starts a new source.
    void start_source(const SymbolKeys& keys);
    void add(const CheckRow& row);

    // Closes the open messages and gives the findings, symbols in order of
    // first appearance.
    std::vector<SymbolReport> finish();

    // Whether rows without a symbol of `market` were seen (and given to the
    // symbol its other rows name).
    bool unnamed_rows(Market market) const noexcept { return unnamed_rows_[static_cast<std::size_t>(market)]; }

private:
    struct Tracking;
    class Symbol;

    std::uint32_t group_of(const CheckRow& row);
    std::uint32_t snapshot_group(Market market);
    std::uint32_t new_group(Market market, const std::string& symbol, bool named = true);
    void note_delay(std::uint32_t group, const CheckRow& row);
    void finish_delays();

    std::vector<SymbolReport> reports_;      // one per group, in order of first appearance
    std::vector<Tracking> tracking_;         // alongside reports_
    CheckBookSide<true>::Pool ask_ladders_;  // the book sides that have held two prices
    CheckBookSide<false>::Pool bid_ladders_;
    // Receive time - event time of every depth message and trade, in file
    // order, and whose each is (left empty while there is one group).
    std::vector<std::int64_t> delays_;
    std::vector<std::uint32_t> delay_groups_;

    MarketSymbolIndex group_index_;  // the named groups
    const SymbolKeys* keys_ = nullptr;
    std::vector<std::int64_t> group_of_key_;  // for the current source; -1 until met
    // The group of the latest row that named its symbol: rows come in long
    // runs of one symbol.
    std::uint32_t last_key_ = 0;
    std::int64_t last_group_ = -1;
    std::int64_t latest_group_of_market_[3] = {-1, -1, -1};
    std::int64_t unnamed_group_of_market_[3] = {-1, -1, -1};  // a snapshot seen before any symbol
    bool unnamed_rows_[3] = {false, false, false};
};

}  // namespace tessaline
