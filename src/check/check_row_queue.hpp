#pragma once
// Rows read ahead on one thread, handed to the thread that checks them a
// block at a time, in order, as soon as each block is full. The reader runs
// ahead by as many blocks as the checker lags; a block is freed once checked.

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

    // Producer: a block to fill (its count 0), then give it back with push.
    static Block new_block() { return Block{std::make_unique_for_overwrite<CheckRow[]>(kBlockRows), 0, {}, 0}; }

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
    bool pop(Block& block) {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait(lock, [this] { return !blocks_.empty() || closed_; });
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
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Block> blocks_;
    bool closed_ = false;
    bool cancelled_ = false;
};

}  // namespace tessaline
