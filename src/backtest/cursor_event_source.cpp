#include "backtest/cursor_event_source.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>

#include "replay/engine/key_source.hpp"
#include "replay/engine/replay_cursor.hpp"
#include "replay/state/continuation.hpp"

namespace tessaline::backtest {

// A loaded day and the cursor walking it.
struct CursorEventSource::Day {
    // The simulation keeps its own books: the cursor's keeps nothing.
    struct UnkeptBook {
        void apply(const ReplayEvent& /*event*/) noexcept {}
        std::size_t bid_levels() const noexcept { return 0; }
        std::size_t ask_levels() const noexcept { return 0; }
    };

    // Hands each event the cursor passes on as a MarketEvent, into `room`.
    struct Filler {
        Day& day;
        std::span<MarketEvent> room;
        std::size_t& filled;

        template <class Cursor>
        void after(const Cursor& /*cursor*/, const CursorStep& step, bool /*makes_row*/) {
            room[filled++] = day.event_of(step);
        }
    };

    Day(KeyedEvents loaded, std::optional<std::int64_t> latency)
        : events(std::move(loaded)),
          count(events.file_events()),
          offset(latency ? 0 : events.clock_offset.value_or(0)),
          feed_latency(latency),
          // Each key is read once, in order: the later part's pages go back as they are passed.
          cursor(events.events, ReplayCursor<UnkeptBook>::Mode::Drain, events.start_events, book,
                 KeySource(events.keys.timestamp_of_receive, events.keys.event_time, events.keys.transaction_time,
                           events.keys.kind, events.keys.size(), &events.later_keys, true)) {}

    std::int64_t exchange_time(const EventKey& key) const noexcept {
        if (key.kind != tessaline::RowKind::SnapshotLevel) return key.event_time;
        return key.transaction_time != 0 ? key.transaction_time : key.timestamp_of_receive + offset;
    }

    std::int64_t local_time(const EventKey& key) const noexcept {
        return feed_latency ? exchange_time(key) + *feed_latency : key.timestamp_of_receive + offset;
    }

    MarketEvent event_of(const CursorStep& step) noexcept {
        const ReplayEvent& event = step.event;
        const std::size_t next = step.index + 1;
        const bool has_next = next < count;
        MarketEvent out;
        out.exchange_time = exchange_time(step.key);
        out.local_time = local_time(step.key);
        out.price = event.price;
        out.quantity = event.quantity;
        if (event.kind == EventKind::Trade) {
            out.kind = RowKind::Trade;
            // A buyer who made the market: the seller took it.
            out.side = event.is_buyer_market_maker ? Side::Sell : Side::Buy;
            previous_snapshot = false;
            return out;
        }
        out.side = event.kind == EventKind::Bid ? Side::Buy : Side::Sell;
        if (step.key.kind == tessaline::RowKind::SnapshotLevel) {
            out.kind = RowKind::Snapshot;
            out.starts_snapshot = !previous_snapshot;
            out.ends_message = !has_next || events.key(next).kind != tessaline::RowKind::SnapshotLevel;
            previous_snapshot = true;
        } else {
            out.kind = RowKind::Depth;
            out.ends_message = !has_next || !events.continues_message(next);
            previous_snapshot = false;
        }
        return out;
    }

