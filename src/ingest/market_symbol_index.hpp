#pragma once
// Numbers for (market, symbol) pairs, found by hashing: a file may hold
// hundreds of thousands of symbols, and a scan per new pair would make the
// check quadratic in them.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "ingest/market.hpp"

namespace tessaline {

class MarketSymbolIndex {
public:
    // The number given to the pair, if any.
    std::optional<std::uint32_t> find(Market market, std::string_view symbol) const {
        const Map& map = maps_[static_cast<std::size_t>(market)];
        const auto found = map.find(symbol);
        if (found == map.end()) return std::nullopt;
        return found->second;
    }

    // Gives the pair `number` (the pair must have none yet).
    void add(Market market, std::string_view symbol, std::uint32_t number) {
        maps_[static_cast<std::size_t>(market)].emplace(std::string(symbol), number);
    }

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
    };
    using Map = std::unordered_map<std::string, std::uint32_t, Hash, std::equal_to<>>;
    std::array<Map, kMarketCount> maps_;
};

}  // namespace tessaline
