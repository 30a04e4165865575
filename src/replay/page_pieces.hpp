#pragma once
// Memory in whole pieces of kPieceBytes, each aligned to its size, straight
// from the system. What a replay keeps by the million (its events, each
// side's views) lives in such pieces, so that once the rows are collected
// the same pieces, backed with pages already, can become the arenas of the
// Python rows (PageReserve::donate) rather than go back to the system while
// fresh ones are backed again.

#include <cstddef>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

namespace tessaline {

class PageReserve;

// The arena size of the Python object allocator (3.10 and later).
inline constexpr std::size_t kPieceBytes = std::size_t{1} << 20;

// `count` consecutive pieces, unbacked, or nullptr when the system has none.
std::byte* map_pieces(std::size_t count) noexcept;
void unmap_pieces(std::byte* first, std::size_t count) noexcept;

// An array of at most `room` values of a trivially copyable T in pieces of
// its own; `resize` grows it up to its room (new values zeroed, as fresh
// pages are) or shrinks it.
template <class T>
class PieceArray {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    PieceArray() = default;
    // Throws std::bad_alloc when the memory cannot be had.
    explicit PieceArray(std::size_t room) : room_(room) {
        if (room == 0) return;
        if (room > (static_cast<std::size_t>(-1) - kPieceBytes) / sizeof(T)) throw std::bad_alloc();
        pieces_ = (room * sizeof(T) + kPieceBytes - 1) / kPieceBytes;
        first_ = map_pieces(pieces_);
        if (first_ == nullptr) throw std::bad_alloc();
    }
    PieceArray(const PieceArray& other) : PieceArray(other.room_) {
        if (other.size_ != 0) std::memcpy(first_, other.first_, other.size_ * sizeof(T));
        size_ = other.size_;
    }
    PieceArray(PieceArray&& other) noexcept
        : first_(std::exchange(other.first_, nullptr)),
          pieces_(std::exchange(other.pieces_, 0)),
          room_(std::exchange(other.room_, 0)),
          size_(std::exchange(other.size_, 0)) {}
    PieceArray& operator=(PieceArray other) noexcept {
        std::swap(first_, other.first_);
        std::swap(pieces_, other.pieces_);
        std::swap(room_, other.room_);
        std::swap(size_, other.size_);
        return *this;
    }
    ~PieceArray() { unmap_pieces(first_, pieces_); }

    T* data() noexcept { return reinterpret_cast<T*>(first_); }
    const T* data() const noexcept { return reinterpret_cast<const T*>(first_); }
    std::size_t size() const noexcept { return size_; }
    T& operator[](std::size_t i) noexcept { return data()[i]; }
    const T& operator[](std::size_t i) const noexcept { return data()[i]; }
    T* begin() noexcept { return data(); }
    T* end() noexcept { return data() + size_; }
    const T* begin() const noexcept { return data(); }
    const T* end() const noexcept { return data() + size_; }

    // The whole room as bytes, to back with pages ahead of writing.
    std::byte* bytes() noexcept { return first_; }
    std::size_t byte_size() const noexcept { return pieces_ * kPieceBytes; }

    void resize(std::size_t size) noexcept {
        if (size > room_) size = room_;
        if (size < size_) std::memset(static_cast<void*>(data() + size), 0, (size_ - size) * sizeof(T));
        size_ = size;
    }
    void pop_back() noexcept { resize(size_ - 1); }

    // Gives the pieces to `reserve`; the array is empty afterwards.
    void hand_over(PageReserve& reserve) noexcept;

private:
    std::byte* first_ = nullptr;
    std::size_t pieces_ = 0;
    std::size_t room_ = 0;
    std::size_t size_ = 0;
};

}  // namespace tessaline
