#include "backtest/cursor_event_source.hpp"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include "common/work_pacer.hpp"
#include "replay/engine/day_scan.hpp"
#include "replay/engine/event_stream.hpp"
#include "replay/engine/key_source.hpp"
#include "replay/engine/replay_cursor.hpp"
#include "replay/state/continuation.hpp"

namespace tessaline::backtest {

namespace {

// A day's two clocks.
struct DayClock {
    std::int64_t offset = 0;
    std::optional<std::int64_t> feed_latency;

    std::int64_t exchange_time(const EventKey& key) const noexcept {
        if (key.kind != tessaline::RowKind::SnapshotLevel) return key.event_time;
        return key.transaction_time != 0 ? key.transaction_time : key.timestamp_of_receive + offset;
    }

    std::int64_t local_time(const EventKey& key) const noexcept {
        return feed_latency ? exchange_time(key) + *feed_latency : key.timestamp_of_receive + offset;
    }
};

// The simulation keeps its own books: the cursor's keeps nothing.
struct UnkeptBook {
    void apply(const ReplayEvent& /*event*/) noexcept {}
    std::size_t bid_levels() const noexcept { return 0; }
    std::size_t ask_levels() const noexcept { return 0; }
};

// An event as a MarketEvent, all but where its message ends (left true:
// a trade's). `previous_snapshot`: the row before was a snapshot level.
MarketEvent market_event_of(const CursorStep& step, const DayClock& clock, bool& previous_snapshot) noexcept {
    const ReplayEvent& event = step.event;
    MarketEvent out;
    out.exchange_time = clock.exchange_time(step.key);
    out.local_time = clock.local_time(step.key);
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
    const bool snapshot = step.key.kind == tessaline::RowKind::SnapshotLevel;
    out.kind = snapshot ? RowKind::Snapshot : RowKind::Depth;
    out.starts_snapshot = snapshot && !previous_snapshot;
    previous_snapshot = snapshot;
    return out;
}

}  // namespace

// A day being walked: loaded whole or streamed.
struct CursorEventSource::Day {
    explicit Day(DayClock day_clock) : clock(day_clock) {}
    virtual ~Day() = default;
    Day(const Day&) = delete;
    Day& operator=(const Day&) = delete;

    // Writes the next rows into room[filled..], moving `filled`; false once
    // the day's rows have all been given.
    virtual bool fill(std::span<MarketEvent> room, std::size_t& filled, WorkControl* control) = 0;

    // How far the walk is through the day's file: bytes done and in all.
    virtual std::pair<std::uint64_t, std::uint64_t> walked_bytes() const noexcept = 0;

    DayClock clock;
    std::optional<EventKey> first_key;  // the day's first row's, if any
    bool previous_snapshot = false;
};

namespace {

using Day = CursorEventSource::Day;

// A day loaded whole, walked by the cursor: where a message ends is read
// ahead in the loaded keys.
struct LoadedDay final : Day {
    // Hands each event the cursor passes on as a MarketEvent, into `room`.
    struct Filler {
        LoadedDay& day;
        std::span<MarketEvent> room;
        std::size_t& filled;

        template <class Cursor>
        void after(const Cursor& /*cursor*/, const CursorStep& step, bool /*makes_row*/) {
            room[filled++] = day.event_of(step);
        }
    };

    LoadedDay(KeyedEvents loaded, DayClock day_clock)
        : Day(day_clock),
          events(std::move(loaded)),
          count(events.file_events()),
          // Each key is read once, in order: the later part's pages go back as they are passed.
          cursor(events.events, ReplayCursor<UnkeptBook>::Mode::Drain, events.start_events, book,
                 KeySource(events.keys.timestamp_of_receive, events.keys.event_time, events.keys.transaction_time,
                           events.keys.kind, events.keys.size(), &events.later_keys, true)) {
        if (count != 0) first_key = events.key(0);
    }

