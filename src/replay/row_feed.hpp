#pragma once
// Rows handed from the thread that collects them to one that uses them as
// they come, so that turning the rows into something else need not wait for
// the last of them.
//
// The rows live in a vector whose room was reserved up front, so they never
// move while it fills; the collecting thread alone appends to it and says,
// from time to time, how many rows are complete. The using thread reads no
// more rows than that, and nothing else of the vector.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "metrics/order_book_metrics_entry.hpp"

namespace tessaline {

class RowFeed {
public:
    // `rows` has room reserved for all the rows that can come.
    explicit RowFeed(const std::vector<OrderBookMetricsEntry>& rows) noexcept
        : rows_(rows.data()), room_(rows.capacity()) {}

    // The collecting thread: rows [0, count) are complete.
    void publish(std::size_t count) noexcept { store(count, kCollecting); }
    // The collecting thread: all `count` rows are complete.
    void finish(std::size_t count) noexcept { store(count, kFinished); }
    // The collecting thread: collecting failed; no more rows will count.
    void fail() noexcept { store(state_.load(std::memory_order_relaxed) >> kStatusBits, kFailed); }

    struct Progress {
        std::size_t complete;  // rows [0, complete) can be read
        bool finished;         // and they are all
        bool failed;           // collecting failed: use none of them
    };

    // The using thread: waits until more than `seen` rows are complete or
    // no more will come.
    Progress wait_beyond(std::size_t seen) const noexcept {
        for (;;) {
            const std::uint64_t state = state_.load(std::memory_order_acquire);
            if (moved_beyond(state, seen)) return progress(state);
            state_.wait(state, std::memory_order_acquire);
        }
    }

    // The using thread, without waiting: true, with the progress, when more
    // than `seen` rows are complete or no more will come.
    bool poll_beyond(std::size_t seen, Progress& now) const noexcept {
        const std::uint64_t state = state_.load(std::memory_order_acquire);
        if (!moved_beyond(state, seen)) return false;
        now = progress(state);
        return true;
    }

    const OrderBookMetricsEntry* rows() const noexcept { return rows_; }

    // At most this many rows can come.
    std::size_t room() const noexcept { return room_; }

private:
    static constexpr int kStatusBits = 2;
    static constexpr std::uint64_t kStatusMask = (1u << kStatusBits) - 1;
    static constexpr std::uint64_t kCollecting = 0;
    static constexpr std::uint64_t kFinished = 1;
    static constexpr std::uint64_t kFailed = 2;

    static bool moved_beyond(std::uint64_t state, std::size_t seen) noexcept {
        return (state >> kStatusBits) > seen || (state & kStatusMask) != kCollecting;
    }
    static Progress progress(std::uint64_t state) noexcept {
        const std::uint64_t status = state & kStatusMask;
        return {static_cast<std::size_t>(state >> kStatusBits), status == kFinished, status == kFailed};
    }

    void store(std::size_t count, std::uint64_t status) noexcept {
        state_.store(static_cast<std::uint64_t>(count) << kStatusBits | status, std::memory_order_release);
        state_.notify_all();
    }

    const OrderBookMetricsEntry* rows_;
    std::size_t room_;
    std::atomic<std::uint64_t> state_{kCollecting};  // complete rows << kStatusBits | status
};

}  // namespace tessaline
