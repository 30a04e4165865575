#pragma once
// Reads a text file a large block at a time and hands out its lines as views.
// A line ends at a line feed, which is not part of it, and so is a carriage
// return right before it or ending a last line that has no line feed. Memory
// stays bounded by the block size and the longest line, whatever the file size.
// A gzip or Zstandard file (told by its first bytes) gives the lines of its
// decompressed text, read in one piece from start to end.
//
// A line longer than kMaxLineBytes (far above any recorded row, a few hundred
// bytes) is not held: its first kLongLineKeptBytes are handed out, flagged by
// line_too_long(), and the rest is skipped as it is read, so an endless line
// costs no memory.
// A plain file that ends before the size it had when opened (it shrank while
// read) ends as StreamDamage::Truncated, its cut last line dropped.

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

inline constexpr std::size_t kMaxLineBytes = std::size_t{1} << 26;  // 64 MiB
inline constexpr std::size_t kLongLineKeptBytes = 200;

// Why a line longer than kMaxLineBytes is no row: "line longer than 1048576
// bytes in " + csv_path.
std::string long_line_message(std::string_view csv_path);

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

    // From now on a UTF-8 byte order mark before the first line is skipped
    // (by default it is the start of that line). Call before the first next().
    void skip_byte_order_mark() noexcept { skips_byte_order_mark_ = true; }

    // True when the line last returned was longer than kMaxLineBytes: only
    // its first kLongLineKeptBytes were returned.
    bool line_too_long() const noexcept { return line_too_long_; }

    // How a compressed stream ended, once next() has returned false.
    StreamDamage damage() const noexcept { return damage_; }

    // The path as the caller gave it.
    const std::string& path() const noexcept { return path_; }

    // Offsets in the text (the decompressed text of a compressed file):
    // where the line last returned started, and where the next one starts.
    std::uint64_t line_start() const noexcept { return line_start_; }
    std::uint64_t position() const noexcept { return buffer_offset_ + begin_; }

    // True once a read found the end of the file before the reader's `to`,
    // or before the file's size when it was opened: the file was shorter
    // than the caller took it to be.
    bool ended_early() const noexcept { return ended_early_; }

    // The size of the file now.
    std::uint64_t file_size() const;

    // The start of the first line that begins at or after `offset` and
    // before `to`, or kToEnd when there is none, and always for a compressed
    // file, whose lines can only be reached one after the other.
    std::uint64_t next_line_start(std::uint64_t offset, std::uint64_t to) const;

private:
    bool refill();
    bool skip_long_line(std::string_view& line);
    void keep_start_of_long_line(std::string_view& line);
    bool read_more();
    void drop_byte_order_mark() noexcept;

    std::string path_;
    int fd_ = -1;
    bool owns_fd_ = true;
    StreamFormat format_ = StreamFormat::Plain;
    StreamDamage damage_ = StreamDamage::None;
    std::unique_ptr<DecompressingSource> source_;  // compressed files only
    std::vector<char> buffer_;
    std::uint64_t buffer_offset_ = 0;  // file offset of buffer_[0]
    std::uint64_t to_ = kToEnd;        // file offset the reader stops at
    std::uint64_t size_at_open_ = 0;   // plain files: where reading should end
    std::string long_line_;            // the kept start of a line too long
    std::uint64_t line_start_ = 0;
    std::size_t begin_ = 0;  // start of the unread bytes in buffer_
    std::size_t end_ = 0;    // end of the bytes read so far
    bool eof_ = false;
    bool ended_early_ = false;
    bool line_too_long_ = false;
    bool skips_byte_order_mark_ = false;
    bool at_text_start_ = true;  // no byte of the text read yet
};

}  // namespace tessaline
