#pragma once
// The text of a gzip or Zstandard file, decompressed in blocks as it is read:
// memory stays a few blocks whatever the file's size. A gzip file may hold
// several members one after the other (zero bytes may pad the last one), a
// Zstandard file several frames; their texts follow each other.
//
// Decompression checks the data as it goes, and each member's or frame's
// checksum at its end: text handed out before a checksum fails cannot be
// taken back, so the damage is told at the end (see damage()), where the
// reader drops its last, unfinished line.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "ingest/stream_damage.hpp"
#include "ingest/stream_format.hpp"

namespace tessaline {

// Decompresses one format into the caller's buffer; the file's compressed
// bytes are read from its first one on.
class Inflater {
public:
    virtual ~Inflater() = default;

    // Fills `out` with up to `capacity` bytes of text; fewer only at the end
    // of the stream (0 once there).
    virtual std::size_t fill(char* out, std::size_t capacity) = 0;

    // How the stream ended; StreamDamage::None until it has.
    virtual StreamDamage damage() const noexcept = 0;
};

// `fd` must stay open while the inflater lives. Throws std::bad_alloc.
std::unique_ptr<Inflater> make_inflater(int fd, StreamFormat format);

class DecompressingSource {
public:
    // With `ahead`, once the text has run past its first block, a thread of
    // the source's own decompresses a few blocks ahead of read() (on a second
    // core, while the caller decodes), where a thread can be started;
    // otherwise, and for small files, read() decompresses in place.
    DecompressingSource(int fd, StreamFormat format, bool ahead = true);
    ~DecompressingSource();
    DecompressingSource(const DecompressingSource&) = delete;
    DecompressingSource& operator=(const DecompressingSource&) = delete;

    // Up to `capacity` bytes of text into `out`; 0 at the end of the stream.
    std::size_t read(char* out, std::size_t capacity);

    // How the stream ended, once read() has returned 0.
    StreamDamage damage() const noexcept { return inflater_->damage(); }

private:
    struct Block {
        std::unique_ptr<char[]> bytes;
        std::size_t size = 0;
    };

    void start_ahead();
    void decompress_ahead() noexcept;

    std::unique_ptr<Inflater> inflater_;
    bool wants_ahead_;
    std::uint64_t read_in_place_ = 0;
    std::jthread ahead_;

    // Blocks go round in order: the thread fills them, read() empties them.
    std::vector<Block> blocks_;
    std::size_t filling_ = 0;  // the thread's next block
    std::size_t reading_ = 0;  // read()'s block
    std::size_t read_from_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t full_ = 0;   // blocks filled and not yet emptied
    bool finished_ = false;  // the thread has filled its last block
    bool stopping_ = false;
    std::exception_ptr failure_;
};

}  // namespace tessaline
