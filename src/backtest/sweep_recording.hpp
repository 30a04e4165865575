#pragma once
// One instrument's recordings opened for a sweep (the first day loaded) and
// not yet swept, with what a caller is told of them. The rows are walked a
// day at a time: a sweep walks them once; its steps, where they must be
// known before (a reference array, the steps asked for), come from a first
// walk that keeps nothing, of the opened source or, once that was walked,
// of a new one.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backtest/cursor_event_source.hpp"
#include "backtest/sweep.hpp"
#include "common/work_control.hpp"

namespace tessaline::backtest {

class SweepRecording {
public:
    // Opens the recordings: the first day loaded (its instrument and bad
    // rows known), the others when a walk reaches them.
    SweepRecording(std::vector<std::string> paths, RecordingChoice choice, WorkControl* control);

    // The local times of the steps of a schedule of `every`, from a first
    // walk (once; its span is kept).
    std::vector<std::int64_t> steps(std::int64_t every, WorkControl* control);

    // Runs the sweep over the rows; once only (std::invalid_argument after).
    SweepResult sweep(SweepSettings settings, WorkControl* control);

    const std::string& market() const noexcept { return market_; }  // empty before the instrument is known
    const std::string& symbol() const noexcept { return symbol_; }
    const std::vector<std::int64_t>& clock_offsets() const noexcept { return clock_offsets_; }  // the days loaded
    const std::vector<DayReport>& days() const noexcept { return days_; }  // the days loaded so far

private:
    std::unique_ptr<CursorEventSource> take_source(WorkControl* control);
    // Takes in what a walk of `walked` learnt of the days.
    void note(const CursorEventSource& walked);

    std::vector<std::string> paths_;
    RecordingChoice choice_;
    std::unique_ptr<CursorEventSource> source_;  // none once walked
    bool swept_ = false;
    std::string market_;
    std::string symbol_;
    std::vector<std::int64_t> clock_offsets_;
    std::vector<DayReport> days_;
    std::optional<LocalTimeSpan> span_;  // once a first walk found it
};

}  // namespace tessaline::backtest
