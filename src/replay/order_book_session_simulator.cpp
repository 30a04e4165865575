#include "replay/order_book_session_simulator.hpp"

#include <chrono>
#include <cstdint>
#include <exception>
#include <string>
#include <utility>

#include "book/price_ladder.hpp"
#include "ingest/console.hpp"
#include "ingest/header_mapped_loader.hpp"
#include "ingest/positional_loader.hpp"
#include "metrics/metric_variables.hpp"
#include "metrics/order_book_metrics.hpp"
#include "replay/load_events.hpp"
#include "replay/metrics_replay.hpp"
#include "replay/replay_event.hpp"
#include "replay/run_both.hpp"
#include "replay/text_interner.hpp"

namespace tessaline {

namespace {

std::int64_t steady_nanoseconds() noexcept {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Truncating integer divisions; the elapsed time comes from the nanoseconds.
void print_timing(std::int64_t start, std::int64_t finish) {
    constexpr std::int64_t kNanosecondsPerMillisecond = 1000000;
    print_line("Start timestamp (ms): " + std::to_string(start / kNanosecondsPerMillisecond));
    print_line("Finish timestamp (ms): " + std::to_string(finish / kNanosecondsPerMillisecond));
    print_line("elapsed: " + std::to_string((finish - start) / kNanosecondsPerMillisecond) + " ms");
}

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

FinalOrderBookSnapshot replay_final_depth(const std::string& csv_path) {
    PositionalReader reader(csv_path);
    LevelTexts texts;
    PriceLadder<LevelFields> book;
    while (const DecodedRow* row = reader.next()) {
        if (row->is_trade) continue;  // a trade leaves the book as it is
        const DepthRow& level = row->depth;
        auto fields = [&] { return keep_fields(level, texts); };
        if (level.is_ask) {
            book.asks.apply(level.price, level.quantity, fields);
        } else {
            book.bids.apply(level.price, level.quantity, fields);
        }
    }
    FinalOrderBookSnapshot snapshot;
    snapshot.bids = copy_levels(book.bids, false, texts);
    snapshot.asks = copy_levels(book.asks, true, texts);
    return snapshot;
}

}  // namespace

const char* diagnostic_csv_path() noexcept { return TESSALINE_DIAGNOSTIC_CSV; }

std::vector<OrderBookMetricsEntry> OrderBookSessionSimulator::compute_variables(
    const std::string& csv_path, const std::vector<std::string>& variables) {
    return compute_variables(csv_path, variables, [](RowFeed&) {});
}

std::vector<OrderBookMetricsEntry> OrderBookSessionSimulator::compute_variables(
    const std::string& csv_path, const std::vector<std::string>& variables, const RowsUser& use_rows,
    PageReserve* reserve) {
    EventLog events = load_events(csv_path);
    const MetricFlags flags = variables_to_flags(variables);
    OrderBookMetrics table(variables);
    // Address space only: the pages of rows that never come are never touched.
    table.entries.reserve(events.size());

    const std::int64_t start = steady_nanoseconds();
    BothSides sides = replay_sides(events, (flags & VOLUME_IMBALANCE) != 0);
    // The rows are collected, the timing printed and the CSV written on one
    // thread, in that order, while the rows user takes the rows on the
    // calling thread as they come. Failures are raised in the order they
    // would come one after the other: collecting, the CSV, the user.
    RowFeed feed(table.entries);
    std::exception_ptr collect_failure;
    std::exception_ptr csv_failure;
    std::exception_ptr user_failure;
    run_both(
        [&] {
            try {
                collect_rows(events, flags, sides.bids, sides.asks, table.entries, &feed);
            } catch (...) {
                collect_failure = std::current_exception();
                feed.fail();
                return;
            }
            const std::int64_t finish = steady_nanoseconds();
            feed.finish(table.entries.size());
            // The events and the views have served: their memory goes back
            // before the Python rows need theirs.
            sides = BothSides();
            events = EventLog();
            try {
                print_timing(start, finish);
                to_csv_creating_parent(table, diagnostic_csv_path());
            } catch (...) {
                csv_failure = std::current_exception();
            }
            if (reserve != nullptr) reserve->back_ahead_until_closed();
        },
        [&] {
            try {
                use_rows(feed);
            } catch (...) {
                user_failure = std::current_exception();
            }
            if (reserve != nullptr) reserve->close();
        });
    if (collect_failure) std::rethrow_exception(collect_failure);
    if (csv_failure) std::rethrow_exception(csv_failure);
    if (user_failure) std::rethrow_exception(user_failure);
    return std::move(table.entries);
}

void OrderBookSessionSimulator::compute_backtest(const std::string& csv_path, const std::vector<std::string>&) {
    const EventLog events = load_events(csv_path);
    const std::int64_t start = steady_nanoseconds();
    replay_book(events);
    const std::int64_t finish = steady_nanoseconds();
    print_timing(start, finish);
}

FinalOrderBookSnapshot OrderBookSessionSimulator::compute_final_depth_snapshot(const std::string& csv_path) {
    try {
        return replay_final_depth(csv_path);
    } catch (const std::exception& failure) {
        report_line(std::string("Exception: ") + failure.what());
        return {};
    }
}

}  // namespace tessaline
