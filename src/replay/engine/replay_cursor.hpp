#pragma once
// The one walk over a replay's events. The cursor keeps the book and the
// last trade and asks one question after every event: does the book as it
// stands make a row (both sides hold two levels or more, and a trade has
// been seen)? What happens with an event and its answer is a sink's
// business: the rows of compute_variables, the columns of `replay` (with
// their levels, on a time grid or not), the final state.
//
// Running to the end is one use of it. The walk can also stop before any
// event and go on later, a step at a time (`advance` until a time, then the
// caller acts on the book, then again): the sinks fed keep their state
// between steps, and a walk in steps gives exactly what one walk to the end
// gives.
//
// What a sink receives for each event of the file (a CursorStep):
//   - `event.kind`: EventKind::Bid or Ask for a level of that side (a depth
//     update or a snapshot level), EventKind::Trade for a trade;
//   - `event.price`, `event.quantity`: the level's price and new quantity
//     (0 removes the level); for a trade, the trade's price and quantity
//     when the events were loaded with TradeNumbers::Kept, else 0;
//   - `event.is_buyer_market_maker`: for a trade, true when the buyer was
//     the maker (the seller the aggressor);
//   - `key`: the TimestampOfReceive, EventTime and TransactionTime of the
//     event's row and its RowKind (depth update / snapshot level / trade),
//     all zero when the events were loaded without keys;
//   - `index`: the event's place among the file's events, from 0;
//   - `continues_message`: over a stream of KeyColumns::WithMessages, the
//     event's row continues the depth message of the row before (else false).
// A sink has `after(cursor, step, makes_row)`, called once the event is in
// the book, and may have `before(cursor, step)`, called while the book is
// still as the event found it. The events of a start state go into the book
// when the cursor is made, without a sink.
//
// The book is one of replay_books.hpp: a ladder on this thread, or the
// per-side views the two sides' replays made beforehand on two threads.
//
// The events come from an EventLog loaded whole (its keys from a
// KeySource), or from a stream that decodes them on a helper thread as the
// walk goes (their keys with them): an EventStream for a header-mapped
// file, a PositionalStream for a positional one. The walk is the same.
//
// Two cursors over one log, each with the book of one side (OneSideBook,
// one of them on a helper thread, WorkPacer::Thread::Helper), replay the
// two sides at once: the book alone needs no row, and the sides never
// touch each other.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <span>
#include <utility>

#include "common/work_control.hpp"
#include "common/work_pacer.hpp"
#include "replay/engine/event_stream.hpp"
#include "replay/engine/key_source.hpp"
#include "replay/engine/keyed_events.hpp"
#include "replay/engine/replay_event.hpp"

namespace tessaline {

struct CursorStep {
    const ReplayEvent& event;
    std::size_t index;
    EventKey key;
    bool continues_message = false;
};

// `Stream` is what a streamed walk reads its blocks from: next_block()
// (events, and their keys or nullptr), start_events(), file_bytes(),
// bytes_done() and fail(walk_failure), as EventStream has them.
template <class Book, class Stream = EventStream>
class ReplayCursor {
public:
    using Mode = EventLog::Walk::Mode;

    // How many events go by between two looks at the control, and between
    // two releases of keys read: a few milliseconds of work.
    static constexpr std::size_t kCheckEvents = std::size_t{1} << 16;

    // Walks `events`, whose first `start_events` are a start state's. With
    // a `control`, the walk reports `progress_bytes` of `progress_bytes`
    // every kCheckEvents events and stops with WorkInterrupted when it says so.
    ReplayCursor(EventLog& events, Mode mode, std::size_t start_events, Book& book, KeySource keys,
                 WorkControl* control = nullptr, std::uint64_t progress_bytes = 0)
        : walk_(events, mode),
          book_(book),
          keys_(keys),
          pacer_(control, WorkPacer::Thread::Caller, kCheckEvents, progress_bytes),
          progress_bytes_(progress_bytes) {
        take_start(start_events);
    }

    // Reads `events`, leaving them as they are (several cursors may read
    // one log at once). On a helper thread (`thread`), the walk only looks
    // whether the control asks to stop.
    ReplayCursor(const EventLog& events, std::size_t start_events, Book& book, KeySource keys,
                 WorkControl* control = nullptr, std::uint64_t progress_bytes = 0,
                 WorkPacer::Thread thread = WorkPacer::Thread::Caller)
        : walk_(events),
          book_(book),
          keys_(keys),
          pacer_(control, thread, kCheckEvents, progress_bytes),
          progress_bytes_(progress_bytes) {
        take_start(start_events);
    }

    // The events of a keyed load, with their keys where they are.
    ReplayCursor(KeyedEvents& in, Mode mode, Book& book, WorkControl* control = nullptr)
        : ReplayCursor(in.events, mode, in.start_events, book, KeySource::of(in), control, in.file_bytes) {}

