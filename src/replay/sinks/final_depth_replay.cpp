#include "replay/sinks/final_depth_replay.hpp"

#include <cstddef>
#include <vector>

#include "book/price_ladder.hpp"
#include "replay/engine/positional_stream.hpp"
#include "replay/engine/replay_books.hpp"
#include "replay/engine/replay_cursor.hpp"

namespace tessaline {

namespace {

using LevelBook = PriceLadder<LevelFields>;

template <class Side>
std::vector<DifferenceDepthEntry> copy_levels(const Side& side, bool is_ask, const LevelTexts& texts) {
    std::vector<DifferenceDepthEntry> levels(side.size());
    for (std::size_t position = 0; position < side.size(); ++position) {
        const LevelFields& fields = side.payload(position);
        DifferenceDepthEntry& level = levels[position];
        level.timestamp_of_receive = fields.timestamp_of_receive;
        level.stream = texts.stream.text(fields.stream);
        level.event_type = texts.event_type.text(fields.event_type);
        level.event_time = fields.event_time;
        level.transaction_time = fields.transaction_time;
        level.symbol = texts.symbol.text(fields.symbol);
        level.first_update_id = fields.first_update_id;
        level.final_update_id = fields.final_update_id;
        level.final_update_id_in_last_stream = fields.final_update_id_in_last_stream;
        level.is_ask = is_ask;
        level.price = side.price(position);
        level.quantity = side.quantity(position);
        level.ps_unknown_field = texts.ps_unknown_field.text(fields.ps_unknown_field);
    }
    return levels;
}

// The size of the cache lines that two threads must not share.
constexpr std::size_t kCacheLineBytes = 64;

// Keeps the levels with their rows' fields: the cursor's book (NoBook) has
// no room for them, so the sink keeps the book, as a day's effect keeps its
// own. A trade leaves the book as it is; a level's fields are read from the
// stream only when the level is written.
class FinalDepthSink {
public:
    explicit FinalDepthSink(const PositionalStream& stream) noexcept : stream_(stream) {}

    template <class Cursor>
    void after(const Cursor&, const CursorStep& step, bool) {
        const ReplayEvent& event = step.event;
        const auto fields = [&] { return stream_.fields(step.index); };
        if (event.kind == EventKind::Ask) {
            book_.asks.apply(event.price, event.quantity, fields);
        } else if (event.kind == EventKind::Bid) {
            book_.bids.apply(event.price, event.quantity, fields);
        }
    }

    const LevelBook& book() const noexcept { return book_; }

private:
    const PositionalStream& stream_;
    // On two threads the book is changed on this one while the reader and
    // the texts are used on the other at every row: the book has cache lines
    // of its own, so that neither thread takes a line from the other.
    alignas(kCacheLineBytes) LevelBook book_;
};

}  // namespace

FinalOrderBookSnapshot replay_final_depth(const std::string& csv_path, bool on_two_threads, WorkControl* control) {
    PositionalStream stream(csv_path, on_two_threads ? PositionalStream::Threads::Two : PositionalStream::Threads::One,
                            control);
    NoBook none;
    ReplayCursor<NoBook, PositionalStream> cursor(stream, none, control);
    FinalDepthSink sink(stream);
    cursor.run_to_end(sink);
    FinalOrderBookSnapshot snapshot;
    snapshot.bids = copy_levels(sink.book().bids, false, stream.texts());
    snapshot.asks = copy_levels(sink.book().asks, true, stream.texts());
    return snapshot;
}

}  // namespace tessaline
