#pragma once
// Address space handed out in equal pieces, first to last, whose pages other
// threads can back with memory ahead of the one taking them.
//
// Backing fresh pages costs kernel time, wherever it is spent: on first
// write, one fault a page, or all at once with populate_pages. A thread that
// would otherwise wait (for rows to come, or for the other thread to finish)
// can spend that time backing the pieces the taker will want next, so that
// the taker finds them ready.
//
// Pieces are handed out in order and never come back: the taker owns each
// piece it took and returns it to the system with munmap (piece by piece,
// whenever it likes). The pieces never taken go back when the reserve ends.
//
// Pieces backed already, which another owner has done with (the replay's
// events and views, once the rows are collected), can be donated: the taker
// gets those first.
//
// One taker thread; any number of backing and donating threads. The reserve
// has no address space of its own until the taker opens it, when it knows
// how much it may need.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "replay/page_pieces.hpp"

namespace tessaline {

class PageReserve {
public:
    // Pieces of kPieceBytes, each aligned to its size.
    PageReserve() = default;
    ~PageReserve();
    PageReserve(const PageReserve&) = delete;
    PageReserve& operator=(const PageReserve&) = delete;

    // At most this many pieces lie backed ahead of the taker at any time,
    // donated ones included, and no more than an eighth of the reserve (at
    // least kMinLeadPieces), so that pieces backed and never taken cost little.
    static constexpr std::size_t kLeadPieces = 64;
    static constexpr std::size_t kMinLeadPieces = 4;

    static constexpr std::size_t piece_bytes() noexcept { return kPieceBytes; }

    // The taker: maps address space for up to `pieces` pieces (nothing is
    // backed yet). False, leaving the reserve empty, when it cannot be had.
    bool open(std::size_t pieces) noexcept;

    // The taker: a donated piece if there is one, else the next piece of the
    // reserve's own, backed with memory (by this thread, if no other got to
    // it first); nullptr once there is none or the reserve is closed.
    void* take() noexcept;

    // Any thread: `count` consecutive pieces of kPieceBytes, each aligned to
    // its size, that the taker may have. The reserve owns them from now on.
    void donate(std::byte* first, std::size_t count) noexcept;

    // The taker: no more pieces will be taken. Backing threads stop.
    void close() noexcept;

    // Any thread: backs the next piece that is not backed yet, if it lies
    // within the lead. False when there was none to back.
    bool back_one_ahead() noexcept;

    // A helper thread: backs pieces ahead of the taker as it takes them,
    // waiting while the lead is full, and returns once the reserve is closed.
    // Returns at once when the reserve is not open yet, so that a caller that
    // runs before the taker (on the same thread) never waits for it.
    void back_ahead_until_closed() noexcept;

private:
    // The taker's word: pieces taken so far, and whether the reserve is open
    // or closed. Backing threads wait on it.
    static constexpr std::uint64_t kOpen = 1;
    static constexpr std::uint64_t kClosed = 2;
    static constexpr int kFlagBits = 2;

    std::byte* piece(std::size_t index) const noexcept { return begin_ + index * kPieceBytes; }
    // Claims piece `index` for backing unless someone claimed it already.
    bool claim(std::size_t index) noexcept;

    std::byte* begin_ = nullptr;  // the first piece of the reserve's own
    std::size_t pieces_ = 0;
    std::size_t lead_ = 0;  // pieces backed ahead at most
    std::atomic<std::uint64_t> state_{0};   // taken << kFlagBits | kOpen | kClosed
    std::atomic<std::size_t> claimed_{0};  // pieces [0, claimed_) are backed or being backed
    std::mutex donated_mutex_;
    std::vector<std::byte*> donated_;          // pieces not taken yet
    std::atomic<std::size_t> donated_waiting_{0};  // donated_.size(), for the backers
};

template <class T>
void PieceArray<T>::hand_over(PageReserve& reserve) noexcept {
    reserve.donate(first_, pieces_);
    first_ = nullptr;
    pieces_ = room_ = size_ = 0;
}

}  // namespace tessaline
