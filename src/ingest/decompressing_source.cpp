#include "ingest/decompressing_source.hpp"

#include <isa-l/igzip_lib.h>
#include <unistd.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <new>

namespace tessaline {

namespace {

// Compressed bytes asked of the kernel per read.
constexpr std::size_t kInputBytes = std::size_t{1} << 18;

// Text decompressed ahead of read(), per block, and the number of blocks.
constexpr std::size_t kBlockBytes = std::size_t{1} << 20;
constexpr std::size_t kBlocks = 4;

// The file's compressed bytes, read in order from any offset on.
class CompressedInput {
public:
    explicit CompressedInput(int fd) : fd_(fd), bytes_(new char[kInputBytes]) {}

    // The unread bytes in the buffer.
    const std::uint8_t* data() const noexcept { return reinterpret_cast<const std::uint8_t*>(bytes_.get()) + used_; }
    std::size_t available() const noexcept { return size_ - used_; }
    void consume(std::size_t count) noexcept { used_ += count; }

    // File offset of data().
    std::uint64_t offset() const noexcept { return buffer_offset_ + used_; }

    // Drops what is buffered and reads on from `offset`.
    void seek(std::uint64_t offset) noexcept {
        buffer_offset_ = offset;
        used_ = size_ = 0;
    }

    // Replaces the buffer with the next bytes of the file; false at its end
    // (a read error ends it too).
    bool refill() noexcept {
        buffer_offset_ += size_;
        used_ = size_ = 0;
        for (;;) {
            const ssize_t count = ::pread(fd_, bytes_.get(), kInputBytes, static_cast<off_t>(buffer_offset_));
            if (count > 0) {
                size_ = static_cast<std::size_t>(count);
                return true;
            }
            if (count < 0 && errno == EINTR) continue;
            return false;
        }
    }

private:
    int fd_;
    std::unique_ptr<char[]> bytes_;
    std::uint64_t buffer_offset_ = 0;
    std::size_t used_ = 0;
    std::size_t size_ = 0;
};

// gzip through ISA-L's igzip, one member after another.
class GzipInflater final : public Inflater {
public:
    explicit GzipInflater(int fd) : input_(fd), state_(new inflate_state) { start_member(); }

    std::size_t fill(char* out, std::size_t capacity) override {
        std::size_t produced = 0;
        while (produced < capacity && !ended_) {
            if (state_->block_state == ISAL_BLOCK_FINISH && !start_next_member()) break;
            if (state_->avail_in == 0) {
                if (!input_.refill()) {
                    end(StreamDamage::EndsEarly);
                    break;
                }
                state_->next_in = const_cast<std::uint8_t*>(input_.data());
                state_->avail_in = static_cast<std::uint32_t>(input_.available());
            }
            const std::size_t room =
                std::min<std::size_t>(capacity - produced, std::numeric_limits<std::uint32_t>::max());
            state_->next_out = reinterpret_cast<std::uint8_t*>(out + produced);
            state_->avail_out = static_cast<std::uint32_t>(room);
            const std::uint32_t input_before = state_->avail_in;
            const isal_block_state block_before = state_->block_state;
            const int status = isal_inflate(state_.get());
            const std::size_t written = room - state_->avail_out;
            produced += written;
            const bool moved = written != 0 || state_->avail_in != input_before || state_->block_state != block_before;
            // A call that moves nothing twice in a row would move nothing for ever.
            stalls_ = moved ? 0 : stalls_ + 1;
            if (status != ISAL_DECOMP_OK || stalls_ > 1) end(StreamDamage::Corrupt);
        }
        return produced;
    }

    StreamDamage damage() const noexcept override { return damage_; }

private:
    void start_member() noexcept {
        isal_inflate_init(state_.get());
        state_->crc_flag = ISAL_GZIP;
    }

    // After a member: another one, or zero bytes up to the end of the file,
    // or the end of the file itself. Anything else is damage.
    bool start_next_member() {
        // The inflater may have taken whole bytes past the member's end into
        // its bit buffer: the next member starts that many bytes back.
        const std::size_t unread = state_->avail_in + static_cast<std::size_t>(state_->read_in_length / 8);
        input_.seek(input_.offset() + input_.available() - unread);
        state_->avail_in = 0;
        for (;;) {
            if (input_.available() < 2) {
                top_up();
                if (input_.available() < 2) {  // the file ends here
                    const bool zero = input_.available() == 0 || input_.data()[0] == 0;
                    end(zero ? StreamDamage::None : StreamDamage::EndsEarly);
                    return false;
                }
            }
            const std::uint8_t* data = input_.data();
            if (data[0] == 0x1f && data[1] == 0x8b) {
                start_member();
                state_->next_in = const_cast<std::uint8_t*>(data);
                state_->avail_in = static_cast<std::uint32_t>(input_.available());
                return true;
            }
            const std::uint8_t* const stop = data + input_.available();
            if (std::find_if(data, stop, [](std::uint8_t byte) { return byte != 0; }) != stop) {
                end(StreamDamage::Corrupt);
                return false;
            }
            input_.consume(input_.available());
        }
    }

    // Reads on from the first unread byte, keeping it.
    void top_up() noexcept {
        input_.seek(input_.offset());
        input_.refill();
    }

    void end(StreamDamage damage) noexcept {
        ended_ = true;
        damage_ = damage;
    }

