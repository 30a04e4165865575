#include "replay/engine/positional_stream.hpp"

#include <utility>

#include "common/detail/run_both.hpp"

namespace tessaline {

namespace {

LevelFields keep_fields(const DepthRow& row, LevelTexts& texts) {
    return {row.timestamp_of_receive,
            row.event_time,
            row.transaction_time,
            row.first_update_id,
            row.final_update_id,
            row.final_update_id_in_last_stream,
            texts.stream.intern(row.stream),
            texts.event_type.intern(row.event_type),
            texts.symbol.intern(row.symbol),
            texts.ps_unknown_field.intern(row.ps_unknown_field)};
}

}  // namespace

PositionalStream::PositionalStream(const std::string& csv_path, Threads threads, WorkControl* control)
    : reader_(csv_path), waits_(control, WorkPacer::Thread::Caller) {
    if (threads == Threads::Two) {
        reader_.pace_skipped_lines(control, WorkPacer::Thread::Helper);
        decoder_ =
            detail::start_thread_or_none([this, control](const std::stop_token& stop) { decode(control, stop); });
    }
    if (!decoder_.joinable()) {
        reader_.pace_skipped_lines(control, WorkPacer::Thread::Caller);
        own_pacer_ = std::make_unique<WorkPacer>(control, WorkPacer::Thread::Caller);
    }
}

PositionalStream::~PositionalStream() {
    channel_.stop();
    decoder_.request_stop();
}

// A level's fields are kept only when it writes a level (a quantity other
// than 0): a removal's are never read, so its texts are not interned either.
bool PositionalStream::fill(Filled& block, WorkPacer& pacer) {
    block.used = 0;
    ReplayEvent* const events = block.events.data();
    LevelFields* const fields = block.fields.data();
    while (block.used != kBlockEvents) {
        pacer.step();
        const DecodedRow* row = reader_.next();
        if (row == nullptr) return false;
        events[block.used] = to_replay_event(*row);
        if (!row->is_trade && row->depth.quantity != 0.0) fields[block.used] = keep_fields(row->depth, texts_);
        ++block.used;  // after the writes: what next() throws leaves the block as far as it is whole
    }
    return true;
}

void PositionalStream::decode(WorkControl* control, const std::stop_token& stop) {
    Filled* block = nullptr;
    const std::exception_ptr failure = detail::failure_of([&] {
        WorkPacer pacer(control, stop);
        while ((block = channel_.empty_block(stop)) != nullptr) {
            const bool more = fill(*block, pacer);
            channel_.hand_over(std::exchange(block, nullptr));
            if (!more) return;
        }
    });
    if (block != nullptr) channel_.hand_over(block);  // the rows decoded before the failure
    channel_.finish(failure);
}

PositionalStream::Block PositionalStream::next_block() {
    for (;;) {
        if (taken_ != nullptr) {
            if (decoder_.joinable()) channel_.give_back(taken_);
            taken_ = nullptr;
        }
        if (ended_) {
            // Raised once the events decoded before it are taken, as from the helper.
            if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
            return {};
        }
        if (decoder_.joinable()) {
            // The reader may go a long way without a row (rows that do not
            // decode): the control is looked at while this thread waits.
            taken_ = channel_.next_full([this] { waits_.look(); });
            if (taken_ == nullptr) {
                ended_ = true;
                if (const std::exception_ptr failure = channel_.failure()) std::rethrow_exception(failure);
                return {};
            }
        } else {
            if (!own_) own_ = std::make_unique<Filled>();
            taken_ = own_.get();
            try {
                ended_ = !fill(*taken_, *own_pacer_);
            } catch (const WorkInterrupted&) {
                ended_ = true;
                throw;
            } catch (...) {
                ended_ = true;
                failure_ = std::current_exception();
            }
        }
        block_first_ = taken_events_;
        taken_events_ += taken_->used;
        if (taken_->used != 0) return {std::span<const ReplayEvent>(taken_->events.data(), taken_->used)};
    }
}

}  // namespace tessaline
