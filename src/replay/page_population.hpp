#pragma once
// Asks the kernel to back a range of fresh memory with pages in one call,
// before it is written. Faulting pages in one at a time, as writes first touch
// them, costs far more per page, most of all in a virtual machine; for the
// large buffers a replay fills from one end to the other, populating ahead is
// the cheaper way to the same memory.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

namespace tessaline {

// Backs the whole pages inside [begin, begin + bytes) with memory. Only a hint:
// where the kernel cannot (older than Linux 5.14, or out of memory for now),
// the pages fault in as usual when written.
inline void populate_pages(void* begin, std::size_t bytes) noexcept {
#ifdef MADV_POPULATE_WRITE
    static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto first = (reinterpret_cast<std::uintptr_t>(begin) + page - 1) & ~(page - 1);
    const auto last = (reinterpret_cast<std::uintptr_t>(begin) + bytes) & ~(page - 1);
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
#else
    (void)begin;
    (void)bytes;
#endif
}

}  // namespace tessaline
