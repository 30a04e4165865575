#pragma once
// A file written from its start, whose old content goes only at the end: the
// new bytes are written over the old ones in place, and the file is then cut
// to the length written. Once closed, the file holds what opening it
// truncated (fopen "w") and writing the same bytes gives; only while it is
// written (or if the process dies meanwhile) does old text follow the new.
// Truncating a large file when it is opened frees all its pages and blocks
// first, and on some file systems (ext4) also makes the close wait until the
// new data is on its way to the disk; writing over pages that are still
// cached costs a copy and nothing else. A file that is not a regular one (a
// pipe, a device), or whose length cannot be changed, is written as opening
// it "w" would.

#include <cstddef>
#include <cstdint>
#include <string>

namespace tessaline {

class RewrittenFile {
public:
    // Opens `path` for writing, creating it (mode 0666 less the umask) when it
    // is missing; is_open() tells whether that worked.
    explicit RewrittenFile(const std::string& path) noexcept;
    // Cuts the file to the bytes written and closes it; errors pass silently.
    ~RewrittenFile();
    RewrittenFile(const RewrittenFile&) = delete;
    RewrittenFile& operator=(const RewrittenFile&) = delete;

    bool is_open() const noexcept { return fd_ >= 0; }

    // Writes `size` bytes, all of them unless the file refuses some (an
    // interrupted write goes on); write errors pass silently, and what was
    // written up to them stays.
    void write(const char* data, std::size_t size) noexcept;

    // Writes whose sizes are multiples of this (but the last) cover whole
    // pages of the file, which then never need their old content read back.
    static constexpr std::size_t kPageBytes = 4096;

private:
    int fd_ = -1;
    bool regular_ = false;
    std::uint64_t written_ = 0;  // bytes the file took, from its start
};

}  // namespace tessaline
