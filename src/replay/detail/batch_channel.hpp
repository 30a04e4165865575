#pragma once
// Batches of items handed from one thread that makes them to one that uses
// them, in order, through a fixed set of batches that go back and forth: the
// maker fills an empty batch and hands it over, the user takes it and gives
// it back once done. Once the batches have grown to their size, nothing more
// is allocated, however many items pass; and the maker is never more than
// the set of batches ahead of the user.

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <vector>

#include "common/polling_wait.hpp"

namespace tessaline::detail {

template <class Item>
class BatchChannel {
public:
    using Batch = std::vector<Item>;

    explicit BatchChannel(std::size_t batches) : storage_(batches), empty_(batches), full_(batches) {
        for (Batch& batch : storage_) empty_.push_back(&batch);
    }
    BatchChannel(const BatchChannel&) = delete;
    BatchChannel& operator=(const BatchChannel&) = delete;

    // The maker: an empty batch to fill, once one is free; nullptr once the
    // user has stopped.
    Batch* empty_batch() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stopped_ || !empty_.empty(); });
        if (stopped_) return nullptr;
        Batch* batch = empty_.front();
        empty_.pop_front();
        batch->clear();
        return batch;
    }

    // The maker: hands a filled batch over.
    void hand_over(Batch* batch) {
        const std::lock_guard lock(mutex_);
        full_.push_back(batch);
        changed_.notify_all();
    }

    // The maker: no more batches will come; `failure`, if any, is what ended them.
    void finish(std::exception_ptr failure) noexcept {
        const std::lock_guard lock(mutex_);
        finished_ = true;
        failure_ = std::move(failure);
        changed_.notify_all();
    }

    // The user: the next filled batch, in the order handed over; nullptr once
    // they have all been taken and the maker has finished. While it waits,
    // `while_waiting()` runs now and then (wait_polling).
    Batch* next_full() {
        return next_full([] {});
    }
    template <class WhileWaiting>
    Batch* next_full(WhileWaiting&& while_waiting) {
        std::unique_lock<std::mutex> lock(mutex_);
        wait_polling(
            changed_, lock, [&] { return finished_ || !full_.empty(); }, while_waiting);
        if (full_.empty()) return nullptr;
        Batch* batch = full_.front();
        full_.pop_front();
        return batch;
    }

    // The user: a batch it is done with.
    void give_back(Batch* batch) {
        const std::lock_guard lock(mutex_);
        empty_.push_back(batch);
        changed_.notify_all();
    }

    // The user: wants no more batches; the maker's next empty_batch says so.
    void stop() noexcept {
        const std::lock_guard lock(mutex_);
        stopped_ = true;
        changed_.notify_all();
    }

    // What ended the maker's batches, once next_full has returned nullptr.
    std::exception_ptr failure() const {
        const std::lock_guard lock(mutex_);
        return failure_;
    }

private:
    // Batches in the order they were put in; never more than there are batches.
    class Queue {
    public:
        explicit Queue(std::size_t room) : slots_(room) {}
        bool empty() const noexcept { return count_ == 0; }
        Batch* front() const noexcept { return slots_[first_]; }
        void pop_front() noexcept {
            first_ = (first_ + 1) % slots_.size();
            --count_;
        }
        void push_back(Batch* batch) noexcept {
            slots_[(first_ + count_) % slots_.size()] = batch;
            ++count_;
        }

    private:
        std::vector<Batch*> slots_;
        std::size_t first_ = 0;
        std::size_t count_ = 0;
    };

    std::vector<Batch> storage_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    Queue empty_;
    Queue full_;
    bool finished_ = false;
    bool stopped_ = false;
    std::exception_ptr failure_;
};

}  // namespace tessaline::detail