    MarketEvent event_of(const CursorStep& step) noexcept {
        MarketEvent out = market_event_of(step, clock, previous_snapshot);
        const std::size_t next = step.index + 1;
        const bool has_next = next < count;
        if (out.kind == RowKind::Snapshot) {
            out.ends_message = !has_next || events.key(next).kind != tessaline::RowKind::SnapshotLevel;
        } else if (out.kind == RowKind::Depth) {
            out.ends_message = !has_next || !events.continues_message(next);
        }
        return out;
    }

    bool fill(std::span<MarketEvent> room, std::size_t& filled, WorkControl* /*control*/) override {
        Filler filler{*this, room, filled};
        return cursor.advance(filler, [&filled, &room](const CursorStep& /*step*/) { return filled == room.size(); });
    }

    std::pair<std::uint64_t, std::uint64_t> walked_bytes() const noexcept override {
        if (count == 0) return {0, 0};
        const auto passed = static_cast<double>(cursor.events_passed()) / static_cast<double>(count);
        return {static_cast<std::uint64_t>(passed * static_cast<double>(events.file_bytes)), events.file_bytes};
    }

    KeyedEvents events;  // its events drained by the cursor, its keys read in place
    std::size_t count;   // the file's events
    UnkeptBook book;
    ReplayCursor<UnkeptBook> cursor;
};

// A day streamed, walked by the cursor as the helper decodes it. Each row is
// held back until the next one has come (or the rows have ended), which
// tells whether its message ends there, across blocks alike.
struct StreamedDay final : Day {
    struct Filler {
        StreamedDay& day;
        std::span<MarketEvent> room;
        std::size_t& filled;

        template <class Cursor>
        void after(const Cursor& /*cursor*/, const CursorStep& step, bool /*makes_row*/) {
            const MarketEvent event = market_event_of(step, day.clock, day.previous_snapshot);
            if (day.held) {
                MarketEvent& before = *day.held;
                if (before.kind == RowKind::Snapshot) {
                    before.ends_message = step.key.kind != tessaline::RowKind::SnapshotLevel;
                } else if (before.kind == RowKind::Depth) {
                    before.ends_message = !step.continues_message;
                }
                room[filled++] = before;
            }
            day.held = event;
        }
    };

    // The stream looks at no control but the one of the call walking it.
    StreamedDay(const std::string& path, const InstrumentChoice& choice, DayClock day_clock)
        : Day(day_clock),
          stream(path, ReplayStart{}, &reported_already, nullptr, KeyColumns::WithMessages, TradeNumbers::Kept, choice),
          cursor(stream, book) {}

    bool fill(std::span<MarketEvent> room, std::size_t& filled, WorkControl* whole) override {
        // The walk is the second half of the day's progress, after the first pass.
        std::optional<ProgressPart> walk_part;
        if (whole != nullptr) walk_part.emplace(*whole, 1, 2);
        WorkControl* const control = walk_part ? &*walk_part : nullptr;
        struct LookingAt {  // the call's control, for this call only
            EventStream& stream;
            LookingAt(EventStream& walked, WorkControl* control) : stream(walked) { stream.look_at(control); }
            ~LookingAt() { stream.look_at(nullptr); }
            LookingAt(const LookingAt&) = delete;
            LookingAt& operator=(const LookingAt&) = delete;
        } looking(stream, control);
        if (!ended) {
            Filler filler{*this, room, filled};
            // Each step gives at most the row held back: room is kept for it.
            ended =
                !cursor.advance(filler, [&filled, &room](const CursorStep& /*step*/) { return filled == room.size(); });
        }
        if (!ended || filled == room.size()) return true;
        if (held) {  // the day's last row ends its message
            MarketEvent last = *held;
            if (last.kind != RowKind::Trade) last.ends_message = true;
            room[filled++] = last;
            held.reset();
        }
        return false;
    }

    std::pair<std::uint64_t, std::uint64_t> walked_bytes() const noexcept override {
        return {stream.bytes_done(), stream.file_bytes()};
    }

