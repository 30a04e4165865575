#include "replay/page_reserve.hpp"

#include <algorithm>

#include "replay/page_population.hpp"

namespace tessaline {

PageReserve::~PageReserve() {
    const std::size_t taken = state_.load(std::memory_order_relaxed) >> kFlagBits;
    if (pieces_ > taken) unmap_pieces(piece(taken), pieces_ - taken);
    for (std::byte* donated : donated_) unmap_pieces(donated, 1);
}

void PageReserve::donate(std::byte* first, std::size_t count) noexcept {
    if (first == nullptr || count == 0) return;
    const std::lock_guard lock(donated_mutex_);
    for (std::size_t i = 0; i < count; ++i) {
        try {
            donated_.push_back(first + i * kPieceBytes);
        } catch (...) {  // no memory for the list: the rest goes back to the system
            unmap_pieces(first + i * kPieceBytes, count - i);
            break;
        }
    }
    donated_waiting_.store(donated_.size(), std::memory_order_relaxed);
}

bool PageReserve::open(std::size_t pieces) noexcept {
    if (state_.load(std::memory_order_relaxed) != 0) return false;
    begin_ = map_pieces(pieces);
    if (begin_ == nullptr) return false;
    pieces_ = pieces;
    lead_ = std::min(kLeadPieces, std::max(kMinLeadPieces, pieces / 8));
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
    if ((state & kClosed) != 0) return nullptr;
    {
        const std::lock_guard lock(donated_mutex_);
        if (!donated_.empty()) {
            std::byte* const donated = donated_.back();
            donated_.pop_back();
            donated_waiting_.store(donated_.size(), std::memory_order_relaxed);
            return donated;
        }
    }
    if ((state & kOpen) == 0) return nullptr;
    const std::size_t index = state >> kFlagBits;
    if (index >= pieces_) return nullptr;
    state_.store(state + (std::uint64_t{1} << kFlagBits), std::memory_order_release);
    state_.notify_all();
    // Every piece up to the one taken has been claimed by someone: the
    // backers claim in order, and so does the taker, here.
    if (claim(index)) populate_pages(piece(index), kPieceBytes);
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
    // Donated pieces, backed already, go first: they count towards the lead.
    const std::size_t donated = std::min(donated_waiting_.load(std::memory_order_relaxed), lead_);
    std::size_t next = claimed_.load(std::memory_order_relaxed);
    do {
        if (next >= pieces_ || next >= taken + (lead_ - donated)) return false;
    } while (!claimed_.compare_exchange_weak(next, next + 1, std::memory_order_relaxed));
    // The taker may take this piece, fill it and give it back before the
    // backing below is done: the system then backs nothing, or prefaults
    // whatever was mapped there since, leaving its contents as they are.
    populate_pages(piece(next), kPieceBytes);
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

}  // namespace tessaline
