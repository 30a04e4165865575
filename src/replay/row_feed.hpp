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
    explicit RowFeed(const std::vector<OrderBookMetricsEntry>& rows) noexcept : rows_(rows.data()) {}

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
            const std::uint64_t status = state & kStatusMask;
            const std::size_t complete = state >> kStatusBits;
            if (complete > seen || status != kCollecting) {
                return {complete, status == kFinished, status == kFailed};
            }
            state_.wait(state, std::memory_order_acquire);
        }
    }

    const OrderBookMetricsEntry* rows() const noexcept { return rows_; }

private:
    static constexpr int kStatusBits = 2;
    static constexpr std::uint64_t kStatusMask = (1u << kStatusBits) - 1;
    static constexpr std::uint64_t kCollecting = 0;
    static constexpr std::uint64_t kFinished = 1;
    static constexpr std::uint64_t kFailed = 2;

    void store(std::size_t count, std::uint64_t status) noexcept {
        state_.store(static_cast<std::uint64_t>(count) << kStatusBits | status, std::memory_order_release);
        state_.notify_all();
    }

    const OrderBookMetricsEntry* rows_;
    std::atomic<std::uint64_t> state_{kCollecting};  // complete rows << kStatusBits | status
};

}  // namespace tessaline
