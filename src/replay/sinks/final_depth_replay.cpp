#include "replay/sinks/final_depth_replay.hpp"

#include <cstdint>
#include <exception>
#include <stop_token>
#include <thread>
#include <utility>
#include <vector>

#include "book/price_ladder.hpp"
#include "common/detail/block_channel.hpp"
#include "common/detail/run_both.hpp"
#include "common/work_pacer.hpp"
#include "ingest/positional_loader.hpp"
#include "replay/state/text_interner.hpp"

namespace tessaline {

namespace {

// What a snapshot level keeps of its row besides side, price and quantity.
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

LevelFields keep_fields(const DepthRow& row, LevelTexts& texts) {
    return {row.timestamp_of_receive,
            row.event_time,
            row.transaction_time,
            row.first_update_id,
            row.final_update_id,
            row.final_update_id_in_last_stream,
            texts.stream.intern(row.stream),
            texts.event_type.intern(row.event_type),
            texts.symbol.intern(row.symbol),
            texts.ps_unknown_field.intern(row.ps_unknown_field)};
}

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

// One level row as the ladder takes it.
struct LevelUpdate {
    double price;
    double quantity;
    LevelFields fields;
    bool is_ask;
};

using LevelBook = PriceLadder<LevelFields>;

// Applies one level row to its side; `make_fields()` is called only when a
// level is written.
template <class MakeFields>
void apply_level(LevelBook& book, bool is_ask, double price, double quantity, MakeFields&& make_fields) {
    if (is_ask) {
        book.asks.apply(price, quantity, make_fields);
    } else {
        book.bids.apply(price, quantity, make_fields);
    }
}

void apply(LevelBook& book, const LevelUpdate& update) {
    apply_level(book, update.is_ask, update.price, update.quantity, [&] { return update.fields; });
}

// The level of a row, or false for a trade, which leaves the book as it is.
// A quantity of zero removes a level and writes none, so its row's fields
// are never kept: they are not interned either.
bool level_of(const DecodedRow& row, LevelTexts& texts, LevelUpdate& update) {
    if (row.is_trade) return false;
    const DepthRow& level = row.depth;
    update.price = level.price;
    update.quantity = level.quantity;
    update.is_ask = level.is_ask;
    if (level.quantity != 0.0) update.fields = keep_fields(level, texts);
    return true;
}

// The fields are made only when a level is written, as the ladder asks.
void replay_on_one_thread(PositionalReader& reader, LevelTexts& texts, LevelBook& book, WorkControl* control) {
    reader.pace_skipped_lines(control, WorkPacer::Thread::Caller);
    WorkPacer pacer(control, WorkPacer::Thread::Caller);
    while (const DecodedRow* row = reader.next()) {
        pacer.step();
        if (row->is_trade) continue;  // a trade leaves the book as it is
        const DepthRow& level = row->depth;
        apply_level(book, level.is_ask, level.price, level.quantity, [&] { return keep_fields(level, texts); });
    }
}

// The size of the cache lines that two threads must not share.
constexpr std::size_t kCacheLineBytes = 64;

// The reading thread fills batches of levels (and reports the bad rows as it
// meets them); this thread applies them in order. The texts are interned by
// the reading thread alone, and read here only once it has finished.
void replay_on_two_threads(PositionalReader& reader, LevelTexts& texts, LevelBook& book, WorkControl* control) {
    constexpr std::size_t kBatches = 4;
    constexpr std::size_t kBatchLevels = 8192;
    detail::BlockChannel<std::vector<LevelUpdate>> channel(kBatches);
    auto read = [&](const std::stop_token& stop) {
        channel.finish(detail::failure_of([&] {
            LevelUpdate update{};
            reader.pace_skipped_lines(control, WorkPacer::Thread::Helper);
            WorkPacer pacer(control, WorkPacer::Thread::Helper);
            auto* batch = channel.empty_block(stop);  // a new one: empty
            while (batch != nullptr) {
                pacer.step();
                const DecodedRow* row = reader.next();
                if (row == nullptr) break;
                if (!level_of(*row, texts, update)) continue;
                if (batch->capacity() == 0) batch->reserve(kBatchLevels);
                batch->push_back(update);
                if (batch->size() == kBatchLevels) {
                    channel.hand_over(batch);
                    batch = channel.empty_block(stop);
                    if (batch != nullptr) batch->clear();
                }
            }
            if (batch != nullptr && !batch->empty()) channel.hand_over(batch);
        }));
    };
    std::jthread reading = detail::start_thread_or_none(read);
    if (!reading.joinable()) {
        replay_on_one_thread(reader, texts, book, control);
        return;
    }
    const std::exception_ptr failure = detail::failure_of([&] {
        WorkPacer pacer(control, WorkPacer::Thread::Caller);
        // The reader may go a long way without a level (trades, rows that
        // do not decode): the control is looked at while this thread waits.
        const auto look = [&pacer] { pacer.look(); };
        while (auto* batch = channel.next_full(look)) {
            for (const LevelUpdate& update : *batch) {
                pacer.step();
                apply(book, update);
            }
            channel.give_back(batch);
        }
    });
    if (failure) channel.stop();
    reading.join();
    detail::rethrow_first({failure, channel.failure()});
}

}  // namespace

FinalOrderBookSnapshot replay_final_depth(const std::string& csv_path, bool on_two_threads, WorkControl* control) {
    PositionalReader reader(csv_path);
    LevelTexts texts;
    // On two threads the book is changed on this one, while the reader and
    // the texts are used on the other at every row: the book has cache lines
    // of its own, so that neither thread takes a line from the other.
    struct alignas(kCacheLineBytes) OwnCacheLines {
        LevelBook book;
    } applied;
    LevelBook& book = applied.book;
    if (on_two_threads) {
        replay_on_two_threads(reader, texts, book, control);
    } else {
        replay_on_one_thread(reader, texts, book, control);
    }
    FinalOrderBookSnapshot snapshot;
    snapshot.bids = copy_levels(book.bids, false, texts);
    snapshot.asks = copy_levels(book.asks, true, texts);
    return snapshot;
}

}  // namespace tessaline
