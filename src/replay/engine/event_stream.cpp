/*
 * Turns a file's rows into blocks of replay events on one thread while the walk takes them on
 * another. The constructor reads the header and starts decode, which keeps filling empty blocks
 * and handing them over; next_block takes them in order, then judges the file's instrument once
 * the rows end. While the helper runs, the reader, the filter, the message marks and
 * decoded_last_trade_ are its own, so position and last trade reach the caller inside each block.
 * Without a helper, next_block calls fill itself on one block it reuses.
 */
#include "replay/engine/event_stream.hpp"

#include <utility>

#include "common/detail/run_both.hpp"

namespace tessaline {

EventStream::EventStream(const std::string& csv_path, const ReplayStart& start, RowFailureSink* failures,
                         WorkControl* control, KeyColumns key_columns, TradeNumbers trade_numbers,
                         const InstrumentChoice& instrument)
    : path_(csv_path),
      choice_(instrument),
      filter_(instrument),
      // Where a depth message ends needs its FinalUpdateId, which only the full decode parses.
      reader_(std::make_unique<HeaderMappedReader>(csv_path, key_columns == KeyColumns::WithMessages
                                                                 ? HeaderMappedReader::Fields::All
                                                                 : HeaderMappedReader::Fields::Keys)),
      key_columns_(key_columns),
      trade_numbers_(trade_numbers),
      waits_(control, WorkPacer::Thread::Caller) {
    push_start(start, start_);
    reader_->skip_byte_order_mark();
    reader_->report_failures_to(failures);
    file_bytes_ = reader_->lines().file_size();
    waits_ = WorkPacer(control, WorkPacer::Thread::Caller, WorkPacer::kUnits, file_bytes_);
    // Without a header no helper starts: next_block gives the start's events, if any, then an
    // empty block, and instrument() stays empty.
    if (!reader_->read_header()) {
        ended_ = true;
        return;
    }
    // Set before the thread starts, since from then on the reader is the helper's.
    reader_->pace_skipped_lines(control, WorkPacer::Thread::Helper);
    decoder_ = detail::start_thread_or_none([this](const std::stop_token& stop) { decode(stop); });
    // Without a helper the rows are decoded here, a block at a time, as they are asked for.
    if (!decoder_.joinable()) reader_->pace_skipped_lines(control, WorkPacer::Thread::Caller);
}

EventStream::~EventStream() {
    channel_.stop();
    decoder_.request_stop();
}

bool EventStream::fill(Filled& block) {
    block.used = 0;
    bool more = false;
    switch (key_columns_) {
        case KeyColumns::Read: more = fill_rows<KeyColumns::Read>(block); break;
        case KeyColumns::Skipped: more = fill_rows<KeyColumns::Skipped>(block); break;
        case KeyColumns::WithMessages:
            if (block.continues.empty()) block.continues.resize(kBlockEvents);
            more = fill_rows<KeyColumns::WithMessages>(block);
            break;
    }
    block.bytes_done = reader_->lines().position();
    block.last_trade = decoded_last_trade_;
    return more;
}

template <KeyColumns kKeyColumns>
bool EventStream::fill_rows(Filled& block) {
    ReplayEvent* const events = block.events.data();
    [[maybe_unused]] EventKey* const keys = block.keys.data();
    // A full block returns true even when the file ends right there. With 8192 kept rows the first
    // fill gives true and 8192 events, the next false and none; with 10000 the second gives false
    // and 1808.
    while (block.used != kBlockEvents) {
        const DecodedRow* row = reader_->next();
        if (row == nullptr) return false;
        // Skipped before marks_ and decoded_last_trade_ are touched, so another instrument's row
        // never becomes the last trade.
        if (!filter_.keeps(reader_->origin().market, symbol_of(*row))) continue;
        events[block.used] = to_replay_event(*row, trade_numbers_);
        if constexpr (kKeyColumns == KeyColumns::Read) keys[block.used] = key_of(*row);
        if constexpr (kKeyColumns == KeyColumns::WithMessages) {
            const EventKey key = key_of(*row);
            keys[block.used] = key;
            block.continues[block.used] = marks_.pass(*row, key) ? 1 : 0;
        }
        if (row->is_trade) decoded_last_trade_ = last_trade_of(row->trade);
        ++block.used;  // after the writes: what next() throws leaves the block as far as it is whole
    }
    return true;
}

void EventStream::decode(const std::stop_token& stop) {
    Filled* block = nullptr;
    const std::exception_ptr failure = detail::failure_of([&] {
        while ((block = channel_.empty_block(stop)) != nullptr) {
            const bool more = fill(*block);
            // The exchange clears `block` before the hand-over, so a non-null `block` after the
            // loop means fill threw with that block still in hand.
            channel_.hand_over(std::exchange(block, nullptr));
            if (!more) return;
        }
    });
    if (block != nullptr) {  // the rows decoded before the failure
        block->bytes_done = reader_->lines().position();
        block->last_trade = decoded_last_trade_;
        channel_.hand_over(block);
    }
    channel_.finish(failure);
}

EventStream::Block EventStream::next_block() {
    if (!start_given_) {
        start_given_ = true;
        // An empty block means the end to the caller, so an empty start is passed over, not
        // returned.
        if (!start_.empty()) return {start_, nullptr};
    }
    for (;;) {
        // The spans returned last time point into this block, so it goes back for refilling only
        // now.
        if (taken_ != nullptr) {
            if (decoder_.joinable()) channel_.give_back(taken_);
            taken_ = nullptr;
        }
        if (ended_) return {};
        if (decoder_.joinable()) {
            taken_ = channel_.next_full([this] { waits_.look(bytes_done_); });
            if (taken_ == nullptr) {
                // Set before anything is thrown, so a failure is raised once and later calls
                // return empty.
                ended_ = true;
                if (const std::exception_ptr failure = channel_.failure()) std::rethrow_exception(failure);
                judge();
                return {};
            }
        } else {
            if (!own_) own_ = std::make_unique<Filled>();
            taken_ = own_.get();
            try {
                ended_ = !fill(*taken_);
            } catch (...) {
                ended_ = true;
                throw;
            }
            if (ended_) judge();
        }
        bytes_done_ = taken_->bytes_done;
        last_trade_ = taken_->last_trade;
        file_events_ += taken_->used;
        // A block can be empty when the last rows were all filtered out or the file ended on a
        // block boundary; the loop goes on to find the real end.
        if (taken_->used != 0) {
            const bool messages = key_columns_ == KeyColumns::WithMessages;
            return {std::span<const ReplayEvent>(taken_->events.data(), taken_->used),
                    key_columns_ != KeyColumns::Skipped ? taken_->keys.data() : nullptr,
                    messages ? taken_->continues.data() : nullptr};
        }
    }
}

void EventStream::judge() {
    const InstrumentsSeen& seen = filter_.seen();
    if (seen.empty()) return;
    instrument_ = choose_instrument(path_, seen, choice_);
    reads_again_ = needs_second_read(seen, *instrument_);
}

void EventStream::fail(const std::exception_ptr& walk_failure) {
    try {
        std::rethrow_exception(walk_failure);
    } catch (const WorkInterrupted&) {
        throw;
    } catch (...) {}
    // What next_block throws here leaves in place of `walk_failure`. If the reading had already
    // ended, the loop stops at once. reads_again_ is settled only by judge, hence tested after it.
    while (!next_block().events.empty()) {}
    if (reads_again_) return;
    std::rethrow_exception(walk_failure);
}

}  // namespace tessaline
