#pragma once
// Growable storage for one result column of plain values, left
// uninitialised until written and handed over whole (release) to whoever
// shows it, with free() as its release. Large reservations take address
// space only: pages of rows that never come are never touched. Memory from
// malloc is always private and anonymous, so handing a page of values
// back (release_pages_before) is as safe as writing zeros there.

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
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

    // Gives back to the system the pages that hold only values below
    // `count`, for a buffer whose first values are read for the last time:
    // the memory of those values leaves while the buffer lives, and they
    // read as zero afterwards. The pages around the buffer's ends, which it
    // may share with other allocations, are kept. (What that saves of the
    // columnar replay's peak: bench/results.md, "Measured by hand".)
    void release_pages_before(std::size_t count) noexcept {
        if (data_ == nullptr || count == 0) return;
        // Offsets from the buffer's start of its first and last page boundaries
        // below the values released.
        const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        const std::size_t into_page = reinterpret_cast<std::uintptr_t>(data_) % page;
        const std::size_t bytes = std::min(count, capacity_) * sizeof(T);
        const std::size_t begin = into_page == 0 ? 0 : page - into_page;
        const std::size_t tail = (into_page + bytes) % page;  // past the last boundary
        if (bytes <= begin + tail) return;                    // no whole page
        madvise(reinterpret_cast<char*>(data_) + begin, bytes - tail - begin, MADV_DONTNEED);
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
