#include "replay/page_pieces.hpp"

#include <sys/mman.h>

#include <cstdint>
#include <limits>

namespace tessaline {

std::byte* map_pieces(std::size_t count) noexcept {
    if (count == 0 || count > std::numeric_limits<std::size_t>::max() / kPieceBytes - 1) return nullptr;
    // One piece more than asked for, so that the pieces can start on a
    // multiple of their size; the rest is given back at once.
    const std::size_t bytes = count * kPieceBytes;
    void* mapped = ::mmap(nullptr, bytes + kPieceBytes, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapped == MAP_FAILED) return nullptr;
    auto* const start = static_cast<std::byte*>(mapped);
    const std::size_t head = (kPieceBytes - reinterpret_cast<std::uintptr_t>(start) % kPieceBytes) % kPieceBytes;
    if (head != 0) ::munmap(start, head);
    ::munmap(start + head + bytes, kPieceBytes - head);
    return start + head;
}

void unmap_pieces(std::byte* first, std::size_t count) noexcept {
    if (first != nullptr && count != 0) ::munmap(first, count * kPieceBytes);
}

}  // namespace tessaline
