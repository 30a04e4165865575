#include "ingest/line_reader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "ingest/decompressing_source.hpp"

namespace tessaline {

namespace {

// Bytes asked of the kernel per read while lines are shorter than this; the
// buffer grows beyond it only to hold a longer line.
constexpr std::size_t kBlockSize = std::size_t{1} << 21;

[[noreturn]] void fail_to_open(const std::string& csv_path) {
    throw std::runtime_error("Nie można otworzyć pliku: " + csv_path);
}

std::string_view without_final_carriage_return(const char* begin, std::size_t length) noexcept {
    if (length != 0 && begin[length - 1] == '\r') --length;
    return {begin, length};
}

// The format that the file's first bytes announce.
StreamFormat format_of(int fd) {
    char magic[kStreamMagicBytes];
    for (;;) {
        const ssize_t count = ::pread(fd, magic, sizeof magic, 0);
        if (count < 0 && errno == EINTR) continue;
        return detect_stream_format({magic, count > 0 ? static_cast<std::size_t>(count) : 0});
    }
}

}  // namespace

std::string long_line_message(std::string_view csv_path) {
    std::string message = "line longer than " + std::to_string(kMaxLineBytes) + " bytes in ";
    message.append(csv_path);
    return message;
}

LineReader::LineReader(const std::string& csv_path) : path_(csv_path) {
    // A path holding a NUL byte names no file: the system would read it only
    // up to that byte and open another file.
    if (csv_path.find('\0') != std::string::npos) fail_to_open(csv_path);
    // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused
    // below anyway, and reads of a regular file ignore the flag.
    fd_ = ::open(csv_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd_ < 0) fail_to_open(csv_path);
    struct stat status {};
    if (::fstat(fd_, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd_);
        fd_ = -1;
        fail_to_open(csv_path);
    }
    size_at_open_ = static_cast<std::uint64_t>(status.st_size);
    try {
        format_ = format_of(fd_);
        if (format_ != StreamFormat::Plain) source_ = std::make_unique<DecompressingSource>(fd_, format_);
        buffer_.resize(kBlockSize);
    } catch (...) {
        source_.reset();
        ::close(fd_);
        fd_ = -1;
        throw;
    }
}

LineReader::LineReader(const LineReader& whole, std::uint64_t from, std::uint64_t to)
    : path_(whole.path_),
      fd_(whole.fd_),
      owns_fd_(false),
      buffer_offset_(from),
      to_(to),
      size_at_open_(whole.size_at_open_),
      line_start_(from),
      at_text_start_(from == 0) {
    if (whole.source_) throw std::logic_error("LineReader: a compressed file is read in one piece");
    buffer_.resize(kBlockSize);
}

LineReader::~LineReader() {
    source_.reset();  // its thread reads the file: it ends before the file is closed
    if (owns_fd_ && fd_ >= 0) ::close(fd_);
}

std::uint64_t LineReader::file_size() const {
    struct stat status {};
    if (::fstat(fd_, &status) != 0) return 0;
    return static_cast<std::uint64_t>(status.st_size);
}

std::uint64_t LineReader::next_line_start(std::uint64_t offset, std::uint64_t to) const {
    if (source_) return kToEnd;
    // A line starts at the file's first byte or right after a line feed.
    if (offset == 0) return 0;
    char window[4096];  // small: the caller may run on a thread with a small stack
    for (std::uint64_t at = offset - 1; at < to;) {
        const ssize_t count = ::pread(fd_, window, sizeof window, static_cast<off_t>(at));
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;
        if (const void* found = std::memchr(window, '\n', static_cast<std::size_t>(count))) {
            const auto start = at + static_cast<std::uint64_t>(static_cast<const char*>(found) - window) + 1;
            return start < to ? start : kToEnd;
        }
        at += static_cast<std::uint64_t>(count);
    }
    return kToEnd;
}

bool LineReader::next(std::string_view& line) {
    line_too_long_ = false;
    std::size_t scan_from = begin_;
    for (;;) {
        const char* const data = buffer_.data();
        if (const void* found = std::memchr(data + scan_from, '\n', end_ - scan_from)) {
            const auto newline = static_cast<std::size_t>(static_cast<const char*>(found) - data);
            line_start_ = buffer_offset_ + begin_;
            if (newline - begin_ > kMaxLineBytes) {  // its end came in the same read as the bound
                keep_start_of_long_line(line);
                begin_ = newline + 1;
                return true;
            }
            line = without_final_carriage_return(data + begin_, newline - begin_);
            begin_ = newline + 1;
            return true;
        }
        if (end_ - begin_ > kMaxLineBytes) return skip_long_line(line);
        if (eof_) {
            // A damaged stream's last line may be cut short anywhere: it is
            // no row of the recording.
            if (begin_ == end_ || damage_ != StreamDamage::None) return false;
            line = without_final_carriage_return(data + begin_, end_ - begin_);
            line_start_ = buffer_offset_ + begin_;
            begin_ = end_;
            return true;
        }
        // Everything from begin_ to end_ holds no line feed; read on after it.
        const std::size_t scanned = end_ - begin_;
        if (!refill()) eof_ = true;
        scan_from = begin_ + scanned;
    }
}

// Keeps the start of the line that begins at begin_ and drops the rest of
// it, block by block, up to its line feed or the end of the file.
bool LineReader::skip_long_line(std::string_view& line) {
    line_start_ = buffer_offset_ + begin_;
    keep_start_of_long_line(line);
    begin_ = end_;
    while (!eof_) {
        if (!refill()) {
            eof_ = true;
            break;
        }
        const char* const data = buffer_.data();
        if (const void* found = std::memchr(data + begin_, '\n', end_ - begin_)) {
            begin_ = static_cast<std::size_t>(static_cast<const char*>(found) - data) + 1;
            break;
        }
        begin_ = end_;
    }
    return !eof_ || damage_ == StreamDamage::None;  // a line cut off by damage is no row
}

void LineReader::keep_start_of_long_line(std::string_view& line) {
    long_line_.assign(buffer_.data() + begin_, kLongLineKeptBytes);
    line_too_long_ = true;
    line = long_line_;
}

void LineReader::drop_byte_order_mark() noexcept {
    constexpr std::string_view kMark = "\xEF\xBB\xBF";
    if (std::string_view(buffer_.data() + begin_, end_ - begin_).starts_with(kMark)) begin_ += kMark.size();
}

// Moves the unread bytes to the front, grows the buffer when they fill it,
// and reads once more. False at the end of the file or on a read error.
bool LineReader::refill() {
    const std::size_t unread = end_ - begin_;
    if (begin_ != 0) {
        if (unread != 0) std::memmove(buffer_.data(), buffer_.data() + begin_, unread);
        buffer_offset_ += begin_;
        begin_ = 0;
        end_ = unread;
    }
    // A line longer than kMaxLineBytes is skipped, not held: the buffer never
    // needs more than this.
    if (buffer_.size() - end_ < kBlockSize / 2)
        buffer_.resize(std::min(buffer_.size() * 2, kMaxLineBytes + 2 * kBlockSize));
    const bool filled = read_more();
    if (at_text_start_ && (end_ >= 3 || !filled)) {
        at_text_start_ = false;
        if (skips_byte_order_mark_) drop_byte_order_mark();
    }
    return filled;
}

bool LineReader::read_more() {
    if (source_) {
        const std::size_t count = source_->read(buffer_.data() + end_, buffer_.size() - end_);
        end_ += count;
        if (count == 0) damage_ = source_->damage();
        return count != 0;
    }
    const std::uint64_t read_at = buffer_offset_ + end_;
    if (read_at >= to_) return false;
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size() - end_, to_ - read_at));
    for (;;) {
        const ssize_t count = ::pread(fd_, buffer_.data() + end_, wanted, static_cast<off_t>(read_at));
        if (count > 0) {
            end_ += static_cast<std::size_t>(count);
            return true;
        }
        if (count < 0 && errno == EINTR) continue;
        if (to_ != kToEnd || read_at < size_at_open_) {
            ended_early_ = true;
            damage_ = StreamDamage::Truncated;
        }
        return false;
    }
}

}  // namespace tessaline
