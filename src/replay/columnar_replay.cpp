#include "replay/columnar_replay.hpp"

#include <algorithm>
#include <exception>
#include <limits>
#include <new>
#include <span>
#include <vector>

#include "book/price_ladder.hpp"
#include "metrics/metric_formulas.hpp"
#include "replay/detail/column_prefault.hpp"
#include "replay/metrics_replay.hpp"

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

// Each side's total: the left fold from 0.0 over its quantities, best level
// first. The two folds run in one loop, two independent chains of additions
// that keep the adder twice as busy as one chain; each is still its own
// side's fold, in its order (its gain: bench/results.md, "Measured by hand").
void fold_totals(std::span<const double> bids_worst_first, std::span<const double> asks_worst_first, double& bid_total,
                 double& ask_total) noexcept {
    const double* bid = bids_worst_first.data() + bids_worst_first.size();
    const double* ask = asks_worst_first.data() + asks_worst_first.size();
    double bids = 0.0;
    double asks = 0.0;
    for (std::size_t both = std::min(bids_worst_first.size(), asks_worst_first.size()); both != 0; --both) {
        bids += *--bid;
        asks += *--ask;
    }
    while (bid != bids_worst_first.data()) bids += *--bid;
    while (ask != asks_worst_first.data()) asks += *--ask;
    bid_total = bids;
    ask_total = asks;
}

// The book a row is read from. Each kind gives, after apply(event) for
// every event in order: the level counts, the two sides' views and, when it
// keeps one, the ladder the levels are read from.
struct BookViews {
    SideView bids;
    SideView asks;
};

// From the per-side views of the two-thread replay (metrics_replay.hpp),
// which carry each side's total, batched.
class ViewBook {
public:
    ViewBook(const SideViews& bids, const SideViews& asks) noexcept : bid_views_(bids), ask_views_(asks) {}

    void apply(const ReplayEvent& event) {
        if (event.kind == EventKind::Bid) bids_ = &next_view(bid_views_, bids_used_);
        if (event.kind == EventKind::Ask) asks_ = &next_view(ask_views_, asks_used_);
    }
    std::size_t bid_levels() const noexcept { return bids_->levels; }
    std::size_t ask_levels() const noexcept { return asks_->levels; }
    BookViews views() const noexcept { return {*bids_, *asks_}; }

private:
    static inline const SideView kEmpty{};
    const SideViews& bid_views_;
    const SideViews& ask_views_;
    const SideView* bids_ = &kEmpty;
    const SideView* asks_ = &kEmpty;
    std::size_t bids_used_ = 0;
    std::size_t asks_used_ = 0;
};

// A ladder of both sides on this thread; totals folded on demand, for the
// rows that are kept.
class LadderBook {
public:
    explicit LadderBook(bool with_total) noexcept : with_total_(with_total) {}

    void apply(const ReplayEvent& event) {
        if (event.kind == EventKind::Bid) ladder_.bids.apply(event.price, event.quantity);
        if (event.kind == EventKind::Ask) ladder_.asks.apply(event.price, event.quantity);
    }
    std::size_t bid_levels() const noexcept { return ladder_.bids.size(); }
    std::size_t ask_levels() const noexcept { return ladder_.asks.size(); }
    BookViews views() const noexcept {
        BookViews views{view_of_side(ladder_.bids), view_of_side(ladder_.asks)};
        if (with_total_) {
            fold_totals(ladder_.bids.quantities_worst_first(), ladder_.asks.quantities_worst_first(),
                        views.bids.total_quantity, views.asks.total_quantity);
        }
        return views;
    }
    const PriceLadder<>& ladder() const noexcept { return ladder_; }

private:
    PriceLadder<> ladder_;
    bool with_total_;
};

// Views for the metrics, a ladder for the levels.
class ViewAndLadderBook {
public:
    ViewAndLadderBook(const SideViews& bids, const SideViews& asks) noexcept : views_(bids, asks), ladder_(false) {}

    void apply(const ReplayEvent& event) {
        views_.apply(event);
        ladder_.apply(event);
    }
    std::size_t bid_levels() const noexcept { return views_.bid_levels(); }
    std::size_t ask_levels() const noexcept { return views_.ask_levels(); }
    BookViews views() const noexcept { return views_.views(); }
    const PriceLadder<>& ladder() const noexcept { return ladder_.ladder(); }

private:
    ViewBook views_;
    LadderBook ladder_;
};

template <class Book>
concept HasLadder = requires(const Book& book) {
    book.ladder();
};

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

// The later part's keys below `count` have been read for the last time: as
// the table's key columns fill, the memory of those keys goes.
void release_later_keys_before(EventKeys& later, std::size_t count) noexcept {
    later.timestamp_of_receive.release_pages_before(count);
    later.event_time.release_pages_before(count);
    later.transaction_time.release_pages_before(count);
    later.kind.release_pages_before(count);
}