    CompressedInput input_;
    std::unique_ptr<inflate_state> state_;  // large: kept off the stack
    int stalls_ = 0;
    bool ended_ = false;
    StreamDamage damage_ = StreamDamage::None;
};

// Zstandard through libzstd, which goes on from one frame to the next itself.
class ZstdInflater final : public Inflater {
public:
    explicit ZstdInflater(int fd) : input_(fd), context_(ZSTD_createDCtx()) {
        if (context_ == nullptr) throw std::bad_alloc();
        // Frames written with --long=31 need a 2 GiB window, refused by default.
        ZSTD_DCtx_setParameter(context_, ZSTD_d_windowLogMax, kLargestWindowLog);
    }
    ~ZstdInflater() override { ZSTD_freeDCtx(context_); }
    ZstdInflater(const ZstdInflater&) = delete;
    ZstdInflater& operator=(const ZstdInflater&) = delete;

    std::size_t fill(char* out, std::size_t capacity) override {
        ZSTD_outBuffer output{out, capacity, 0};
        while (output.pos < output.size && !ended_) {
            // Text may still wait inside the context after a call that
            // filled its output; it comes without more input.
            if (input_.available() == 0 && !output_was_full_) {
                if (!input_.refill()) {
                    ended_ = true;
                    if (frame_left_ != 0) damage_ = StreamDamage::EndsEarly;
                    break;
                }
            }
            ZSTD_inBuffer in{input_.data(), input_.available(), 0};
            const std::size_t before = output.pos;
            const std::size_t result = ZSTD_decompressStream(context_, &output, &in);
            input_.consume(in.pos);
            if (ZSTD_isError(result)) {
                ended_ = true;
                const ZSTD_ErrorCode code = ZSTD_getErrorCode(result);
                damage_ = code == ZSTD_error_frameParameter_windowTooLarge || code == ZSTD_error_memory_allocation
                              ? StreamDamage::WindowTooLarge
                              : StreamDamage::Corrupt;
                break;
            }
            // A call that took and gave nothing says nothing of the frame
            // (after a frame's end it hints at the next frame's header).
            if (in.pos != 0 || output.pos != before) frame_left_ = result;
            output_was_full_ = output.pos == output.size && output.pos != before;
        }
        return output.pos;
    }

    StreamDamage damage() const noexcept override { return damage_; }

private:
    static constexpr int kLargestWindowLog = 31;  // the format's largest on 64-bit systems

    CompressedInput input_;
    ZSTD_DCtx* context_;
    std::size_t frame_left_ = 1;  // 0 right after a frame's end
    bool output_was_full_ = false;
    bool ended_ = false;
    StreamDamage damage_ = StreamDamage::None;
};

}  // namespace

std::unique_ptr<Inflater> make_inflater(int fd, StreamFormat format) {
    if (format == StreamFormat::Gzip) return std::make_unique<GzipInflater>(fd);
    return std::make_unique<ZstdInflater>(fd);
}

DecompressingSource::DecompressingSource(int fd, StreamFormat format, bool ahead)
    : inflater_(make_inflater(fd, format)), wants_ahead_(ahead) {}

// The thread takes the inflater over from read(), which stops calling it.
void DecompressingSource::start_ahead() {
    wants_ahead_ = false;
    try {
        blocks_.resize(kBlocks);
        for (Block& block : blocks_) block.bytes.reset(new char[kBlockBytes]);
        ahead_ = std::jthread([this] { decompress_ahead(); });
    } catch (...) {  // no memory or no thread to be had: read() goes on in place
        blocks_.clear();
    }
}

DecompressingSource::~DecompressingSource() {
    if (!ahead_.joinable()) return;
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    ahead_.join();
}

void DecompressingSource::decompress_ahead() noexcept {
    try {
        for (;;) {
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return stopping_ || full_ < blocks_.size(); });
                if (stopping_) return;
            }
            Block& block = blocks_[filling_];
            block.size = inflater_->fill(block.bytes.get(), kBlockBytes);
            const bool last = block.size < kBlockBytes;
            filling_ = (filling_ + 1) % blocks_.size();
            {
                const std::lock_guard lock(mutex_);
                ++full_;
                finished_ = last;
            }
            changed_.notify_all();
            if (last) return;
        }
    } catch (...) {
        {
            const std::lock_guard lock(mutex_);
            failure_ = std::current_exception();
            finished_ = true;
        }
        changed_.notify_all();
    }
}

std::size_t DecompressingSource::read(char* out, std::size_t capacity) {
    if (capacity == 0) return 0;
    if (blocks_.empty() && wants_ahead_ && read_in_place_ >= kBlockBytes) start_ahead();
    if (blocks_.empty()) {
        const std::size_t count = inflater_->fill(out, capacity);
        read_in_place_ += count;
        if (count < capacity) wants_ahead_ = false;  // the stream has ended
        return count;
    }
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return full_ != 0 || finished_; });
            if (full_ == 0) {
                if (failure_) std::rethrow_exception(failure_);
                return 0;
            }
        }
        const Block& block = blocks_[reading_];
        if (read_from_ < block.size) {
            const std::size_t count = std::min(capacity, block.size - read_from_);
            std::memcpy(out, block.bytes.get() + read_from_, count);
            read_from_ += count;
            return count;
        }
        // This block is emptied: back to the thread.
        reading_ = (reading_ + 1) % blocks_.size();
        read_from_ = 0;
        {
            const std::lock_guard lock(mutex_);
            --full_;
        }
        changed_.notify_all();
    }
}

}  // namespace tessaline
