#pragma once
// Numbers for (market, symbol) pairs, found by hashing: a file may hold
// hundreds of thousands of symbols, and a scan per new pair would make its
// readers quadratic in them. One flat table (open addressing, the pairs'
// hashes kept beside their slots) rather than a node per pair: a lookup of
// a pair not met yet, the common one in a file of many symbols, touches one
// or two cache lines and compares no text.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ingest/market.hpp"

namespace tessaline {

class MarketSymbolIndex {
public:
    // The number given to the pair, if any.
    std::optional<std::uint32_t> find(Market market, std::string_view symbol) const noexcept {
        if (slots_.empty()) return std::nullopt;
        const std::uint64_t hash = hash_of(market, symbol);
        for (std::size_t at = hash & mask_;; at = (at + 1) & mask_) {
            const Slot& slot = slots_[at];
            if (slot.entry == kEmpty) return std::nullopt;
            const Entry& entry = entries_[slot.entry];
            if (slot.hash == hash && entry.market == market && entry.symbol == symbol) return entry.number;
        }
    }

    // Gives the pair `number` (the pair must have none yet).
    void add(Market market, std::string_view symbol, std::uint32_t number) {
        if ((entries_.size() + 1) * 4 > slots_.size() * 3) grow();
        entries_.push_back({std::string(symbol), number, market});
        place(hash_of(market, symbol), static_cast<std::uint32_t>(entries_.size() - 1));
    }

private:
    struct Entry {
        std::string symbol;
        std::uint32_t number;
        Market market;
    };
    struct Slot {
        std::uint64_t hash = 0;
        std::uint32_t entry = 0;
    };
    static constexpr std::uint32_t kEmpty = 0xFFFFFFFFU;

    static std::uint64_t hash_of(Market market, std::string_view symbol) noexcept {
        return std::hash<std::string_view>{}(symbol) ^ (static_cast<std::uint64_t>(market) * 0x9E3779B97F4A7C15ULL);
    }

    void place(std::uint64_t hash, std::uint32_t entry) noexcept {
        std::size_t at = hash & mask_;
        while (slots_[at].entry != kEmpty) at = (at + 1) & mask_;
        slots_[at] = {hash, entry};
    }

    void grow() {
        const std::size_t size = slots_.empty() ? 64 : 2 * slots_.size();
        std::vector<Slot> old = std::move(slots_);
        slots_.assign(size, Slot{0, kEmpty});
        mask_ = size - 1;
        for (const Slot& slot : old) {
            if (slot.entry != kEmpty) place(slot.hash, slot.entry);
        }
    }

    std::vector<Entry> entries_;
    std::vector<Slot> slots_;  // a power of two of them, at most three quarters used
    std::size_t mask_ = 0;
};

}  // namespace tessaline