    QuietRowFailures reported_already;  // by the first pass
    EventStream stream;
    UnkeptBook book;
    ReplayCursor<UnkeptBook> cursor;
    std::optional<MarketEvent> held;
    bool ended = false;
};

// Whether the day at `path` is streamed: a file that cannot be sized is
// loaded, whose load names it.
bool streams(const std::string& path, std::uint64_t stream_from_bytes) {
    std::error_code error;
    const std::uintmax_t bytes = std::filesystem::file_size(path, error);
    return !error && bytes >= stream_from_bytes;
}

}  // namespace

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
    open_day(control);
    if (day_->first_key) {  // the start stands at the first row's times
        for (MarketEvent& level : start_) {
            level.exchange_time = day_->clock.exchange_time(*day_->first_key);
            level.local_time = day_->clock.local_time(*day_->first_key);
        }
    }
}

CursorEventSource::~CursorEventSource() = default;

void CursorEventSource::open_day(WorkControl* control) {
    day_.reset();  // one day in memory at a time
    const std::string& path = paths_[next_path_];
    DayReport report{path, BadRows(), 0};
    std::optional<Instrument> instrument;
    std::unique_ptr<Day> day;
    if (streams(path, choice_.stream_from_bytes)) {
        // The first pass is the first half of the day's progress (the walk the second).
        std::optional<ProgressPart> scan_part;
        if (control != nullptr) scan_part.emplace(*control, 0, 2);
        const DayScan scan = scan_day(path, report.bad_rows, scan_part ? &*scan_part : nullptr, choice_.instrument);
        report.events = scan.events;
        instrument = scan.instrument;
        const DayClock clock{choice_.feed_latency ? 0 : scan.clock_offset.value_or(0), choice_.feed_latency};
        // The instrument chosen in full: the stream keeps its rows alone, with no second read.
        day = std::make_unique<StreamedDay>(path, instrument ? choice_of(*instrument) : choice_.instrument, clock);
        day->first_key = scan.first_key;
    } else {
        // The load is the first half of the day's progress (the walk the second).
        std::optional<ProgressPart> load_part;
        if (control != nullptr) load_part.emplace(*control, 0, 2);
        KeyedEvents loaded = load_keyed_events(path, ReplayStart{}, report.bad_rows, load_part ? &*load_part : nullptr,
                                               KeyColumns::WithMessages, TradeNumbers::Kept, choice_.instrument);
        report.events = loaded.file_events();  // before the cursor drains them
        instrument = loaded.instrument;
        const DayClock clock{choice_.feed_latency ? 0 : loaded.clock_offset.value_or(0), choice_.feed_latency};
        day = std::make_unique<LoadedDay>(std::move(loaded), clock);
    }
    report.bad_rows.number_lines(path);
    if (instrument) {
        if (!instrument_) instrument_ = instrument;
        choice_.instrument.market = instrument_->market;
        if (!instrument_->symbol.empty()) choice_.instrument.symbol = instrument_->symbol;
    }
    day_ = std::move(day);
    ++next_path_;  // only now: a load that was stopped (Ctrl-C) is done again by the next call
    clock_offsets_.push_back(day_->clock.offset);
    days_.push_back(std::move(report));
}

std::size_t CursorEventSource::give_start(std::span<MarketEvent> room) {
    const std::size_t count = std::min(room.size(), start_.size() - start_given_);
    std::copy_n(start_.begin() + static_cast<std::ptrdiff_t>(start_given_), count, room.begin());
    start_given_ += count;
    return count;
}

std::size_t CursorEventSource::next(std::span<MarketEvent> room, WorkControl* control) {
    if (day_ && control != nullptr) {  // before any row is taken: a stop here loses none
        ProgressPart walk_part(*control, 1, 2);
        const auto [done, total] = day_->walked_bytes();
        check_on_caller(walk_part, done, total);
    }
    std::size_t filled = give_start(room);
    while (filled < room.size()) {
        if (!day_) {
            if (next_path_ == paths_.size()) break;
            open_day(control);
            continue;
        }
        if (!day_->fill(room, filled, control)) day_.reset();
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

}  // namespace tessaline::backtest
