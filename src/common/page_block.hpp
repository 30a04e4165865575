#pragma once
// Storage for a fixed number of plain values in pages of their own, given
// back to the system the moment it is freed.
//
// Blocks from the heap would stay with the process after they are freed
// whenever the allocator has been led to serve blocks of this size from its
// heap (as it is once a program frees a few large arrays): a log freed block
// by block while a result grows would then cost its whole size to the end.
// A block mapped on its own leaves with its munmap (what that saves of the
// columnar replay's peak: bench/results.md, "Measured by hand").

#include <sys/mman.h>

#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>

namespace tessaline {

// Unmaps a block made by make_page_block; remembers its size.
class PageBlockRelease {
public:
    PageBlockRelease() noexcept = default;
    explicit PageBlockRelease(std::size_t bytes) noexcept : bytes_(bytes) {}

    void operator()(void* values) const noexcept {
        if (values != nullptr) munmap(values, bytes_);
    }

private:
    std::size_t bytes_ = 0;
};

template <class T>
using PageBlock = std::unique_ptr<T[], PageBlockRelease>;

// Room for `count` values of T, zero-filled by the system. T must be a
// plain aggregate of numbers: its values are then those of zero bytes until
// written, without a constructor.
template <class T>
PageBlock<T> make_page_block(std::size_t count) {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);
    if (count == 0 || count > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    const std::size_t bytes = count * sizeof(T);
    void* pages = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED) throw std::bad_alloc();
    return PageBlock<T>(static_cast<T*>(pages), PageBlockRelease(bytes));
}

}  // namespace tessaline
