#pragma once
// A header-mapped file read into the replay's events together with each
// event's key (its times and row kind), for results that carry them. A
// replay may start from a given book and last trade: they go first, as
// events of their own that make no rows.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/work_control.hpp"
#include "ingest/row_failure_sink.hpp"
#include "replay/replay_event.hpp"

namespace tessaline {

// What a file's row was; the values are those the results show.
enum class RowKind : std::uint8_t { DepthUpdate = 0, SnapshotLevel = 1, Trade = 2 };

// The times of an event as recorded (0 where its row kind has no such field).
struct EventKey {
    std::int64_t timestamp_of_receive = 0;
    std::int64_t event_time = 0;
    std::int64_t transaction_time = 0;
    RowKind kind = RowKind::DepthUpdate;
};

// Keys in file order, in blocks that never move once written.
class EventKeyLog {
public:
    static constexpr std::size_t kBlockKeys = (std::size_t{1} << 20) / sizeof(EventKey);

    void push_back(const EventKey& key) {
        if (blocks_.empty() || blocks_.back().used == kBlockKeys) {
            blocks_.push_back(Block{std::make_unique_for_overwrite<EventKey[]>(kBlockKeys), 0});
        }
        Block& last = blocks_.back();
        last.keys[last.used++] = key;
        ++size_;
    }

    void append(EventKeyLog&& later) {
        for (Block& block : later.blocks_) {
            if (block.used != 0) blocks_.push_back(std::move(block));
        }
        size_ += later.size_;
        later = EventKeyLog();
    }

    std::size_t size() const noexcept { return size_; }

    // Walks the keys in order, one next() per key.
    class Cursor {
    public:
        explicit Cursor(const EventKeyLog& log) noexcept : log_(log) {}
        const EventKey& next() noexcept {
            while (at_ == log_.blocks_[block_].used) {
                ++block_;
                at_ = 0;
            }
            return log_.blocks_[block_].keys[at_++];
        }

    private:
        const EventKeyLog& log_;
        std::size_t block_ = 0;
        std::size_t at_ = 0;
    };

private:
    struct Block {
        std::unique_ptr<EventKey[]> keys;
        std::size_t used;
    };
    std::vector<Block> blocks_;
    std::size_t size_ = 0;
};

// One level of a side: its price and resting quantity.
struct BookLevel {
    double price = 0.0;
    double quantity = 0.0;
};

// The state a replay starts from: the levels of each side (any order; a
// price given twice keeps its last quantity) and the latest trade, if any.
struct ReplayStart {
    std::vector<BookLevel> bids;
    std::vector<BookLevel> asks;
    bool has_last_trade = false;
    bool last_trade_buyer_is_maker = false;
};

struct KeyedEvents {
    EventLog events;               // the start's events first, then one per decoded row of the file
    std::size_t start_events = 0;  // how many of `events` come from the start
    EventKeyLog keys;              // one per file event
    std::uint64_t file_bytes = 0;
};

// Reads every row of a header-mapped file (on two threads past
// kMinSplitBytes of rows, as load_events does); rows that do not decode go
// to `failures`, in file order, and whatever it throws ends the reading.
// `control`, when given, hears of the bytes read from the calling thread and
// can stop the reading. Throws std::runtime_error "Nie można otworzyć
// pliku: " + csv_path.
KeyedEvents load_keyed_events(const std::string& csv_path, const ReplayStart& start, RowFailureSink& failures,
                              WorkControl* control);

}  // namespace tessaline
