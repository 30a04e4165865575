#include "replay/page_reserve.hpp"

#include <sys/mman.h>

#include <limits>

#include "replay/page_population.hpp"

namespace tessaline {

PageReserve::~PageReserve() {
    const std::size_t taken = state_.load(std::memory_order_relaxed) >> kFlagBits;
    if (pieces_ > taken) ::munmap(piece(taken), (pieces_ - taken) * piece_bytes_);
}

bool PageReserve::open(std::size_t pieces) noexcept {
    if (state_.load(std::memory_order_relaxed) != 0 || pieces == 0 || piece_bytes_ == 0) return false;
    if (pieces > std::numeric_limits<std::size_t>::max() / piece_bytes_ - 1) return false;
    // One piece more than asked for, so that the pieces can start on a
    // multiple of their size; the rest is given back at once.
    const std::size_t bytes = pieces * piece_bytes_;
    void* mapped = ::mmap(nullptr, bytes + piece_bytes_, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapped == MAP_FAILED) return false;
    auto* const start = static_cast<std::byte*>(mapped);
    const auto address = reinterpret_cast<std::uintptr_t>(start);
    const std::size_t head = (piece_bytes_ - address % piece_bytes_) % piece_bytes_;
    if (head != 0) ::munmap(start, head);
    ::munmap(start + head + bytes, piece_bytes_ - head);
    begin_ = start + head;
    pieces_ = pieces;
    state_.store(kOpen, std::memory_order_release);
    state_.notify_all();
    return true;
}

bool PageReserve::claim(std::size_t index) noexcept {
    std::size_t expected = index;
    return claimed_.compare_exchange_strong(expected, index + 1, std::memory_order_relaxed);
}

void* PageReserve::take() noexcept {
    const std::uint64_t state = state_.load(std::memory_order_relaxed);  // only the taker changes it
    if ((state & kOpen) == 0 || (state & kClosed) != 0) return nullptr;
    const std::size_t index = state >> kFlagBits;
    if (index >= pieces_) return nullptr;
    state_.store(state + (std::uint64_t{1} << kFlagBits), std::memory_order_release);
    state_.notify_all();
    // Every piece up to the one taken has been claimed by someone: the
    // backers claim in order, and so does the taker, here.
    if (claim(index)) populate_pages(piece(index), piece_bytes_);
    return piece(index);
}

void PageReserve::close() noexcept {
    state_.fetch_or(kClosed, std::memory_order_release);
    state_.notify_all();
}

bool PageReserve::back_one_ahead() noexcept {
    const std::uint64_t state = state_.load(std::memory_order_acquire);
    if ((state & kOpen) == 0 || (state & kClosed) != 0) return false;
    const std::size_t taken = state >> kFlagBits;
    std::size_t next = claimed_.load(std::memory_order_relaxed);
    do {
        if (next >= pieces_ || next >= taken + kLeadPieces) return false;
    } while (!claimed_.compare_exchange_weak(next, next + 1, std::memory_order_relaxed));
    populate_pages(piece(next), piece_bytes_);
    return true;
}

void PageReserve::back_ahead_until_closed() noexcept {
    for (;;) {
        if (back_one_ahead()) continue;
        const std::uint64_t state = state_.load(std::memory_order_acquire);
        if ((state & kOpen) == 0 || (state & kClosed) != 0) return;
        // The lead is full, or every piece is backed: wait for the taker to
        // take or close. A take since back_one_ahead looked changed the
        // word, and the wait returns at once.
        state_.wait(state, std::memory_order_acquire);
    }
}

const std::byte* PageReserve::taken_end() const noexcept {
    return piece(state_.load(std::memory_order_relaxed) >> kFlagBits);
}

}  // namespace tessaline