    KeyedEvents events;  // its events drained by the cursor, its keys read in place
    std::size_t count;   // the file's events
    std::int64_t offset;
    std::optional<std::int64_t> feed_latency;
    UnkeptBook book;
    ReplayCursor<UnkeptBook> cursor;
    bool previous_snapshot = false;
};

CursorEventSource::CursorEventSource(std::vector<std::string> paths, RecordingChoice choice, WorkControl* control)
    : paths_(std::move(paths)), choice_(std::move(choice)) {
    if (paths_.empty()) throw std::invalid_argument("no recording to read");
    if (choice_.start) {
        const ChosenStart chosen = choose_start(paths_.front(), &*choice_.start, choice_.instrument);
        start_ignored_ = chosen.ignored;
        for (const auto& [levels, side] :
             {std::pair{&chosen.start.bids, Side::Buy}, {&chosen.start.asks, Side::Sell}}) {
            for (const BookLevel& level : *levels) {
                start_.push_back(MarketEvent{0, 0, level.price, level.quantity, RowKind::Snapshot, side, false, false});
            }
        }
        if (!start_.empty()) {
            start_.front().starts_snapshot = true;
            start_.back().ends_message = true;
        }
    }
    load_day(control);
    if (day_->count != 0) {  // the start stands at the first row's times
        const EventKey first = day_->events.key(0);
        for (MarketEvent& level : start_) {
            level.exchange_time = day_->exchange_time(first);
            level.local_time = day_->local_time(first);
        }
    }
}

CursorEventSource::~CursorEventSource() = default;

void CursorEventSource::load_day(WorkControl* control) {
    day_.reset();  // one day in memory at a time
    const std::string& path = paths_[next_path_];
    DayReport report{path, BadRows(), 0};
    KeyedEvents loaded = load_keyed_events(path, ReplayStart{}, report.bad_rows, control, KeyColumns::WithMessages,
                                           TradeNumbers::Kept, choice_.instrument);
    report.bad_rows.number_lines(path);
    report.events = loaded.file_events();  // before the cursor drains them
    if (loaded.instrument) {
        if (!instrument_) instrument_ = loaded.instrument;
        choice_.instrument.market = instrument_->market;
        if (!instrument_->symbol.empty()) choice_.instrument.symbol = instrument_->symbol;
    }
    day_ = std::make_unique<Day>(std::move(loaded), choice_.feed_latency);
    ++next_path_;  // only now: a load that was stopped (Ctrl-C) is done again by the next call
    clock_offsets_.push_back(day_->offset);
    days_.push_back(std::move(report));
}

std::size_t CursorEventSource::give_start(std::span<MarketEvent> room) {
    const std::size_t count = std::min(room.size(), start_.size() - start_given_);
    std::copy_n(start_.begin() + static_cast<std::ptrdiff_t>(start_given_), count, room.begin());
    start_given_ += count;
    return count;
}

std::size_t CursorEventSource::next(std::span<MarketEvent> room, WorkControl* control) {
    std::size_t filled = give_start(room);
    while (filled < room.size()) {
        if (!day_) {
            if (next_path_ == paths_.size()) break;
            load_day(control);
            continue;
        }
        Day::Filler filler{*day_, room, filled};
        const bool more = day_->cursor.advance(
            filler, [&filled, &room](const CursorStep& /*step*/) { return filled == room.size(); });
        if (!more) day_.reset();
    }
    return filled;
}

std::unique_ptr<CursorEventSource> open_recordings(const std::vector<std::string>& paths, const RecordingChoice& choice,
                                                   WorkControl* control) {
    return std::make_unique<CursorEventSource>(paths, choice, control);
}

LocalTimeSpan walk_local_times(EventSource& source, WorkControl* control) {
    LocalTimeSpan span;
    std::vector<MarketEvent> room(4096);
    for (;;) {
        const std::size_t count = source.next(room, control);
        if (count == 0) break;
        if (span.rows == 0) {
            span.first_local = room.front().local_time;
            span.last_local = span.first_local;
        }
        for (std::size_t i = 0; i < count; ++i) span.last_local = std::max(span.last_local, room[i].local_time);
        span.rows += count;
    }
    return span;
}

BadRowSummary bad_row_summary(const CursorEventSource& source) {
    BadRowSummary out;
    for (const DayReport& day : source.days()) {
        out.count += day.bad_rows.count();
        if (out.first.empty() && !day.bad_rows.kept().empty()) {
            const BadLine& first = day.bad_rows.kept().front();
            out.first = day.path + " line " + std::to_string(first.line_number) + ": " + first.message + " (" +
                        first.line.substr(0, 200) + ")";
        }
    }
    return out;
}

}  // namespace tessaline::backtest
