#pragma once
// Reads a text file a large block at a time and hands out its lines as views.
// A line ends at a line feed, which is not part of it, and so is a carriage
// return right before it or ending a last line that has no line feed. Memory
// stays bounded by the block size and the longest line, whatever the file size.
// A gzip or Zstandard file (told by its first bytes) gives the lines of its
// decompressed text, read in one piece from start to end.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ingest/stream_damage.hpp"
#include "ingest/stream_format.hpp"

namespace tessaline {

class DecompressingSource;

class LineReader {
public:
    // Throws std::runtime_error "Nie można otworzyć pliku: " + csv_path when the
    // path cannot be opened for reading as a regular file (a directory included).
    explicit LineReader(const std::string& csv_path);

    // The lines of the bytes from offset `from` up to `to` (or the end of the
    // file, whichever comes first) of the file that `whole` has open; the
    // reader shares that file, so `whole` must outlive it. `from` should be
    // the start of a line, and `to` the start of a line or kToEnd. `whole`
    // must read plain text (std::logic_error otherwise).
    static constexpr std::uint64_t kToEnd = std::numeric_limits<std::uint64_t>::max();
    LineReader(const LineReader& whole, std::uint64_t from, std::uint64_t to);

    ~LineReader();
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    // The next line, valid until the following call; false at the end of the
    // file (a read error ends the file too). A damaged compressed stream ends
    // after its last whole line: text cut off by the damage is dropped.
    bool next(std::string_view& line);

    StreamFormat format() const noexcept { return format_; }

    // How a compressed stream ended, once next() has returned false.
    StreamDamage damage() const noexcept { return damage_; }

    // The path as the caller gave it.
    const std::string& path() const noexcept { return path_; }

    // Offsets in the text (the decompressed text of a compressed file):
    // where the line last returned started, and where the next one starts.
    std::uint64_t line_start() const noexcept { return line_start_; }
    std::uint64_t position() const noexcept { return buffer_offset_ + begin_; }

    // True once a read found the end of the file before the reader's `to`:
    // the file was shorter than the caller took it to be.
    bool ended_early() const noexcept { return ended_early_; }

    // The size of the file now.
    std::uint64_t file_size() const;

    // The start of the first line that begins at or after `offset` and
    // before `to`, or kToEnd when there is none, and always for a compressed
    // file, whose lines can only be reached one after the other.
    std::uint64_t next_line_start(std::uint64_t offset, std::uint64_t to) const;

private:
    bool refill();

    std::string path_;
    int fd_ = -1;
    bool owns_fd_ = true;
    StreamFormat format_ = StreamFormat::Plain;
    StreamDamage damage_ = StreamDamage::None;
    std::unique_ptr<DecompressingSource> source_;  // compressed files only
    std::vector<char> buffer_;
    std::uint64_t buffer_offset_ = 0;  // file offset of buffer_[0]
    std::uint64_t to_ = kToEnd;        // file offset the reader stops at
    std::uint64_t line_start_ = 0;
    std::size_t begin_ = 0;  // start of the unread bytes in buffer_
    std::size_t end_ = 0;    // end of the bytes read so far
    bool eof_ = false;
    bool ended_early_ = false;
};

}  // namespace tessaline
