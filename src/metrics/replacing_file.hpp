#pragma once
// A file that takes the place of `path` only once it is whole. It is written
// beside `path` (same directory, so the rename cannot cross file systems)
// under a unique name, created exclusively and never through a link, then
// flushed to the disk and renamed over `path` with the old file's permission
// bits. Until then `path` keeps its old content; a process killed meanwhile
// leaves it whole and at most a stray temporary file beside it. A file that
// fails (no room, a file-size limit, any write error) or is dropped before
// commit() is removed and `path` is left as it was.
//
// What is at `path` must be a regular file (or a link, which is replaced,
// never followed) or nothing: anything else (a FIFO, a directory, a device)
// is refused before a byte is written, as opening it could block forever.

#include <cstddef>
#include <string>

namespace tessaline {

class ReplacingFile {
public:
    explicit ReplacingFile(std::string path) noexcept;
    ~ReplacingFile();
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    // False when nothing can be written: the path is refused, or no
    // temporary file could be made beside it.
    bool is_open() const noexcept { return fd_ >= 0; }

    // Writes `size` bytes (an interrupted write goes on); a failing write is
    // remembered and makes commit() fail.
    void write(const char* data, std::size_t size) noexcept;

    // Flushes, closes and renames the file over the path; false (and the
    // file removed, the path untouched) when any of it failed.
    bool commit() noexcept;

    // Whole pages per write, as for any file.
    static constexpr std::size_t kPageBytes = 4096;

private:
    void discard() noexcept;

    std::string path_;
    std::string temporary_;
    int fd_ = -1;
    unsigned old_mode_ = 0;
    bool has_old_mode_ = false;
    bool failed_ = false;
};

}  // namespace tessaline
