#pragma once
// The replay's own record of one event: all that the book and the metrics
// read of a decoded row, without its text and ids. A header-mapped file is
// read once into an EventLog, then replayed from it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "ingest/records.hpp"
#include "ingest/row_views.hpp"

namespace tessaline {

enum class EventKind : std::uint8_t { Bid, Ask, Trade };

struct ReplayEvent {
    double price = 0.0;     // levels only
    double quantity = 0.0;  // levels only
    EventKind kind = EventKind::Trade;
    bool is_buyer_market_maker = false;  // trades only
};

inline ReplayEvent to_replay_event(const DecodedRow& row) noexcept {
    if (row.is_trade) return {0.0, 0.0, EventKind::Trade, row.trade.is_buyer_market_maker};
    return {row.depth.price, row.depth.quantity, row.depth.is_ask ? EventKind::Ask : EventKind::Bid, false};
}

inline ReplayEvent to_replay_event(const DecodedEntry& entry) noexcept {
    if (const auto* level = std::get_if<DifferenceDepthEntry>(&entry)) {
        return {level->price, level->quantity, level->is_ask ? EventKind::Ask : EventKind::Bid, false};
    }
    return {0.0, 0.0, EventKind::Trade, std::get<TradeEntry>(entry).is_buyer_market_maker};
}

// Events in file order, stored in fixed-size blocks: appending never moves
// what is stored, so the log needs no more memory than its events and one
// partly filled block, however many events a file holds.
class EventLog {
public:
    static constexpr std::size_t kBlockEvents = std::size_t{1} << 15;

    void push_back(const ReplayEvent& event) {
        if (used_in_last_ == kBlockEvents || blocks_.empty()) {
            blocks_.push_back(std::make_unique<ReplayEvent[]>(kBlockEvents));
            used_in_last_ = 0;
        }
        blocks_.back()[used_in_last_++] = event;
        ++counts_[static_cast<std::size_t>(event.kind)];
    }

    // How many events of one kind the log holds.
    std::size_t count(EventKind kind) const noexcept { return counts_[static_cast<std::size_t>(kind)]; }

    std::size_t size() const noexcept {
        return blocks_.empty() ? 0 : (blocks_.size() - 1) * kBlockEvents + used_in_last_;
    }

    // Calls visit(event) for every event in order.
    template <class Visit>
    void for_each(Visit&& visit) const {
        for (std::size_t block = 0; block < blocks_.size(); ++block) {
            const ReplayEvent* events = blocks_[block].get();
            const std::size_t count = block + 1 == blocks_.size() ? used_in_last_ : kBlockEvents;
            for (std::size_t i = 0; i < count; ++i) visit(events[i]);
        }
    }

private:
    std::vector<std::unique_ptr<ReplayEvent[]>> blocks_;
    std::size_t used_in_last_ = 0;
    std::size_t counts_[3] = {};  // by EventKind
};

}  // namespace tessaline
