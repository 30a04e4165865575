#include "replay/sinks/columnar_replay.hpp"

#include <algorithm>
#include <exception>
#include <limits>
#include <new>
#include <span>
#include <vector>

#include "book/price_ladder.hpp"
#include "metrics/metric_formulas.hpp"
#include "replay/detail/column_prefault.hpp"
#include "replay/engine/event_stream.hpp"
#include "replay/engine/key_source.hpp"
#include "replay/engine/replay_books.hpp"
#include "replay/engine/replay_cursor.hpp"
#include "replay/engine/side_views.hpp"

namespace tessaline {

void LevelColumns::reserve(std::size_t count) {
    if (levels_ == 0) return;
    if (levels_ > static_cast<std::size_t>(-1) / 4 / std::max<std::size_t>(count, 1)) {
        throw std::bad_alloc();  // 4 * levels * count overflows
    }
    values_.reserve(4 * levels_ * count);
}

void ColumnarTable::shrink_to_rows() noexcept {
    event.shrink_to(rows);
    timestamp_of_receive.shrink_to(rows);
    event_time.shrink_to(rows);
    transaction_time.shrink_to(rows);
    kind.shrink_to(rows);
    for (ColumnBuffer<double>& metric : metrics) metric.shrink_to(rows);
    is_aggressor_ask.shrink_to(rows);
    levels.buffer().shrink_to(4 * levels.levels() * rows);
}

namespace {

// The first multiple of `every` at or after `time`, as a count of steps.
std::int64_t step_at_or_after(std::int64_t time, std::int64_t every) noexcept {
    return time / every + (time % every > 0 ? 1 : 0);
}

// Fills a table row by row.
template <class Book>
class TableWriter {
public:
    TableWriter(ColumnarTable& table, MetricFlags flags, std::size_t levels) : table_(table), flags_(flags) {
        table_.levels.reset(levels);
    }

    // Room for `rows` rows; the rows written so far are kept.
    void reserve(std::size_t rows) {
        table_.event.reserve(rows);
        table_.timestamp_of_receive.reserve(rows);
        table_.event_time.reserve(rows);
        table_.transaction_time.reserve(rows);
        table_.kind.reserve(rows);
        for (std::size_t bit = 0; bit < table_.metrics.size(); ++bit) {
            if (flags_ & (1u << bit)) table_.metrics[bit].reserve(rows);
        }
        if (flags_ & IS_AGGRESSOR_ASK) table_.is_aggressor_ask.reserve(rows);
        table_.levels.reserve(rows);
    }

    // Writes row `slot` from the book as it stands after event `event`.
    void write(std::size_t slot, std::int64_t event, const EventKey& key, const Book& book, bool buyer_is_maker) {
        if (slot >= table_.event.capacity()) reserve(std::max<std::size_t>(1024, 2 * table_.event.capacity()));
        table_.event[slot] = event;
        table_.timestamp_of_receive[slot] = key.timestamp_of_receive;
        table_.event_time[slot] = key.event_time;
        table_.transaction_time[slot] = key.transaction_time;
        table_.kind[slot] = static_cast<std::uint8_t>(key.kind);
        if (flags_ != 0) {
            const BookViews views = book.views();
            write_metrics(slot, metrics_row(views.bids, views.asks, buyer_is_maker, flags_));
        }
        if constexpr (HasLadder<Book>) {
            if (table_.levels.levels() != 0) write_levels(slot, book.ladder());
        }
    }

