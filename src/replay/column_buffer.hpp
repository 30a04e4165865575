#pragma once
// Growable storage for one result column of plain values, left
// uninitialised until written and handed over whole (release) to whoever
// shows it, with free() as its release. Large reservations take address
// space only: pages of rows that never come are never touched.

#include <cstddef>
#include <cstdlib>
#include <new>
#include <type_traits>
#include <utility>

namespace tessaline {

template <class T>
class ColumnBuffer {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    ColumnBuffer() = default;
    ColumnBuffer(const ColumnBuffer&) = delete;
    ColumnBuffer& operator=(const ColumnBuffer&) = delete;
    ColumnBuffer(ColumnBuffer&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)), capacity_(std::exchange(other.capacity_, 0)) {}
    ColumnBuffer& operator=(ColumnBuffer&& other) noexcept {
        if (this != &other) {
            std::free(data_);
            data_ = std::exchange(other.data_, nullptr);
            capacity_ = std::exchange(other.capacity_, 0);
        }
        return *this;
    }
    ~ColumnBuffer() { std::free(data_); }

    // Room for `count` values; the values below the old capacity are kept.
    void reserve(std::size_t count) {
        if (count <= capacity_) return;
        if (count > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
        void* grown = std::realloc(data_, count * sizeof(T));
        if (grown == nullptr) throw std::bad_alloc();
        data_ = static_cast<T*>(grown);
        capacity_ = count;
    }

    // Gives back the room beyond the first `count` values (at least one is
    // kept, so that the storage stays owned).
    void shrink_to(std::size_t count) noexcept {
        if (count == 0) count = 1;
        if (data_ == nullptr || count >= capacity_) return;
        if (void* shrunk = std::realloc(data_, count * sizeof(T))) {
            data_ = static_cast<T*>(shrunk);
            capacity_ = count;
        }
    }

    // Room for at least `count` values, growing geometrically.
    void make_room(std::size_t count) {
        if (count > capacity_) reserve(count > 2 * capacity_ ? count : 2 * capacity_);
    }

    T* data() noexcept { return data_; }
    const T* data() const noexcept { return data_; }
    std::size_t capacity() const noexcept { return capacity_; }
    T& operator[](std::size_t i) noexcept { return data_[i]; }
    const T& operator[](std::size_t i) const noexcept { return data_[i]; }

    // Gives up the storage: the caller frees it with std::free.
    T* release() noexcept {
        capacity_ = 0;
        return std::exchange(data_, nullptr);
    }

private:
    T* data_ = nullptr;
    std::size_t capacity_ = 0;
};

}  // namespace tessaline