    // The events of `stream` as they are decoded, the start's first; the
    // walk reports the bytes the stream has reached.
    ReplayCursor(Stream& stream, Book& book, WorkControl* control = nullptr)
        : stream_(&stream),
          book_(book),
          pacer_(control, WorkPacer::Thread::Caller, kCheckEvents, stream.file_bytes()),
          progress_bytes_(stream.file_bytes()) {
        take_start(stream.start_events());
    }

    ReplayCursor(const ReplayCursor&) = delete;
    ReplayCursor& operator=(const ReplayCursor&) = delete;

    // Feeds `sink` the events up to the end, or up to the first for whose
    // step `stop_before(step)` holds (that event stays next). Returns false
    // once no event is left.
    template <class Sink, class StopBefore>
    bool advance(Sink& sink, StopBefore&& stop_before) {
        while (next_event()) {
            while (at_ != block_.size()) {
                const ReplayEvent& event = block_[at_];
                const std::size_t index = passed_;
                const CursorStep step{event, index, block_keys_ != nullptr ? block_keys_[at_] : keys_.key(index),
                                      block_continues_ != nullptr && block_continues_[at_] != 0};
                if (stop_before(step)) return true;
                if constexpr (requires { sink.before(*this, step); }) sink.before(*this, step);
                take(event);
                // Passed before the sink hears of it: what the sink or the
                // control throws leaves the cursor after the event.
                ++at_;
                ++passed_;
                sink.after(*this, step, makes_row());
                if ((index & (kCheckEvents - 1)) == 0) {  // from the first event on: a small file too is heard of
                    keys_.passed(index);
                    pacer_.look(stream_ != nullptr ? stream_->bytes_done() : progress_bytes_);
                }
            }
        }
        return false;
    }

    // Feeds `sink` every event left. A walk over a stream that fails
    // raises what the stream's reading raised first, if anything (see
    // EventStream::fail), as a walk after a whole load would; it returns
    // instead when the stream is to be read again (EventStream::reads_again).
    template <class Sink>
    void run_to_end(Sink& sink) {
        if (stream_ == nullptr) {
            advance(sink, [](const CursorStep&) { return false; });
            return;
        }
        try {
            advance(sink, [](const CursorStep&) { return false; });
        } catch (...) {
            stream_->fail(std::current_exception());
        }
    }

    // Feeds `sink` the events whose TimestampOfReceive is at or before
    // `time`; false once no event is left.
    template <class Sink>
    bool advance_until(Sink& sink, std::int64_t time) {
        return advance(sink, [time](const CursorStep& step) { return step.key.timestamp_of_receive > time; });
    }

    // Feeds `sink` the next `count` events (fewer at the end); false once
    // no event is left.
    template <class Sink>
    bool advance_events(Sink& sink, std::size_t count) {
        const std::size_t end = passed_ + count;
        return advance(sink, [end](const CursorStep& step) { return step.index >= end; });
    }

    // The one question: does the book as it stands make a row?
    bool makes_row() const noexcept { return has_last_trade_ && book_.bid_levels() >= 2 && book_.ask_levels() >= 2; }

    const Book& book() const noexcept { return book_; }
    bool has_last_trade() const noexcept { return has_last_trade_; }
    bool last_trade_buyer_is_maker() const noexcept { return buyer_is_maker_; }
    // How many of the file's events have gone into the book.
    std::size_t events_passed() const noexcept { return passed_; }

private:
    // True when an event is next, in block_[at_].
    bool next_event() {
        while (at_ == block_.size()) {
            if (stream_ != nullptr) {
                const auto next = stream_->next_block();
                block_ = next.events;
                block_keys_ = next.keys;
                block_continues_ = next.continues;
            } else {
                block_ = walk_.next_block();
            }
            at_ = 0;
            if (block_.empty()) return false;
        }
        return true;
    }

    void take_start(std::size_t start_events) {
        for (std::size_t i = 0; i < start_events && next_event(); ++i) take(block_[at_++]);
    }

    void take(const ReplayEvent& event) {
        book_.apply(event);
        if (event.kind == EventKind::Trade) {
            has_last_trade_ = true;
            buyer_is_maker_ = event.is_buyer_market_maker;
        }
    }

    EventLog::Walk walk_;       // over a log (an empty walk over a stream)
    Stream* stream_ = nullptr;  // or over a stream
    std::span<const ReplayEvent> block_;
    const EventKey* block_keys_ = nullptr;           // the block's keys, when they come with it
    const std::uint8_t* block_continues_ = nullptr;  // and where its messages go on
    std::size_t at_ = 0;
    Book& book_;
    KeySource keys_;
    WorkPacer pacer_;
    std::uint64_t progress_bytes_;
    std::size_t passed_ = 0;
    bool has_last_trade_ = false;
    bool buyer_is_maker_ = false;
};

// A sink that takes nothing: for a walk whose book is all it is for.
struct NoRows {
    template <class Cursor>
    void after(const Cursor&, const CursorStep&, bool) const noexcept {}
};

}  // namespace tessaline