    // The columns whose pages are still to be faulted in: those this writer
    // fills that the table did not take over from the events, and the key
    // columns too when they were grown past the keys taken over (the
    // kernel only looks at the pages already in).
    std::vector<detail::ColumnPrefault::Column> fresh_columns(bool key_columns_grown) {
        std::vector<detail::ColumnPrefault::Column> columns{{table_.event.data(), sizeof(std::int64_t)}};
        if (key_columns_grown) {
            columns.push_back({table_.timestamp_of_receive.data(), sizeof(std::int64_t)});
            columns.push_back({table_.event_time.data(), sizeof(std::int64_t)});
            columns.push_back({table_.transaction_time.data(), sizeof(std::int64_t)});
            columns.push_back({table_.kind.data(), sizeof(std::uint8_t)});
        }
        for (std::size_t bit = 0; bit < table_.metrics.size(); ++bit) {
            if (flags_ & (1u << bit)) columns.push_back({table_.metrics[bit].data(), sizeof(double)});
        }
        if (flags_ & IS_AGGRESSOR_ASK) columns.push_back({table_.is_aggressor_ask.data(), sizeof(std::uint8_t)});
        if (table_.levels.levels() != 0) {
            columns.push_back({table_.levels.buffer().data(), 4 * table_.levels.levels() * sizeof(double)});
        }
        return columns;
    }

private:
    void write_metrics(std::size_t slot, const OrderBookMetricsEntry& row) noexcept {
        for (std::size_t bit = 0; bit < table_.metrics.size(); ++bit) {
            if (flags_ & kMetricVariables[bit].bit) table_.metrics[bit][slot] = row.*kMetricVariables[bit].number;
        }
        if (flags_ & IS_AGGRESSOR_ASK) table_.is_aggressor_ask[slot] = row.is_aggressor_ask ? 1 : 0;
    }

    template <class Side>
    void write_side(std::size_t slot, const Side& side, std::size_t price_block, std::size_t quantity_block) noexcept {
        LevelColumns& columns = table_.levels;
        const std::size_t shown = std::min(side.size(), columns.levels());
        constexpr double kNone = std::numeric_limits<double>::quiet_NaN();
        double* const prices = columns.values(slot, price_block);
        double* const quantities = columns.values(slot, quantity_block);
        for (std::size_t level = 0; level < shown; ++level) {
            prices[level] = side.price(level);
            quantities[level] = side.quantity(level);
        }
        std::fill(prices + shown, prices + columns.levels(), kNone);
        std::fill(quantities + shown, quantities + columns.levels(), kNone);
    }

    void write_levels(std::size_t slot, const PriceLadder<>& ladder) noexcept {
        write_side(slot, ladder.asks, LevelColumns::AskPrice, LevelColumns::AskQuantity);
        write_side(slot, ladder.bids, LevelColumns::BidPrice, LevelColumns::BidQuantity);
    }

    ColumnarTable& table_;
    MetricFlags flags_;
};

// A row for every event that makes one.
template <class Book>
class EveryRowSink {
public:
    EveryRowSink(TableWriter<Book>& writer, detail::ColumnPrefault& prefault) noexcept
        : writer_(writer), prefault_(prefault) {}

    void after(const ReplayCursor<Book>& cursor, const CursorStep& step, bool makes_row) {
        if (!makes_row) return;
        writer_.write(rows_++, static_cast<std::int64_t>(step.index), step.key, cursor.book(),
                      cursor.last_trade_buyer_is_maker());
        prefault_.reached(rows_);
    }

    std::size_t rows() const noexcept { return rows_; }

private:
    TableWriter<Book>& writer_;
    detail::ColumnPrefault& prefault_;
    std::size_t rows_ = 0;
};

// With a time step, a row is kept when the next row's time rounds up to
// another multiple, or when no row follows; the rows compared are rows,
// whatever events without one come between (their times may go back).
// The last row so far waits as `pending`. A book that makes rows is
// that row's state, and the state goes with the next event; before an
// event after which the pending row may be the one kept (the event's
// step differs, or it could take a side below two levels and end the
// rows for a while), the row is written into slot `rows`, not yet
// counted (`held`). A row held and then replaced is written over; the
// error its metrics raised (a zero total volume) is raised only if the
// row is kept.
template <class Book>
class TimeGridSink {
public:
    TimeGridSink(TableWriter<Book>& writer, std::int64_t every) noexcept : writer_(writer), every_(every) {}

    void before(const ReplayCursor<Book>& cursor, const CursorStep& step) {
        if (!pending_ || held_ || !cursor.makes_row()) return;
        if (step_of(step.key) != pending_step_ || may_thin_a_side(cursor.book(), step.event)) hold(cursor);
    }

