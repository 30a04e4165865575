#pragma once
// The replay's own record of one event: all that the book and the metrics
// read of a decoded row, without its text and ids. A header-mapped file is
// read once into an EventLog, then replayed from it.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "common/page_block.hpp"
#include "ingest/records.hpp"
#include "ingest/row_views.hpp"

namespace tessaline {

enum class EventKind : std::uint8_t { Bid, Ask, Trade };

struct ReplayEvent {
    double price = 0.0;     // a level's; a trade's with TradeNumbers::Kept, else 0
    double quantity = 0.0;  // a level's (0 removes it); a trade's with TradeNumbers::Kept, else 0
    EventKind kind = EventKind::Trade;
    bool is_buyer_market_maker = false;  // trades only
};

inline ReplayEvent to_replay_event(const DecodedRow& row) noexcept {
    if (row.is_trade) return {0.0, 0.0, EventKind::Trade, row.trade.is_buyer_market_maker};
    return {row.depth.price, row.depth.quantity, row.depth.is_ask ? EventKind::Ask : EventKind::Bid, false};
}

// Whether a trade's event carries the trade's price and quantity: a book
// replay reads neither, an order simulation fills against them.
enum class TradeNumbers : bool { Dropped, Kept };

inline ReplayEvent to_replay_event(const DecodedRow& row, TradeNumbers trade_numbers) noexcept {
    ReplayEvent event = to_replay_event(row);
    if (trade_numbers == TradeNumbers::Kept && row.is_trade) {
        event.price = row.trade.price;
        event.quantity = row.trade.quantity;
    }
    return event;
}

inline ReplayEvent to_replay_event(const DecodedEntry& entry) noexcept {
    if (const auto* level = std::get_if<DifferenceDepthEntry>(&entry)) {
        return {level->price, level->quantity, level->is_ask ? EventKind::Ask : EventKind::Bid, false};
    }
    // The other alternative: get_if cannot throw, which this noexcept function must not.
    return {0.0, 0.0, EventKind::Trade, std::get_if<TradeEntry>(&entry)->is_buyer_market_maker};
}

// Events in file order, stored in blocks of a fixed size: appending never
// moves what is stored, so the log needs no more memory than its events and
// a partly filled last block, however many events a file holds. Logs of
// consecutive parts of a file are joined by handing over their blocks (the
// first part's last block may then stay partly filled too). A replay that
// reads the events for the last time drains them, giving back each block as
// it leaves it, so the memory of its results can grow into what the events
// held.
class EventLog {
public:
    static constexpr std::size_t kBlockEvents = (std::size_t{1} << 20) / sizeof(ReplayEvent);

    void push_back(const ReplayEvent& event) {
        if (blocks_.empty() || blocks_.back().used == kBlockEvents) add_block();
        Block& last = blocks_.back();
        last.events[last.used++] = event;
        ++counts_[static_cast<std::size_t>(event.kind)];
    }

    // Appends the events of `later`, which follow this log's in the file.
    void append(EventLog&& later) {
        for (Block& block : later.blocks_) {
            if (block.used != 0) blocks_.push_back(std::move(block));
        }
        for (std::size_t kind = 0; kind < std::size(counts_); ++kind) counts_[kind] += later.counts_[kind];
        later = EventLog();
    }

    std::size_t size() const noexcept { return counts_[0] + counts_[1] + counts_[2]; }

    // How many events of one kind the log holds.
    std::size_t count(EventKind kind) const noexcept { return counts_[static_cast<std::size_t>(kind)]; }

    // Calls visit(event) for every event in order.
    template <class Visit>
    void for_each(Visit&& visit) const {
        for (const Block& block : blocks_) {
            const ReplayEvent* events = block.events.get();
            for (std::size_t i = 0; i < block.used; ++i) visit(events[i]);
        }
    }

    // Calls visit(event) for every event in order, freeing each block once
    // its events have been visited; the log is empty afterwards, also when
    // a visit throws.
    template <class Visit>
    void drain(Visit&& visit) {
        std::vector<Block> blocks = std::exchange(blocks_, {});
        *this = EventLog();
        for (Block& block : blocks) {
            const ReplayEvent* events = block.events.get();
            for (std::size_t i = 0; i < block.used; ++i) visit(events[i]);
            block.events.reset();
        }
    }

    class Walk;

private:
    // Room for kBlockEvents events, written one by one as they come.
    struct Block {
        PageBlock<ReplayEvent> events;
        std::size_t used;
    };

    void add_block() {
        if (blocks_.size() == blocks_.capacity()) {  // the push below cannot throw
            blocks_.reserve(std::max<std::size_t>(16, 2 * blocks_.capacity()));
        }
        blocks_.push_back(Block{make_page_block<ReplayEvent>(kBlockEvents), 0});
    }

    std::vector<Block> blocks_;
    std::size_t counts_[3] = {};  // by EventKind
};

// The events of a log a block at a time, in order, for a walk that may stop
// and go on later (the replay cursor). Reading a log leaves it as it is;
// draining it takes its events over and frees each block once the walk has
// left it, as EventLog::drain does.
class EventLog::Walk {
public:
    enum class Mode : bool { Read, Drain };

    // The log must outlive a walk that reads it.
    Walk(EventLog& log, Mode mode) : drains_(mode == Mode::Drain) {
        if (drains_) {
            owned_ = std::exchange(log.blocks_, {});
            log = EventLog();
            blocks_ = &owned_;
        } else {
            blocks_ = &log.blocks_;
        }
    }
    explicit Walk(const EventLog& log) noexcept : blocks_(&log.blocks_), drains_(false) {}
    // No events.
    Walk() noexcept : blocks_(&owned_), drains_(false) {}
    Walk(const Walk&) = delete;
    Walk& operator=(const Walk&) = delete;

    // The events of the next block (empty once there are none); a drained
    // walk frees the block it leaves.
    std::span<const ReplayEvent> next_block() noexcept {
        if (drains_ && next_ != 0) owned_[next_ - 1].events.reset();
        if (next_ == blocks_->size()) return {};
        const Block& block = (*blocks_)[next_++];
        return {block.events.get(), block.used};
    }

private:
    std::vector<Block> owned_;
    const std::vector<Block>* blocks_;
    std::size_t next_ = 0;
    bool drains_;
};

}  // namespace tessaline
