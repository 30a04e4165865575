#pragma once
// A positional file's rows decoded on a helper thread while the replay
// cursor walks them on the calling one (ReplayCursor<Book, PositionalStream>):
// the streaming of EventStream, for the file of compute_final_depth_snapshot.
// Beside each level's event the stream keeps the fields of its row that the
// final book lists (LevelFields, its texts interned by the decoding thread),
// for the sink that builds that book to read by the event's index.
//
// Blocks go from the decoding thread to the cursor through the one bounded
// BlockChannel, reused as the cursor gives them back. Bad rows are reported
// by the reader, from the decoding thread, in file order. Without a helper
// (none asked for, or none to be had) the rows are decoded on the calling
// thread, a block at a time as the cursor asks; the events are the same.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "common/detail/block_channel.hpp"
#include "common/work_control.hpp"
#include "common/work_pacer.hpp"
#include "ingest/positional_loader.hpp"
#include "replay/engine/keyed_events.hpp"
#include "replay/engine/replay_event.hpp"
#include "replay/state/text_interner.hpp"

namespace tessaline {

// What a level of the final book keeps of its row besides side, price and
// quantity; the texts by their numbers in the stream's LevelTexts.
struct LevelFields {
    std::int64_t timestamp_of_receive;
    std::int64_t event_time;
    std::int64_t transaction_time;
    std::int64_t first_update_id;
    std::int64_t final_update_id;
    std::int64_t final_update_id_in_last_stream;
    std::uint32_t stream;
    std::uint32_t event_type;
    std::uint32_t symbol;
    std::uint32_t ps_unknown_field;
};

// One interner per text field: each field repeats its own value row after row.
struct LevelTexts {
    TextInterner stream;
    TextInterner event_type;
    TextInterner symbol;
    TextInterner ps_unknown_field;
};

class PositionalStream {
public:
    // Events a block, and blocks made at most (how far the decoding may run ahead).
    static constexpr std::size_t kBlockEvents = std::size_t{1} << 13;
    static constexpr std::size_t kBlocks = 4;

    enum class Threads : bool { One, Two };
    static constexpr std::size_t kCacheLineBytes = 64;

    // Opens `csv_path` on this thread (PositionalReader's errors: the file
    // name, then opening it) and, with Threads::Two, starts decoding it on a
    // helper thread. `control` is looked at from this thread while it waits
    // for a block; the helper only looks whether it says stop.
    PositionalStream(const std::string& csv_path, Threads threads, WorkControl* control);

    // Stops the helper (when rows are still to come) and waits for it.
    ~PositionalStream();
    PositionalStream(const PositionalStream&) = delete;
    PositionalStream& operator=(const PositionalStream&) = delete;

    struct Block {
        std::span<const ReplayEvent> events;
        const EventKey* keys = nullptr;           // a positional stream carries no keys
        const std::uint8_t* continues = nullptr;  // nor where depth messages go on
    };

    // The next events in order (a trade's too); empty once there are none,
    // then raises what ended the decoding, if anything did. Frees the block
    // returned before.
    Block next_block();

    // The fields of the level event `index` (counted from the file's first
    // event), one of the block next_block returned last. A level whose
    // quantity is 0 (a removal, which writes nothing) has none.
    const LevelFields& fields(std::size_t index) const noexcept { return taken_->fields[index - block_first_]; }

    // The texts of the fields; read them once the events are all taken.
    const LevelTexts& texts() const noexcept { return texts_; }

    // A failure of the walk comes before anything the decoding ran into
    // later in the file: it is raised as it is.
    [[noreturn]] void fail(const std::exception_ptr& walk_failure) { std::rethrow_exception(walk_failure); }

    // The cursor's progress: none (a positional file's classic operation reports none).
    static constexpr std::size_t start_events() noexcept { return 0; }
    static constexpr std::uint64_t file_bytes() noexcept { return 0; }
    static constexpr std::uint64_t bytes_done() noexcept { return 0; }

private:
    struct Filled {
        std::vector<ReplayEvent> events = std::vector<ReplayEvent>(kBlockEvents);
        std::vector<LevelFields> fields = std::vector<LevelFields>(kBlockEvents);
        std::size_t used = 0;
    };

    // Fills `block` with the next rows' events; false once the rows are all read.
    bool fill(Filled& block, WorkPacer& pacer);
    // On the decoding thread: fills blocks and hands them over until the
    // rows end, the cursor stops taking them, or `stop` is asked for.
    void decode(WorkControl* control, const std::stop_token& stop);

    PositionalReader reader_;
    LevelTexts texts_;  // the decoding thread's until the rows are all read
    WorkPacer waits_;
    std::unique_ptr<WorkPacer> own_pacer_;  // the calling thread's, when it decodes
    detail::BlockChannel<Filled> channel_{kBlocks};
    // From here on the calling thread's alone, on cache lines the decoding
    // thread does not write (the sink reads them at every level).
    alignas(kCacheLineBytes) Filled* taken_ = nullptr;
    std::unique_ptr<Filled> own_;  // the one block, when this thread decodes
    std::size_t block_first_ = 0;  // the index of taken_'s first event
    std::size_t taken_events_ = 0;
    bool ended_ = false;
    std::exception_ptr failure_;  // what ended this thread's decoding, raised after its events
    // Last: stopped and joined first on the way out, while what it uses is here.
    std::jthread decoder_;
};

}  // namespace tessaline