    void after(const ReplayCursor<Book>& cursor, const CursorStep& step, bool makes_row) {
        (void)cursor;
        if (!makes_row) return;
        const std::int64_t key_step = step_of(step.key);
        if (pending_ && key_step != pending_step_) keep_held();  // held above, or when its state went
        pending_ = true;
        held_ = false;
        pending_step_ = key_step;
        pending_event_ = static_cast<std::int64_t>(step.index);
        pending_key_ = step.key;
    }

    // No event follows: the pending row is kept.
    void finish(const ReplayCursor<Book>& cursor) {
        if (pending_ && held_) {
            keep_held();
        } else if (pending_) {
            // The book is still its state.
            writer_.write(rows_++, pending_event_, pending_key_, cursor.book(), cursor.last_trade_buyer_is_maker());
        }
    }

    std::size_t rows() const noexcept { return rows_; }

private:
    std::int64_t step_of(const EventKey& key) const noexcept {
        return step_at_or_after(key.timestamp_of_receive, every_);
    }

    static bool may_thin_a_side(const Book& book, const ReplayEvent& event) noexcept {
        return event.quantity == 0.0 && ((event.kind == EventKind::Bid && book.bid_levels() == 2) ||
                                         (event.kind == EventKind::Ask && book.ask_levels() == 2));
    }

    void hold(const ReplayCursor<Book>& cursor) {
        held_failure_ = nullptr;
        try {
            writer_.write(rows_, pending_event_, pending_key_, cursor.book(), cursor.last_trade_buyer_is_maker());
        } catch (...) {
            held_failure_ = std::current_exception();
        }
        held_ = true;
    }

    void keep_held() {
        if (held_failure_) std::rethrow_exception(held_failure_);
        ++rows_;
        held_ = false;
    }

