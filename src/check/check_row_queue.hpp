#pragma once
// Rows read ahead on one thread, handed to the thread that checks them a
// block at a time, in order, as soon as each block is full. The reader runs
// ahead by as many blocks as the checker lags; a checked block goes back to
// the reader to be filled again (fresh memory would cost a page fault and a
// page clearing every 4 KiB).

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "check/check_row.hpp"
#include "common/polling_wait.hpp"

namespace tessaline {

class CheckRowQueue {
public:
    static constexpr std::size_t kBlockRows = std::size_t{1} << 14;

    struct Block {
        std::unique_ptr<CheckRow[]> rows;
        std::size_t count = 0;
        // The symbols the reader met first in this block, in the order of
        // their keys: the checker learns the reader's keys from them.
        std::vector<std::pair<Market, std::string>> new_symbols;
        std::uint64_t end_offset = 0;  // where in the file the block's rows end
    };

    // Producer: a block to fill (its count 0), then hand it on with push.
    Block take_block() {
        std::unique_ptr<CheckRow[]> rows;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (!spare_.empty()) {
                rows = std::move(spare_.back());
                spare_.pop_back();
            }
        }
        if (!rows) rows = std::make_unique_for_overwrite<CheckRow[]>(kBlockRows);
        return Block{std::move(rows), 0, {}, 0};
    }

    // Consumer: a block it is done with, for the producer to fill again.
    void give_back(Block&& block) {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (!cancelled_) spare_.push_back(std::move(block.rows));
    }

    // False once the consumer has cancelled: the producer should stop.
    bool push(Block&& block) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (cancelled_) return false;
            blocks_.push_back(std::move(block));
        }
        ready_.notify_one();
        return true;
    }

    // Producer: no more blocks (also after a failure).
    void close() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            closed_ = true;
        }
        ready_.notify_one();
    }

    // Consumer: the next block, waiting for it; false once the queue is
    // closed and drained.
    // `while_waiting()` runs now and then meanwhile (wait_polling).
    template <class WhileWaiting>
    bool pop(Block& block, WhileWaiting&& while_waiting) {
        std::unique_lock<std::mutex> lock(mutex_);
        wait_polling(
            ready_, lock, [this] { return !blocks_.empty() || closed_; }, while_waiting);
        if (blocks_.empty()) return false;
        block = std::move(blocks_.front());
        blocks_.pop_front();
        return true;
    }

    // Consumer: takes no more blocks; what is queued is freed.
    void cancel() {
        const std::lock_guard<std::mutex> lock(mutex_);
        cancelled_ = true;
        blocks_.clear();
        spare_.clear();
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Block> blocks_;
    std::vector<std::unique_ptr<CheckRow[]>> spare_;
    bool closed_ = false;
    bool cancelled_ = false;
};

}  // namespace tessaline
