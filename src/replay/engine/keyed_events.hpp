#pragma once
// A header-mapped file read into the replay's events together with each
// event's key (its times and row kind), for results that carry them. A
// replay may start from a given book and last trade: they go first, as
// events of their own that make no rows.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "common/work_control.hpp"
#include "ingest/instrument.hpp"
#include "ingest/row_failure_sink.hpp"
#include "replay/engine/column_buffer.hpp"
#include "replay/engine/replay_event.hpp"
#include "replay/state/book_state.hpp"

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

// The keys of the file's events as columns, in file order. A replay's
// result takes them over as its key columns, each row written over the key
// of an event at or after it, so the keys cost no memory of their own.
class EventKeys {
public:
    // Keeps beside each key whether its row continues the depth message of
    // the row before (KeyColumns::WithMessages); called before any push.
    void keep_messages() noexcept { with_messages_ = true; }
    bool keeps_messages() const noexcept { return with_messages_; }

    void push_back(const EventKey& key, bool continues) {
        push_back(key);
        continues_message[size_ - 1] = continues ? 1 : 0;
    }

    void push_back(const EventKey& key) {
        if (size_ == capacity_) grow(std::max<std::size_t>(std::size_t{1} << 16, 2 * capacity_));
        timestamp_of_receive[size_] = key.timestamp_of_receive;
        event_time[size_] = key.event_time;
        transaction_time[size_] = key.transaction_time;
        kind[size_] = static_cast<std::uint8_t>(key.kind);
        ++size_;
    }

    // Appends the keys of `later`, which follow these in the file.
    void append(EventKeys&& later) {
        if (size_ + later.size_ > capacity_) grow(size_ + later.size_);
        copy_after(timestamp_of_receive, later.timestamp_of_receive, later.size_);
        copy_after(event_time, later.event_time, later.size_);
        copy_after(transaction_time, later.transaction_time, later.size_);
        copy_after(kind, later.kind, later.size_);
        if (with_messages_) copy_after(continues_message, later.continues_message, later.size_);
        size_ += later.size_;
        later = EventKeys();
    }

    EventKey at(std::size_t i) const noexcept {
        return {timestamp_of_receive[i], event_time[i], transaction_time[i], static_cast<RowKind>(kind[i])};
    }

    std::size_t size() const noexcept { return size_; }

    ColumnBuffer<std::int64_t> timestamp_of_receive;
    ColumnBuffer<std::int64_t> event_time;
    ColumnBuffer<std::int64_t> transaction_time;
    ColumnBuffer<std::uint8_t> kind;               // RowKind
    ColumnBuffer<std::uint8_t> continues_message;  // 1 or 0, with keep_messages() only

private:
    void grow(std::size_t count) {
        timestamp_of_receive.reserve(count);
        event_time.reserve(count);
        transaction_time.reserve(count);
        kind.reserve(count);
        if (with_messages_) continues_message.reserve(count);
        capacity_ = count;
    }

    template <class T>
    void copy_after(ColumnBuffer<T>& to, const ColumnBuffer<T>& from, std::size_t count) noexcept {
        if (count != 0) std::memcpy(to.data() + size_, from.data(), count * sizeof(T));
    }

    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    bool with_messages_ = false;
};

// The state a replay starts from: the levels of each side (any order; a
// price given twice keeps its last quantity) and the latest trade, if any.
struct ReplayStart {
    std::vector<BookLevel> bids;
    std::vector<BookLevel> asks;
    bool has_last_trade = false;
    bool last_trade_buyer_is_maker = false;
};

// The key of a decoded row.
inline EventKey key_of(const DecodedRow& row) noexcept {
    if (row.is_trade) {
        return {row.trade.timestamp_of_receive, row.trade.event_time, row.trade.transaction_time, RowKind::Trade};
    }
    const DepthRow& depth = row.depth;
    return {depth.timestamp_of_receive, depth.event_time, depth.transaction_time,
            row.is_snapshot ? RowKind::SnapshotLevel : RowKind::DepthUpdate};
}

// Appends the events of a start (an EventLog, or a vector of events).
template <class Events>
void push_start(const ReplayStart& start, Events& events) {
    for (const BookLevel& level : start.bids) events.push_back({level.price, level.quantity, EventKind::Bid, false});
    for (const BookLevel& level : start.asks) events.push_back({level.price, level.quantity, EventKind::Ask, false});
    if (start.has_last_trade) events.push_back({0.0, 0.0, EventKind::Trade, start.last_trade_buyer_is_maker});
}

// A book state as a start: its levels worst first (so that each lands at the
// best end of its side, where the ladder adds without moving the others).
ReplayStart replay_start_of(const BookState& state);

// The keys of a file read in two halves stay in two parts: the second
// half's are not copied after the first half's, as the replay that takes the
// keys over writes every row's key anew anyway and can read each from its
// part. Then `keys` holds the first events' keys and `later_keys` the rest.
struct KeyedEvents {
    EventLog events;               // the start's events first, then one per decoded row of the file
    std::size_t start_events = 0;  // how many of `events` come from the start
    EventKeys keys;                // one per file event (without keys: none), or the first part of them
    EventKeys later_keys;          // the keys of the file events after those of `keys`
    std::uint64_t file_bytes = 0;
    std::optional<LastTrade> last_trade;   // the file's last trade, all its numbers
    std::optional<Instrument> instrument;  // the one read; none for a file with no rows
    // KeyColumns::WithMessages: the largest EventTime - TimestampOfReceive of
    // the depth updates and trades (none without any), the one constant that
    // makes no event received before it happened.
    std::optional<std::int64_t> clock_offset;

    std::size_t file_events() const noexcept { return events.size() - start_events; }

    // The key of file event `i` (0-based), from whichever part holds it.
    EventKey key(std::size_t i) const noexcept { return i < keys.size() ? keys.at(i) : later_keys.at(i - keys.size()); }

    // KeyColumns::WithMessages: file event `i` is a depth update of the same
    // message as event i - 1 (both depth updates with one FinalUpdateId and
    // EventTime), so the message does not end at i - 1.
    bool continues_message(std::size_t i) const noexcept {
        return (i < keys.size() ? keys.continues_message[i] : later_keys.continues_message[i - keys.size()]) != 0;
    }
};

// Whether a load keeps the events' keys (a final book needs none), and with
// them where depth messages end and the clock offset (an order simulation).
enum class KeyColumns : std::uint8_t { Read, Skipped, WithMessages };

// Reads every row of a header-mapped file (on two threads past
// kMinSplitBytes of rows, as load_events does); rows that do not decode go
// to `failures`, in file order, and whatever it throws ends the reading.
// `control`, when given, hears of the bytes read from the calling thread and
// can stop the reading. With TradeNumbers::Kept, a trade's event carries
// its price and quantity. Only the rows of one instrument are read: the
// one `instrument` picks (ingest/instrument.hpp). Throws std::runtime_error
// "Nie można otworzyć pliku: " + csv_path, and std::invalid_argument naming
// the file and its instruments when the choice picks none or not just one.
KeyedEvents load_keyed_events(const std::string& csv_path, const ReplayStart& start, RowFailureSink& failures,
                              WorkControl* control, KeyColumns key_columns = KeyColumns::Read,
                              TradeNumbers trade_numbers = TradeNumbers::Dropped,
                              const InstrumentChoice& instrument = {});

}  // namespace tessaline