    TableWriter<Book>& writer_;
    std::int64_t every_;
    std::size_t rows_ = 0;
    bool pending_ = false;
    bool held_ = false;
    std::exception_ptr held_failure_;
    std::int64_t pending_step_ = 0;
    std::int64_t pending_event_ = 0;
    EventKey pending_key_;
};

// Feeds the table's sink the cursor's events to the end.
template <class Book>
std::size_t write_rows(ReplayCursor<Book>& cursor, TableWriter<Book>& writer, const ColumnarRequest& request,
                       detail::ColumnPrefault& prefault) {
    if (request.every > 0) {
        TimeGridSink<Book> sink(writer, request.every);
        cursor.run_to_end(sink);
        sink.finish(cursor);
        return sink.rows();
    }
    EveryRowSink<Book> sink(writer, prefault);
    cursor.run_to_end(sink);
    return sink.rows();
}

template <class Book>
ColumnarTable collect(KeyedEvents& in, const ColumnarRequest& request, Book& book, WorkControl* control) {
    ColumnarTable table;
    // The key columns hold one key per event; row r is written over the key
    // of event r or a later one, after that key has been read. The keys of
    // a file read in two halves come in two parts: the first part's columns
    // become the table's, grown to hold every event (their pages are then
    // still to be faulted in, past the first part), and the later part's
    // keys are read from where they are.
    const std::size_t file_events = in.file_events();
    const std::size_t first_part = in.keys.size();
    table.timestamp_of_receive = std::move(in.keys.timestamp_of_receive);
    table.event_time = std::move(in.keys.event_time);
    table.transaction_time = std::move(in.keys.transaction_time);
    table.kind = std::move(in.keys.kind);
    in.keys = EventKeys();
    EventKeys later = std::move(in.later_keys);
    in.later_keys = EventKeys();
    if (later.size() != 0) {
        table.timestamp_of_receive.reserve(file_events);
        table.event_time.reserve(file_events);
        table.transaction_time.reserve(file_events);
        table.kind.reserve(file_events);
    }
    const KeySource keys(table.timestamp_of_receive, table.event_time, table.transaction_time, table.kind, first_part,
                         &later, true);
    TableWriter<Book> writer(table, request.flags, request.levels);
    // Every event may make a row; with a time step, far fewer do.
    writer.reserve(request.every > 0 ? std::min<std::size_t>(file_events, 1024) : file_events);
    detail::ColumnPrefault prefault(writer.fresh_columns(later.size() != 0), request.every > 0 ? 0 : file_events);

    // The events are read for the last time: their memory goes back block
    // by block while the table's grows.
    ReplayCursor<Book> cursor(in.events, ReplayCursor<Book>::Mode::Drain, in.start_events, book, keys, control,
                              in.file_bytes);
    table.rows = write_rows(cursor, writer, request, prefault);
    prefault.stop();  // before the columns shrink under it
    table.shrink_to_rows();
    return table;
}

// The rows of events as they are decoded: the table's columns grow with its
// rows alone (by doubling, as few rows are expected).
ColumnarTable collect(EventStream& stream, const ColumnarRequest& request, WorkControl* control) {
    ColumnarTable table;
    LadderBook book((request.flags & VOLUME_IMBALANCE) != 0);
    TableWriter<LadderBook> writer(table, request.flags, request.levels);
    writer.reserve(1024);
    detail::ColumnPrefault none({}, 0);
    ReplayCursor<LadderBook> cursor(stream, book, control);
    table.rows = write_rows(cursor, writer, request, none);
    table.shrink_to_rows();
    return table;
}

// The cursor's book and last trade as a state to start from.
template <class Cursor>
ReplayStart state_of(const Cursor& cursor, const PriceLadder<>& ladder) {
    ReplayStart state;
    state.has_last_trade = cursor.has_last_trade();
    state.last_trade_buyer_is_maker = cursor.last_trade_buyer_is_maker();
    state.bids.reserve(ladder.bids.size());
    for (std::size_t level = 0; level < ladder.bids.size(); ++level) {
        state.bids.push_back({ladder.bids.price(level), ladder.bids.quantity(level)});
    }
    state.asks.reserve(ladder.asks.size());
    for (std::size_t level = 0; level < ladder.asks.size(); ++level) {
        state.asks.push_back({ladder.asks.price(level), ladder.asks.quantity(level)});
    }
    return state;
}

}  // namespace

ColumnarTable replay_columns(KeyedEvents& in, const ColumnarRequest& request, WorkControl* control) {
    // Every event may make a row: the two sides are replayed at once, on two
    // threads, into views (with the totals, batched, when the rows need
    // them), and the rows are put together from the views. The levels still
    // need a ladder on this thread; the views then only spare it the totals.
    // With a time step, few rows are kept: one ladder on this thread gives
    // all a row reads, the totals folded for the kept rows alone.
    const bool totals = (request.flags & VOLUME_IMBALANCE) != 0;
    const bool every_row = request.every <= 0;
    if (every_row && (request.levels == 0 || totals)) {
        const BothSides sides = replay_sides(in.events, totals, control);
        if (control != nullptr) control->check(in.file_bytes, in.file_bytes);
        if (request.levels != 0) {
            ViewAndLadderBook book(sides.bids, sides.asks);
            return collect(in, request, book, control);
        }
        ViewBook book(sides.bids, sides.asks);
        return collect(in, request, book, control);
    }
    LadderBook book(totals);
    return collect(in, request, book, control);
}

ColumnarTable replay_columns(EventStream& stream, const ColumnarRequest& request, WorkControl* control) {
    return collect(stream, request, control);
}

ReplayStart final_state(KeyedEvents& in, WorkControl* control) {
    LadderBook book(false);
    ReplayCursor<LadderBook> cursor(in.events, ReplayCursor<LadderBook>::Mode::Drain, 0, book, KeySource(), control,
                                    in.file_bytes);
    NoRows none;
    cursor.run_to_end(none);
    return state_of(cursor, book.ladder());
}

ReplayStart final_state(EventStream& stream, WorkControl* control) {
    LadderBook book(false);
    ReplayCursor<LadderBook> cursor(stream, book, control);
    NoRows none;
    cursor.run_to_end(none);
    return state_of(cursor, book.ladder());
}

}  // namespace tessaline
