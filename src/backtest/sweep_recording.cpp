/*
 * Lets whichever walk comes first use the source opened at construction, and opens the recordings
 * again for a later one. A step request walks the local times once and keeps their span, so the
 * sweep after it runs on a fresh source. A finished walk copies its source's clock offsets and day
 * reports back here.
 */
#include "backtest/sweep_recording.hpp"

#include <stdexcept>
#include <utility>

#include "ingest/market.hpp"

namespace tessaline::backtest {

SweepRecording::SweepRecording(std::vector<std::string> paths, RecordingChoice choice, WorkControl* control)
    : paths_(std::move(paths)), choice_(std::move(choice)) {
    source_ = take_source(control);
    if (const std::optional<Instrument>& instrument = source_->instrument()) {
        market_ = std::string(market_text(instrument->market));
        symbol_ = instrument->symbol;
    }
    note(*source_);
}

std::unique_ptr<CursorEventSource> SweepRecording::take_source(WorkControl* control) {
    // The move leaves source_ null, which is what sends the next call on to open_recordings.
    if (source_) return std::move(source_);
    return open_recordings(paths_, choice_, control);
}

void SweepRecording::note(const CursorEventSource& walked) {
    clock_offsets_ = walked.clock_offsets();
    days_ = walked.days();
}

std::vector<std::int64_t> SweepRecording::steps(std::int64_t every, WorkControl* control) {
    // The span does not depend on `every`, so another interval reuses it without a walk.
    if (!span_) {
        const std::unique_ptr<CursorEventSource> source = take_source(control);
        span_ = walk_local_times(*source, control);
        note(*source);
    }
    return step_times(span_->first_local, span_->last_local, every);
}

SweepResult SweepRecording::sweep(SweepSettings settings, WorkControl* control) {
    if (swept_) throw std::invalid_argument("these rows were swept already: open them again");
    const std::unique_ptr<CursorEventSource> source = take_source(control);
    // Set once a source is in hand: a failed open leaves the sweep available, but settings that
    // Sweep rejects use it up.
    swept_ = true;
    Sweep sweep(*source, std::move(settings));
    SweepResult result = sweep.run(control);
    note(*source);
    return result;
}

}  // namespace tessaline::backtest
