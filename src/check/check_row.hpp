#pragma once
// The check's own record of one data row: what the checks read of it, and
// its line. Rows read ahead on a helper thread wait in this form until the
// checks get to them (check_row_block.hpp).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ingest/market.hpp"
#include "ingest/market_symbol_index.hpp"

namespace tessaline {

enum class CheckRowKind : std::uint8_t { SnapshotLevel, DepthUpdate, Trade };

struct CheckRow {
    std::int64_t timestamp_of_receive = 0;
    std::int64_t event_time = 0;
    std::int64_t first_update_id = 0;  // trades: the trade id
    std::int64_t final_update_id = 0;
    std::int64_t final_update_id_in_last_stream = 0;
    double price = 0.0;
    double quantity = 0.0;
    std::uint64_t line = 0;
    std::uint32_t symbol_key = 0;  // into the reader's SymbolKeys
    CheckRowKind kind = CheckRowKind::Trade;
    Market market = Market::SPOT;
    bool is_ask = false;
};

// The (market, symbol) pairs one reader has met, numbered in order of first
// appearance. Rows of one symbol come in long runs, so the last pair is
// tried first.
class SymbolKeys {
public:
    std::uint32_t key_of(Market market, std::string_view symbol) {
        if (last_ < keys_.size() && keys_[last_].first == market && keys_[last_].second == symbol) return last_;
        if (const auto known = index_.find(market, symbol)) return last_ = *known;
        last_ = static_cast<std::uint32_t>(keys_.size());
        keys_.emplace_back(market, std::string(symbol));
        index_.add(market, symbol, last_);
        return last_;
    }

    Market market(std::uint32_t key) const noexcept { return keys_[key].first; }
    const std::pair<Market, std::string>& pair(std::uint32_t key) const noexcept { return keys_[key]; }
    const std::string& symbol(std::uint32_t key) const noexcept { return keys_[key].second; }
    std::size_t size() const noexcept { return keys_.size(); }

private:
    std::vector<std::pair<Market, std::string>> keys_;
    MarketSymbolIndex index_;
    std::uint32_t last_ = 0;
};

}  // namespace tessaline
