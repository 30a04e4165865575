#pragma once
// Where the replay cursor reads each file event's key (its times and row
// kind). The keys of a file read in two halves come in two parts
// (KeyedEvents): the first part's columns may have been taken over by a
// result that writes its rows over them (row r over the key of event r or a
// later one, after that key has been read), the later part's are read where
// they are and, when the source owns them, given back as they are passed.

#include <cstddef>
#include <cstdint>

#include "replay/engine/keyed_events.hpp"

namespace tessaline {

class KeySource {
public:
    // No keys: every key reads as EventKey{}.
    KeySource() noexcept = default;

    // The first `first_count` keys from these columns, the rest from
    // `later`; with `releases_later`, the pages of the later keys passed go
    // back to the system (each key is then read once, in order).
    KeySource(const ColumnBuffer<std::int64_t>& timestamp_of_receive, const ColumnBuffer<std::int64_t>& event_time,
              const ColumnBuffer<std::int64_t>& transaction_time, const ColumnBuffer<std::uint8_t>& kind,
              std::size_t first_count, EventKeys* later, bool releases_later) noexcept
        : timestamp_of_receive_(&timestamp_of_receive),
          event_time_(&event_time),
          transaction_time_(&transaction_time),
          kind_(&kind),
          first_count_(first_count),
          later_(later),
          releases_later_(releases_later) {}

    // The keys of `events` where they are, left in place.
    static KeySource of(KeyedEvents& events) noexcept {
        const EventKeys& first = events.keys;
        return {first.timestamp_of_receive,
                first.event_time,
                first.transaction_time,
                first.kind,
                first.size(),
                &events.later_keys,
                false};
    }

    EventKey key(std::size_t i) const noexcept {
        if (i < first_count_) {
            return {(*timestamp_of_receive_)[i], (*event_time_)[i], (*transaction_time_)[i],
                    static_cast<RowKind>((*kind_)[i])};
        }
        if (later_ != nullptr && i - first_count_ < later_->size()) return later_->at(i - first_count_);
        return {};
    }

    // The keys below `i` have been read for the last time.
    void passed(std::size_t i) noexcept {
        if (!releases_later_ || i <= first_count_) return;
        const std::size_t count = i - first_count_;
        later_->timestamp_of_receive.release_pages_before(count);
        later_->event_time.release_pages_before(count);
        later_->transaction_time.release_pages_before(count);
        later_->kind.release_pages_before(count);
    }

private:
    // The columns, not their values: a result that took them over may still
    // grow them, and they move.
    const ColumnBuffer<std::int64_t>* timestamp_of_receive_ = nullptr;
    const ColumnBuffer<std::int64_t>* event_time_ = nullptr;
    const ColumnBuffer<std::int64_t>* transaction_time_ = nullptr;
    const ColumnBuffer<std::uint8_t>* kind_ = nullptr;
    std::size_t first_count_ = 0;
    EventKeys* later_ = nullptr;
    bool releases_later_ = false;
};

}  // namespace tessaline