// How many events go by between two looks at the control, and between two
// releases of keys read.
constexpr std::size_t kCheckEvents = std::size_t{1} << 16;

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
    const ColumnarTable& keys = table;
    auto key_of_event = [&](std::size_t i) -> EventKey {
        if (i >= first_part) return later.at(i - first_part);
        return {keys.timestamp_of_receive[i], keys.event_time[i], keys.transaction_time[i],
                static_cast<RowKind>(keys.kind[i])};
    };
    TableWriter<Book> writer(table, request.flags, request.levels);
    // Every event may make a row; with a time step, far fewer do.
    writer.reserve(request.every > 0 ? std::min<std::size_t>(file_events, 1024) : file_events);
    detail::ColumnPrefault prefault(writer.fresh_columns(later.size() != 0), request.every > 0 ? 0 : file_events);

    bool has_last_trade = false;
    bool buyer_is_maker = false;
    auto qualifies = [&] { return has_last_trade && book.bid_levels() >= 2 && book.ask_levels() >= 2; };
    std::size_t rows = 0;
    std::size_t index = 0;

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
    const bool thinned = request.every > 0;
    bool pending = false;
    bool held = false;
    std::exception_ptr held_failure;
    std::int64_t pending_step = 0;
    std::int64_t pending_event = 0;
    EventKey pending_key;
    auto hold = [&] {
        held_failure = nullptr;
        try {
            writer.write(rows, pending_event, pending_key, book, buyer_is_maker);
        } catch (...) {
            held_failure = std::current_exception();
        }
        held = true;
    };
    auto keep_held = [&] {
        if (held_failure) std::rethrow_exception(held_failure);
        ++rows;
        held = false;
    };
    auto may_thin_a_side = [&](const ReplayEvent& event) {
        return event.quantity == 0.0 && ((event.kind == EventKind::Bid && book.bid_levels() == 2) ||
                                         (event.kind == EventKind::Ask && book.ask_levels() == 2));
    };

    // The events are read for the last time: their memory goes back block
    // by block while the table's grows.
    in.events.drain([&](const ReplayEvent& event) {
        const bool from_file = index++ >= in.start_events;
        if (!from_file) {
            book.apply(event);
            if (event.kind == EventKind::Trade) {
                has_last_trade = true;
                buyer_is_maker = event.is_buyer_market_maker;
            }
            return;
        }
        const std::size_t file_index = index - 1 - in.start_events;
        const EventKey key = key_of_event(file_index);
        const auto event_index = static_cast<std::int64_t>(file_index);
        const std::int64_t key_step = thinned ? step_at_or_after(key.timestamp_of_receive, request.every) : 0;
        if (thinned && pending && !held && qualifies() && (key_step != pending_step || may_thin_a_side(event))) {
            hold();
        }
        book.apply(event);
        if (event.kind == EventKind::Trade) {
            has_last_trade = true;
            buyer_is_maker = event.is_buyer_market_maker;
        }
        if (qualifies()) {
            if (!thinned) {
                writer.write(rows++, event_index, key, book, buyer_is_maker);
                prefault.reached(rows);
            } else {
                if (pending && key_step != pending_step) keep_held();  // held above, or when its state went
                pending = true;
                held = false;
                pending_step = key_step;
                pending_event = event_index;
                pending_key = key;
            }
        }
        if ((file_index & (kCheckEvents - 1)) == 0) {
            if (file_index > first_part) release_later_keys_before(later, file_index - first_part);
            if (control != nullptr) control->check(in.file_bytes, in.file_bytes);
        }
    });
    if (pending && held) {
        keep_held();
    } else if (pending) {
        writer.write(rows++, pending_event, pending_key, book, buyer_is_maker);  // the book is still its state
    }
    prefault.stop();  // before the columns shrink under it
    table.rows = rows;
    table.shrink_to_rows();
    return table;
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

ReplayStart final_state(const KeyedEvents& in, WorkControl* control) {
    PriceLadder<> ladder;
    ReplayStart state;
    std::size_t index = 0;
    in.events.for_each([&](const ReplayEvent& event) {
        switch (event.kind) {
            case EventKind::Bid: ladder.bids.apply(event.price, event.quantity); break;
            case EventKind::Ask: ladder.asks.apply(event.price, event.quantity); break;
            case EventKind::Trade:
                state.has_last_trade = true;
                state.last_trade_buyer_is_maker = event.is_buyer_market_maker;
                break;
        }
        if (control != nullptr && (index++ & (kCheckEvents - 1)) == 0) control->check(in.file_bytes, in.file_bytes);
    });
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

}  // namespace tessaline
