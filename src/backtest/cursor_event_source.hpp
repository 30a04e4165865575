#pragma once
// The recordings as the simulation's rows, a day at a time, the next day
// opened once the last has been walked, by the replay's one cursor. A day
// comes one of two ways, giving the same rows:
//   - loaded whole (load_keyed_events, with the trades' numbers, where depth
//     messages end and the clock offset): a small day, whose second decode
//     would cost more than its memory;
//   - streamed (EventStream, decoding on a helper thread while the rows are
//     walked): a day of stream_from_bytes or more, so that the memory held
//     is a few blocks whatever the day's size. A first pass that keeps
//     nothing (scan_day) finds the clock offset before the first local
//     time, judges the instruments (their errors raised on opening the
//     day, before anything is walked) and reports the bad rows; the rows
//     come one behind the stream, as where a message ends is known only
//     at the row after it.
// Each event becomes one MarketEvent with both of its times:
//   - exchange time: the row's EventTime; a snapshot level, which has none,
//     takes its TransactionTime where its row carries one, else its receive
//     time moved by the day's clock offset;
//   - local time: with a feed latency L, the exchange time + L; else
//     ("recorded") the receive time moved by the day's clock offset, the
//     one constant that makes no event of the day received before it
//     happened.
// A depth update ends its message unless the next row continues it (same
// FinalUpdateId and EventTime); a run of snapshot levels ends at its last
// level. A start state goes first, as a run of snapshot levels at the first
// row's times, where the replay's rule for a start takes it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "backtest/event_source.hpp"
#include "backtest/market_event.hpp"
#include "common/work_control.hpp"
#include "ingest/instrument.hpp"
#include "replay/engine/keyed_events.hpp"
#include "replay/state/bad_rows.hpp"
#include "replay/state/book_state.hpp"

namespace tessaline::backtest {

// A day file of this many bytes or more is streamed, a smaller one loaded
// whole (bench/bench_backtest.py measured where streaming starts to pay).
inline constexpr std::uint64_t kStreamFromBytes = std::uint64_t{256} << 20;

struct RecordingChoice {
    InstrumentChoice instrument;                         // later days keep to the first day's instrument
    std::optional<std::int64_t> feed_latency;            // none: "recorded"
    std::optional<BookState> start;                      // the book the first day starts from
    std::uint64_t stream_from_bytes = kStreamFromBytes;  // 0: every day streamed
};

// One day's rows that did not decode, as the replay reports them.
struct DayReport {
    std::string path;
    BadRows bad_rows;
    std::size_t events = 0;  // the rows that decoded
};

class CursorEventSource final : public EventSource {
public:
    // Loads the first day (through `control`, which may stop it). Throws as
    // load_keyed_events does, and std::invalid_argument for an empty list.
    CursorEventSource(std::vector<std::string> paths, RecordingChoice choice, WorkControl* control);
    ~CursorEventSource() override;
    CursorEventSource(const CursorEventSource&) = delete;
    CursorEventSource& operator=(const CursorEventSource&) = delete;

    std::size_t next(std::span<MarketEvent> room, WorkControl* control) override;

    // The first day's instrument (none before the instrument rule fills it in).
    const std::optional<Instrument>& instrument() const noexcept { return instrument_; }
    // One per day loaded so far, in order; 0 with a given feed latency.
    const std::vector<std::int64_t>& clock_offsets() const noexcept { return clock_offsets_; }
    // One per day loaded so far.
    const std::vector<DayReport>& days() const noexcept { return days_; }
    std::size_t day_count() const noexcept { return paths_.size(); }
    // The first day opens with a snapshot: a start state was given and dropped.
    bool start_ignored() const noexcept { return start_ignored_; }

    struct Day;

private:
    void open_day(WorkControl* control);
    std::size_t give_start(std::span<MarketEvent> room);

    std::vector<std::string> paths_;
    RecordingChoice choice_;
    std::size_t next_path_ = 0;
    std::unique_ptr<Day> day_;
    std::optional<Instrument> instrument_;
    std::vector<std::int64_t> clock_offsets_;
    std::vector<DayReport> days_;
    std::vector<MarketEvent> start_;  // the start's levels still to give
    std::size_t start_given_ = 0;
    bool start_ignored_ = false;
};

// The recordings (consecutive days of one instrument) opened as a source of
// rows for one simulation: the door for every consumer of src/backtest.
std::unique_ptr<CursorEventSource> open_recordings(const std::vector<std::string>& paths, const RecordingChoice& choice,
                                                   WorkControl* control);

// What a walk of the recordings' rows learns without keeping them: a
// first pass for a walk that must know the last local time before it starts
// (a sweep's steps), one day in memory at a time.
struct LocalTimeSpan {
    std::size_t rows = 0;
    std::int64_t first_local = 0;  // the first row's local time
    std::int64_t last_local = 0;   // the latest local time (the walk never steps back)
};

// Walks `source` to its end, dropping the rows.
LocalTimeSpan walk_local_times(EventSource& source, WorkControl* control);

}  // namespace tessaline::backtest
