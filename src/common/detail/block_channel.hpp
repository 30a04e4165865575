#pragma once
// Blocks of work handed from one thread that fills them to one that uses
// them, in order. Blocks go back and forth: the maker fills an empty block
// and hands it over, the user takes it and gives it back once done, and the
// maker fills it again (fresh memory would cost a page fault and a page
// clearing every 4 KiB). At most `max_blocks` blocks are ever made, so the
// maker is never more than that many blocks ahead of the user; once they are
// all made, nothing more is allocated, however many blocks pass.
//
// The maker's waits end when its thread is asked to stop (the std::stop_token
// of its std::jthread), the user's wait looks up now and then (wait_polling).

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <stop_token>
#include <utility>
#include <vector>

#include "common/polling_wait.hpp"

namespace tessaline::detail {

template <class Block>
class BlockChannel {
public:
    explicit BlockChannel(std::size_t max_blocks) : max_blocks_(max_blocks) {}
    BlockChannel(const BlockChannel&) = delete;
    BlockChannel& operator=(const BlockChannel&) = delete;

    // The maker: a block to fill, once one is free (as the user gave it
    // back, or value-initialised when new); nullptr once the user has stopped
    // or `stop` is asked for.
    Block* empty_block(std::stop_token stop = {}) {
        std::unique_lock<std::mutex> lock(mutex_);
        const auto ready = [&] { return stopped_ || !empty_.empty() || made_.size() < max_blocks_; };
        if (!changed_.wait(lock, stop, ready) || stopped_) return nullptr;
        if (!empty_.empty()) {
            Block* block = empty_.back();  // the one given back last: its memory is the warmest
            empty_.pop_back();
            return block;
        }
        made_.push_back(std::make_unique<Block>());
        return made_.back().get();
    }

    // The maker: hands a filled block over.
    void hand_over(Block* block) {
        const std::lock_guard<std::mutex> lock(mutex_);
        full_.push_back(block);
        changed_.notify_all();
    }

    // The maker: no more blocks will come; `failure`, if any, is what ended them.
    void finish(std::exception_ptr failure = nullptr) noexcept {
        const std::lock_guard<std::mutex> lock(mutex_);
        finished_ = true;
        failure_ = std::move(failure);
        changed_.notify_all();
    }

    // The user: the next filled block, in the order handed over; nullptr once
    // they have all been taken and the maker has finished. While it waits,
    // `while_waiting()` runs now and then (wait_polling).
    Block* next_full() {
        return next_full([] {});
    }
    template <class WhileWaiting>
    Block* next_full(WhileWaiting&& while_waiting) {
        std::unique_lock<std::mutex> lock(mutex_);
        wait_polling(
            changed_, lock, [&] { return finished_ || !full_.empty(); }, while_waiting);
        if (full_.empty()) return nullptr;
        Block* block = full_.front();
        full_.pop_front();
        return block;
    }

    // The user: a block it is done with.
    void give_back(Block* block) {
        const std::lock_guard<std::mutex> lock(mutex_);
        empty_.push_back(block);
        changed_.notify_all();
    }

    // The user: wants no more blocks; the maker's next empty_block says so.
    void stop() noexcept {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopped_ = true;
        changed_.notify_all();
    }

    // What ended the maker's blocks, once next_full has returned nullptr.
    std::exception_ptr failure() const {
        const std::lock_guard<std::mutex> lock(mutex_);
        return failure_;
    }

private:
    const std::size_t max_blocks_;
    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    std::vector<std::unique_ptr<Block>> made_;
    std::vector<Block*> empty_;
    std::deque<Block*> full_;
    bool finished_ = false;
    bool stopped_ = false;
    std::exception_ptr failure_;
};

}  // namespace tessaline::detail
