#pragma once
// A header-mapped file's events decoded on a helper thread while the replay
// cursor walks them on the calling one: the streaming option of the one
// walk. Blocks of events (and their keys) go from the decoding thread to the
// cursor through the one bounded BlockChannel, so the memory held is a few
// blocks, whatever the size of the file; a result that keeps few rows (a
// time grid, a final book) then needs memory for its rows and the book
// alone. A whole load (load_keyed_events) reads a plain file in two halves
// at once instead, and gives the events back all at once.
//
// The events, their keys, the rows that do not decode (reported in file
// order, from the one decoding thread), the last trade and the file's
// events are those load_keyed_events gives for the same file, the rows of
// the instrument chosen alone. As there, the file is judged once its rows
// are all read (choose_instrument); where a choice of symbol alone let rows
// of another market through (needs_second_read), the walk is over rows that
// are not all the instrument's, and walk_stream walks again.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "common/detail/block_channel.hpp"
#include "common/work_control.hpp"
#include "common/work_pacer.hpp"
#include "ingest/header_mapped_loader.hpp"
#include "ingest/instrument.hpp"
#include "ingest/row_failure_sink.hpp"
#include "replay/engine/keyed_events.hpp"
#include "replay/engine/message_marks.hpp"
#include "replay/engine/replay_event.hpp"
#include "replay/state/book_state.hpp"

namespace tessaline {

class EventStream {
public:
    // Events a block: a block's events and keys stay in the caches between
    // the thread that writes them and the one that reads them.
    static constexpr std::size_t kBlockEvents = std::size_t{1} << 13;
    // Blocks made at most: how far the decoding may run ahead.
    static constexpr std::size_t kBlocks = 8;

    // Opens `csv_path` on this thread (throws std::runtime_error "Nie można
    // otworzyć pliku: " + csv_path) and starts decoding it on a helper
    // thread. The events of `start` come first, without keys. Rows that do
    // not decode go to `failures` (standard error without one) from the
    // helper thread, in file order;
    // what `failures` throws ends the events, and next_block raises it once
    // the events before it have been taken. `control` is looked at only from
    // this thread (while it waits for a block); the helper stops when it
    // says stop. Only the rows `instrument` keeps (InstrumentFilter) become
    // events; once they are all read, next_block throws as
    // load_keyed_events does when the choice picks none or not just one.
    // With KeyColumns::WithMessages each block also tells, beside each key,
    // whether its row continues the depth message of the row before (also
    // across blocks), as KeyedEvents::continues_message does.
    EventStream(const std::string& csv_path, const ReplayStart& start, RowFailureSink* failures, WorkControl* control,
                KeyColumns key_columns = KeyColumns::Read, TradeNumbers trade_numbers = TradeNumbers::Dropped,
                const InstrumentChoice& instrument = {});

    // Stops the helper (when events are still to come) and waits for it.
    ~EventStream();
    EventStream(const EventStream&) = delete;
    EventStream& operator=(const EventStream&) = delete;

    struct Block {
        std::span<const ReplayEvent> events;
        const EventKey* keys = nullptr;  // one per event; nullptr without keys (and for the start's events)
        // One per event, 1 where the row continues the depth message of the
        // row before; nullptr but with KeyColumns::WithMessages.
        const std::uint8_t* continues = nullptr;
    };

    // The next events in order; empty once there are none (then raises what
    // ended the decoding, if anything did). Frees the block returned before.
    Block next_block();

    // A failure of the walk over the events (not a stop of the control):
    // a failure of the reading, or of the file's judging, would have come
    // first had the file been read whole before the walk, so the rest is
    // read (its bad rows reported) and what ended the reading, if anything
    // did, is raised in place of `walk_failure`, which is raised otherwise.
    // Returns (the walk's failure dropped) when the file is read again
    // (reads_again): the failing event may be one of the rows left out then.
    void fail(const std::exception_ptr& walk_failure);

    // Once the events are all taken: the instrument read (none for a file
    // without rows), and whether the walk must be made again over its rows
    // alone, a choice of symbol alone having let through rows of another
    // market without a symbol (needs_second_read).
    const std::optional<Instrument>& instrument() const noexcept { return instrument_; }

    // Looks at `control` (none: at nothing) from now on while waiting for a
    // block: a stream walked over several calls, each under a control of
    // its own, is pointed at each call's in turn (and at none between them).
    void look_at(WorkControl* control) noexcept {
        waits_ = WorkPacer(control, WorkPacer::Thread::Caller, WorkPacer::kUnits, file_bytes_);
    }
    bool reads_again() const noexcept { return reads_again_; }

    std::size_t start_events() const noexcept { return start_.size(); }
    std::uint64_t file_bytes() const noexcept { return file_bytes_; }
    // Where in the file the events taken so far end (bytes of text).
    std::uint64_t bytes_done() const noexcept { return bytes_done_; }
    // The file's events taken so far (all of them, once next_block has
    // come back empty).
    std::size_t file_events() const noexcept { return file_events_; }
    // The last trade among the events taken so far, all its numbers.
    const std::optional<LastTrade>& last_trade() const noexcept { return last_trade_; }

private:
    struct Filled {
        std::vector<ReplayEvent> events = std::vector<ReplayEvent>(kBlockEvents);
        std::vector<EventKey> keys = std::vector<EventKey>(kBlockEvents);
        std::vector<std::uint8_t> continues;  // KeyColumns::WithMessages only
        std::size_t used = 0;
        std::uint64_t bytes_done = 0;
        std::optional<LastTrade> last_trade;  // the file's latest at the block's end
    };

    // On the decoding thread: fills blocks and hands them over until the
    // rows end, the cursor stops taking them, or `stop` is asked for.
    void decode(const std::stop_token& stop);
    // Fills `block` with the next rows' events; false once the rows are all read.
    bool fill(Filled& block);
    template <KeyColumns kKeyColumns>
    bool fill_rows(Filled& block);
    // On this thread, once the rows are all read: judges the file's instruments.
    void judge();

    std::string path_;
    InstrumentChoice choice_;
    InstrumentFilter filter_;  // the decoding thread's until the rows are all read
    std::optional<Instrument> instrument_;
    bool reads_again_ = false;
    std::vector<ReplayEvent> start_;
    bool start_given_ = false;
    std::unique_ptr<HeaderMappedReader> reader_;
    KeyColumns key_columns_;
    TradeNumbers trade_numbers_;
    WorkPacer waits_;
    std::uint64_t file_bytes_ = 0;
    std::uint64_t bytes_done_ = 0;
    std::size_t file_events_ = 0;
    std::optional<LastTrade> last_trade_;
    detail::BlockChannel<Filled> channel_{kBlocks};
    std::optional<LastTrade> decoded_last_trade_;  // the decoding thread's
    MessageMarks marks_;                           // the decoding thread's
    Filled* taken_ = nullptr;
    std::unique_ptr<Filled> own_;  // the one block, when no helper thread could be had
    bool ended_ = false;
    // Last: stopped and joined first on the way out, while what it uses is here.
    std::jthread decoder_;
};

// Streams the events of `csv_path` (as EventStream's constructor) through
// `walk(stream)`, which fills the caller's result; where the file must be
// read again for the instrument chosen (EventStream::reads_again), walks
// again a stream of that instrument's rows alone, whose bad rows were
// reported already, as load_keyed_events reads again.
template <class Walk>
void walk_stream(const std::string& csv_path, const ReplayStart& start, RowFailureSink* failures, WorkControl* control,
                 KeyColumns key_columns, TradeNumbers trade_numbers, const InstrumentChoice& instrument, Walk&& walk) {
    Instrument chosen;
    {
        EventStream stream(csv_path, start, failures, control, key_columns, trade_numbers, instrument);
        walk(stream);
        if (!stream.reads_again()) return;
        chosen = *stream.instrument();
    }
    QuietRowFailures reported_already;
    EventStream again(csv_path, start, &reported_already, control, key_columns, trade_numbers, choice_of(chosen));
    walk(again);
}

}  // namespace tessaline
